# Transfer functions, system equations and the lag-parameter gradient.

EPS <- 2.220446e-16
softplus <- function(x) log1p(exp(x))
nb_coef_R <- function(kappa, r) {
  m <- trunc(r)
  list(coef = if (m > 0) -choose(m, 1:m) * (-kappa)^(1:m) else numeric(0), a0 = (1 - kappa)^r)
}
lag_lognorm <- function(nL, mu = 1, s2 = 0.5) list(name = "lognorm", par1 = mu, par2 = s2, nL = nL)
lag_nbinom <- function(kappa, r, nL = 0) list(name = "nbinom", par1 = kappa, par2 = r, nL = nL)
# plain-R sliding transfer (0-based times, R vectors start at time 0)
sliding_R <- function(t, nL, y, phi, hpsi) {
  l <- seq_len(min(t, nL)); sum(phi[l] * y[t - l + 1] * hpsi[t - l + 2])
}

test_that("transfer_sliding sums weights, past counts and gains", {
  sl <- probe("probe_trans_sliding")
  y <- c(3, 5, 2, 8, 1, 4); hpsi <- c(0.7, 1.3, 0.9, 1.1, 1.6, 0.8)
  phi <- dlognorm0(4, 1, 0.5)[, 1]
  for (t in 1:5) expect_equal(sl(t, 4, y, phi, hpsi), sliding_R(t, 4, y, phi, hpsi), info = t)
  expect_equal(sl(1, 5, y, c(phi, 0.1), hpsi), phi[1] * y[1] * hpsi[2])
  expect_error(sl(0, 4, y, phi, hpsi), "Col::subvec(): indices out of bounds or incorrectly used", fixed = TRUE)
  expect_error(sl(6, 4, y, phi, hpsi), "Col::subvec()", fixed = TRUE)   # hpsi too short
})

test_that("negative-binomial recursion coefficients", {
  co <- probe("probe_trans_nbcoef")
  expect_equal(co(0.5, 2), list(coef = matrix(c(1, -0.25)), a0 = 0.25))
  for (p in list(c(0.3, 5), c(0.7, 3), c(0.4, 2.6), c(0.2, 1), c(0.6, 0.5))) {
    ref <- nb_coef_R(p[1], p[2])
    got <- co(p[1], p[2])
    expect_equal(as.numeric(got$coef), ref$coef, info = toString(p))
    expect_equal(got$a0, ref$a0, info = toString(p))
  }
  expect_error(co(0.5, -1), "must be a finite number")
  expect_error(co(0.5, NaN), "must be a finite number")
})

test_that("the iterative transfer reproduces the sliding transfer with unlimited nbinom lags", {
  path <- probe("probe_trans_ft_path"); sl <- probe("probe_trans_sliding")
  it <- probe("probe_trans_iterative")
  set.seed(11)
  n <- 40; y <- rpois(n, 6); hpsi <- runif(n, 0.5, 1.5)
  for (p in list(c(0.4, 3), c(0.6, 2), c(0.35, 2.6))) {
    kappa <- p[1]; r <- p[2]; m <- trunc(r)
    f <- numeric(n)
    for (t in 1:(n - 1)) f[t + 1] <- path(t, y, f, hpsi, lag_nbinom(kappa, r), "iterative")
    for (t in 1:(n - 1)) {
      ref <- sl(t, t, y, dnbinom0(t, kappa, r)[, 1], hpsi)
      expect_equal(f[t + 1], ref, tolerance = 1e-10, info = paste(toString(p), t))
      win <- sapply(1:m, function(k) if (t - k >= 0) f[t - k + 1] else 0)
      expect_equal(it(win, hpsi[t + 1], y[t], kappa, r), f[t + 1], info = paste(toString(p), t))
    }
  }
  expect_error(it(c(1, 2, 3), 1, 1, 0.5, 2), "dot(): objects must have the same number of elements", fixed = TRUE)
  expect_equal(it(numeric(0), 2, 3, 0.5, 0), 6)   # trunc(r) = 0: no past terms, a0 = 1
})

test_that("the path transfer lower-cases its keyword, needs t >= 1 and uses current weights", {
  path <- probe("probe_trans_ft_path")
  y <- c(2, 4, 6, 3, 5); hpsi <- c(1, 1.2, 0.8, 1.1, 0.9); f <- c(0, 1, 2, 0, 0)
  lag <- lag_lognorm(3)
  ref <- sliding_R(3, 3, y, dlognorm0(3, 1, 0.5)[, 1], hpsi)
  expect_equal(path(3, y, f, hpsi, lag, "SLIDING"), ref)
  expect_equal(path(3, y, f, hpsi, lag, "anything"), ref)      # code 0: sliding
  # the record's stored weights are not used: they are recomputed from the parameters
  expect_equal(path(3, y, f, hpsi, c(lag, list(Fphi = c(9, 9, 9))), "sliding"), ref)
  expect_error(path(0, y, f, hpsi, lag_nbinom(0.5, 2), "Iterative"), "Col::subvec()", fixed = TRUE)
})

test_that("the lag record's cache follows changes of its parameters", {
  cache <- probe("probe_trans_cache")
  set.seed(3)
  y <- rpois(30, 5); hpsi <- runif(30, 0.5, 1.5); f <- runif(30, 1, 5)
  p1 <- c(1, 1, 1.2, 1.2, 1, 0.8); p2 <- c(0.5, 0.5, 0.5, 0.3, 0.5, 0.3)
  out <- cache(lag_lognorm(8), p1, p2, 20, y, f, hpsi, "sliding")
  expect_identical(out[, 1], out[, 2])
  expect_false(out[1, 1] == out[3, 1])
  k1 <- c(0.3, 0.3, 0.5, 0.5, 0.3); r2 <- c(3, 3, 3, 4, 4)
  out <- cache(lag_nbinom(0.3, 3), k1, r2, 20, y, f, hpsi, "iterative")
  expect_identical(out[, 1], out[, 2])
  expect_false(out[1, 1] == out[3, 1])
})

test_that("func_ft from the state: sliding, iterative and the two seasonal forms", {
  ft <- probe("probe_trans_ft_state")
  set.seed(5)
  y <- rpois(12, 8); psi <- rnorm(12, 0.2, 0.3)
  nL <- 4; lag <- lag_lognorm(nL); phi <- dlognorm0(nL, 1, 0.5)[, 1]
  hpsi <- softplus(psi)
  for (t in 0:11) {
    theta <- sapply(0:(nL - 1), function(l) if (t - l >= 0) psi[t - l + 1] else 0)
    ref <- if (t == 0) 0 else sliding_R(t, nL, y, phi, hpsi)
    expect_equal(ft("sliding", "softplus", lag, list(), t, theta, y), ref, info = t)
  }
  theta <- c(0.1, 2.5, 1.5)
  expect_identical(ft("iterative", "softplus", lag_nbinom(0.5, 2), list(), 3, theta, y), 2.5)
  # seasonal effect in the state: the first seasonal element
  th <- c(psi[6:3], 7, 8, 9)
  base <- ft("sliding", "softplus", lag, list(), 5, psi[6:3], y)
  expect_equal(ft("sliding", "softplus", lag, list(period = 3, in_state = TRUE), 5, th, y), base + 7)
  # regression form: column t of X times val
  X <- matrix(c(1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 1), 3)
  seas <- list(period = 3, in_state = FALSE, X = X, val = c(2, 3, 4))
  expect_equal(ft("sliding", "softplus", lag, seas, 5, psi[6:3], y), base + 4)
  # without coefficients nothing is added
  expect_equal(ft("sliding", "softplus", lag, list(period = 3, X = X), 5, psi[6:3], y), base)
  expect_error(ft("sliding", "softplus", lag, seas, 6, psi[7:4], y), "index out of bounds")
})

test_that("func_Ft is the gradient of func_ft in the sliding window", {
  Ft <- probe("probe_trans_Ft"); ft <- probe("probe_trans_ft_state")
  set.seed(8)
  y <- rpois(15, 8) + 1; nL <- 4; lag <- lag_lognorm(nL)
  for (gain in c("softplus", "exponential", "identity")) {
    for (ins in c(FALSE, TRUE)) {
      theta <- c(rnorm(nL, 0.3, 0.2), if (ins) c(5, 6) else NULL)
      seas <- if (ins) list(period = 2, in_state = TRUE) else list()
      t <- 9
      g <- Ft("sliding", gain, lag, t, theta, y, if (ins) 2 else 0, ins)
      fd <- sapply(seq_along(theta), function(i) {
        e <- replace(numeric(length(theta)), i, 1e-6)
        (ft("sliding", gain, lag, seas, t, theta + e, y) - ft("sliding", gain, lag, seas, t, theta - e, y)) / 2e-6
      })
      expect_equal(g[, 1], fd, tolerance = 1e-7, info = paste(gain, ins))
    }
  }
})

test_that("func_Ft window rules, zero counts, iterative form and failures", {
  Ft <- probe("probe_trans_Ft")
  y <- c(2, 0, 5, 3, 9, 4); theta <- c(0.1, -0.2, 0.3, 0.4); lag <- lag_lognorm(4)
  phi <- dlognorm0(4, 1, 0.5)[, 1]
  dh <- 1 / (1 + exp(-theta))
  # t = 2 < nL uses the first four counts; the zero becomes 0.01 / 4
  expect_equal(Ft("sliding", "softplus", lag, 2, theta, y, 0, FALSE)[, 1], c(3, 5, 0.0025, 2) * dh * phi)
  expect_equal(Ft("sliding", "softplus", lag, 5, theta, y, 0, FALSE)[, 1], c(9, 3, 5, 0.0025) * dh * phi)
  expect_equal(Ft("iterative", "softplus", lag_nbinom(0.5, 2), 3, c(0.1, 1, 2, 7), y, 1, TRUE)[, 1], c(0, 1, 0, 1))
  expect_error(Ft("sliding", "ramp", lag, 5, theta, y, 0, FALSE), "Ramp function is non-differentiable.", fixed = TRUE)
  expect_error(Ft("sliding", "softplus", lag, 0, theta, y, 0, FALSE), "Col::subvec()", fixed = TRUE)
  init <- probe("probe_trans_init_Ft")
  expect_equal(init(5, "iterative", 0, FALSE)[, 1], c(0, 1, 0, 0, 0))
  expect_equal(init(5, "sliding", 2, TRUE)[, 1], c(0, 0, 0, 1, 0))
  expect_equal(init(5, "iterative", 2, FALSE)[, 1], c(0, 1, 0, 0, 0))
})

test_that("func_gt: shifts, the nbinom recursion, the identity and seasonal rotation", {
  gt <- probe("probe_sys_gt")
  expect_equal(gt("shift", "softplus", lag_lognorm(3), c(1, 2, 3), 4, 0, FALSE)[, 1], c(1, 1, 2))
  psi <- 0.3; f1 <- 2; f2 <- 5
  expect_equal(gt("nbinom", "identity", lag_nbinom(0.5, 2), c(psi, f1, f2), 4, 0, FALSE)[, 1],
               c(psi, psi + f1 - 0.25 * f2, f1))
  co <- nb_coef_R(0.3, 3)
  th <- c(-0.4, 3, 2, 1)
  expect_equal(gt("nbinom", "softplus", lag_nbinom(0.3, 3), th, 6, 0, FALSE)[, 1],
               c(-0.4, softplus(-0.4) * 6 * co$a0 + sum(co$coef * th[2:4]), 3, 2))
  expect_equal(gt("identity", "softplus", lag_lognorm(3), c(0.5, 0.2, 0.1), 4, 0, FALSE)[, 1], c(0.5, 0.2, 0.1))
  # seasonal block: rotated for p > 2, swapped for 2, copied for 1
  expect_equal(gt("shift", "softplus", lag_lognorm(2), c(1, 2, 10, 20, 30), 4, 3, TRUE)[, 1], c(1, 1, 20, 30, 10))
  expect_equal(gt("shift", "softplus", lag_lognorm(2), c(1, 2, 10, 20), 4, 2, TRUE)[, 1], c(1, 1, 20, 10))
  expect_equal(gt("shift", "softplus", lag_lognorm(2), c(1, 2, 10), 4, 1, TRUE)[, 1], c(1, 1, 10))
  expect_equal(gt("nbinom", "identity", lag_nbinom(0.5, 2), c(psi, f1, f2, 10, 20, 30), 4, 3, TRUE)[, 1],
               c(psi, psi + f1 - 0.25 * f2, f1, 20, 30, 10))
  # p steps bring the seasonal block back
  th <- c(0.2, 0.1, 1, 2, 3, 4)
  for (i in 1:4) th <- gt("identity", "identity", lag_lognorm(2), th, 0, 4, TRUE)[, 1]
  expect_equal(th, c(0.2, 0.1, 1, 2, 3, 4))
  # an nbinom state whose length does not match r
  expect_error(gt("nbinom", "identity", lag_nbinom(0.5, 3), c(psi, f1, f2), 4, 0, FALSE),
               "dot(): objects must have the same number of elements", fixed = TRUE)
  expect_error(gt("shift", "identity", lag_lognorm(2), c(1, 2), 4, 2, TRUE), "does not fit")
})

test_that("init_Gt and func_Gt give the Jacobian of func_gt", {
  G0 <- probe("probe_sys_init_Gt"); Gt <- probe("probe_sys_Gt"); gt <- probe("probe_sys_gt")
  expect_equal(G0(3, lag_lognorm(3), "shift", 0, FALSE), rbind(c(1, 0, 0), c(1, 0, 0), c(0, 1, 0)))
  jac <- function(fsys, gain, lag, th, yp, p, ins) {
    sapply(seq_along(th), function(i) {
      e <- replace(numeric(length(th)), i, 1e-6)
      (gt(fsys, gain, lag, th + e, yp, p, ins) - gt(fsys, gain, lag, th - e, yp, p, ins)) / 2e-6
    })
  }
  cases <- list(
    list(fsys = "shift", lag = lag_lognorm(3), th = c(0.3, 0.2, 0.1), p = 0, ins = FALSE),
    list(fsys = "shift", lag = lag_lognorm(3), th = c(0.3, 0.2, 0.1, 5, 6, 7), p = 3, ins = TRUE),
    list(fsys = "shift", lag = lag_lognorm(2), th = c(0.3, 0.2, 5), p = 1, ins = TRUE),
    list(fsys = "identity", lag = lag_lognorm(2), th = c(0.5, 0.3, 1, 2, 3), p = 3, ins = TRUE),
    list(fsys = "identity", lag = lag_lognorm(2), th = c(0.5, 0.3, 1, 2), p = 2, ins = TRUE),
    list(fsys = "nbinom", lag = lag_nbinom(0.4, 3), th = c(0.2, 3, 2, 1), p = 0, ins = FALSE),
    list(fsys = "nbinom", lag = lag_nbinom(0.4, 2), th = c(0.2, 3, 2, 4, 5), p = 2, ins = TRUE))
  for (cs in cases) {
    nP <- length(cs$th)
    for (gain in c("identity", "softplus", "exponential")) {
      G <- Gt(G0(nP, cs$lag, cs$fsys, cs$p, cs$ins), cs$fsys, gain, cs$lag, cs$th, 7)
      expect_equal(G, jac(cs$fsys, gain, cs$lag, cs$th, 7, cs$p, cs$ins), tolerance = 1e-7,
                   info = paste(cs$fsys, gain, cs$p))
    }
  }
  # init_Gt itself carries a0 where the Jacobian has a0 * y * h'(psi)
  expect_equal(G0(4, lag_nbinom(0.4, 3), "nbinom", 0, FALSE)[2, ], c(0.6^3, nb_coef_R(0.4, 3)$coef))
  expect_error(Gt(G0(4, lag_nbinom(0.4, 3), "nbinom", 0, FALSE), "nbinom", "ramp", lag_nbinom(0.4, 3),
                  c(0.2, 3, 2, 1), 7), "Ramp function is non-differentiable.", fixed = TRUE)
  G <- G0(3, lag_lognorm(3), "shift", 0, FALSE)
  expect_identical(Gt(G, "shift", "ramp", lag_lognorm(3), c(1, 2, 3), 7), G)
})

test_that("func_backward_gt inverts func_gt", {
  gt <- probe("probe_sys_gt"); bk <- probe("probe_sys_backward")
  for (r in c(1, 2, 3, 4)) {
    for (gain in c("identity", "softplus", "exponential", "ramp")) {
      lag <- lag_nbinom(0.45, r)
      th <- c(0.35, seq(2, 1, length.out = r))
      nxt <- gt("nbinom", gain, lag, th, 6, 0, FALSE)[, 1]
      w <- 0.07; nxt[1] <- nxt[1] + w
      expect_equal(bk("nbinom", gain, lag, nxt, 6, -w, 0, FALSE)[, 1], th, tolerance = 1e-9,
                   info = paste(r, gain))
    }
  }
  # shift and identity, with and without a seasonal block
  th <- c(0.3, 0.2, 0.1, 5, 6, 7)
  nxt <- gt("shift", "softplus", lag_lognorm(3), th, 4, 3, TRUE)[, 1]
  nxt[1] <- nxt[1] + 0.5
  expect_equal(bk("shift", "softplus", lag_lognorm(3), nxt, 4, 0.1, 3, TRUE)[, 1], c(0.3, 0.2, 0.3, 5, 6, 7))
  expect_equal(bk("shift", "softplus", lag_lognorm(3), c(1, 2, 3), 4, 0.5, 0, FALSE)[, 1], c(2, 3, 3.5))
  expect_equal(bk("identity", "softplus", lag_lognorm(3), c(1, 2, 3), 4, 0.5, 0, FALSE)[, 1], c(1.5, 2.5, 3.5))
  expect_equal(bk("other", "softplus", lag_lognorm(3), c(1, 2, 3, 9), 4, 0.5, 1, TRUE)[, 1], c(1.5, 2.5, 3.5, 9))
  expect_equal(bk("identity", "softplus", lag_lognorm(3), c(1, 2, 3, 8, 9), 4, 0, 2, TRUE)[, 1], c(1, 2, 3, 9, 8))
})

test_that("func_backward_gt reports its two failures as distinct kinds", {
  bk <- probe("probe_sys_backward")
  lag <- lag_nbinom(0.5, 2)
  # r = 2 (even): the new psi must lie above the bound
  expect_error(bk("nbinom", "identity", lag, c(0.3, 1, 2), 4, -50, 0, FALSE),
               "SysEq::func_backward_gt: invalid eps leads to a negative ft.", fixed = TRUE,
               class = "std::runtime_error")
  # r = 1 (odd) with the ramp gain: psi below the bound, but the ramp floors h at EPS
  expect_error(bk("nbinom", "ramp", lag_nbinom(0.5, 1), c(0, -1), 1, -3, 0, FALSE),
               "SysEq::func_backward_gt: ft must be non-negative", fixed = TRUE,
               class = "std::invalid_argument")
  expect_error(bk("nbinom", "logistic", lag, c(0.3, 1, 2), 4, 0, 0, FALSE), "Unknown gain function", fixed = TRUE)
  expect_error(bk("nbinom", "identity", lag, c(0.3, 1, 2, 7), 4, 0, 1, TRUE),
               "dot(): objects must have the same number of elements", fixed = TRUE)
})

test_that("psi2theta builds the state vectors of a psi path", {
  p1 <- probe("probe_trans_psi2theta_t"); pth <- probe("probe_trans_psi2theta")
  psi <- (0:9) / 10; f <- 100 + 0:9
  expect_equal(p1(5, psi, f, "sliding", lag_lognorm(3), TRUE)[, 1], c(0.5, 0.4, 0.3))
  expect_equal(p1(1, psi, f, "sliding", lag_lognorm(3), TRUE)[, 1], c(0.1, 0.0, 0))
  expect_equal(p1(0, psi, f, "sliding", lag_lognorm(3), TRUE)[, 1], c(0, 0, 0))
  expect_equal(p1(4, psi, f, "iterative", lag_nbinom(0.5, 3), TRUE)[, 1], c(0.5, 104, 103, 102))
  expect_equal(p1(4, psi, f, "iterative", lag_nbinom(0.5, 3), FALSE)[, 1], c(0.4, 104, 103, 102))
  expect_equal(p1(1, psi, f, "iterative", lag_nbinom(0.5, 3), TRUE)[, 1], c(0.2, 101, 100, 0))
  expect_equal(p1(0, psi, f, "iterative", lag_nbinom(0.5, 3), TRUE)[, 1], c(0.1, 0, 0, 0))
  expect_equal(p1(0, psi, f, "iterative", lag_nbinom(0.5, 3), FALSE)[, 1], c(0, 0, 0, 0))

  set.seed(2)
  psi <- cumsum(rnorm(12, 0, 0.2)); y <- rpois(12, 5)
  Th <- pth(psi, y, "sliding", "softplus", lag_lognorm(3))
  expect_equal(dim(Th), c(3, 12))
  expect_equal(Th[, 8], psi[8:6])
  expect_equal(Th[, 1], c(psi[1], 0, 0))
  Th <- pth(psi, y, "iterative", "softplus", lag_nbinom(0.4, 2))
  expect_equal(dim(Th), c(3, 11))
  co <- nb_coef_R(0.4, 2); f <- numeric(12)
  for (t in 1:10) f[t + 1] <- sum(co$coef * c(f[t], if (t >= 2) f[t - 1] else 0)) + softplus(psi[t + 1]) * y[t] * co$a0
  expect_equal(Th[2, 2:11], f[2:11])
  expect_equal(Th[1, ], psi[2:12])
})

test_that("wt2lambda maps disturbances to the mean series", {
  wl <- probe("probe_model_wt2lambda"); pm <- probe("probe_model")
  set.seed(4)
  n <- 20; y <- rpois(n, 6); w <- c(0.2, rnorm(n - 1, 0, 0.1))
  X <- sapply(0:(n - 1), function(t) replace(numeric(3), t %% 3 + 1, 1)); seas <- c(1, 2, 3)
  for (link in c("identity", "exponential")) {
    s <- vrox_default_model(); s$model$link_func <- link
    m <- pm(s); phi <- m$Fphi[, 1]; psi <- cumsum(w)
    f <- sapply(1:(n - 1), function(t) sliding_R(t, m$nL, y, phi, softplus(psi)))
    eta <- f + seas[(1:(n - 1)) %% 3 + 1]
    ref <- c(0, if (link == "identity") eta else exp(eta))
    expect_equal(wl(s, y, w, 3, X, seas)[, 1], ref, info = link)
    ref0 <- c(0, if (link == "identity") f else exp(f))
    expect_equal(wl(s, y, w, 0, X, seas)[, 1], ref0, info = link)   # p = 0: no seasonal term
  }
  s <- vrox_default_model(); s$model$sys_eq <- "nbinom"; s$param$lag <- c(0.4, 2)
  co <- nb_coef_R(0.4, 2); psi <- cumsum(w); f <- numeric(n)
  for (t in 1:(n - 1)) f[t + 1] <- sum(co$coef * c(f[t], if (t >= 2) f[t - 1] else 0)) + softplus(psi[t + 1]) * y[t] * co$a0
  expect_equal(wl(s, y, w, 0, matrix(0, 0, 0), numeric(0))[, 1], f)
  expect_error(wl(s, y, w[1:5], 0, matrix(0, 0, 0), numeric(0)), "shorter than the series")
})

test_that("dloglik_dlag matches finite differences of the log-likelihood", {
  dl <- probe("probe_model_dloglik_dlag"); Fphi <- probe("probe_get_Fphi")
  set.seed(9)
  n <- 30; y <- rpois(n, 7); hpsi <- runif(n, 0.6, 1.4); nL <- 6
  X <- sapply(0:(n - 1), function(t) replace(numeric(2), t %% 2 + 1, 1))
  z <- c(0, rbinom(n - 1, 1, 0.8))
  loglik <- function(lag, p1, p2, obs, rho, link, season, inflated) {
    phi <- Fphi(nL, lag, p1, p2)[, 1]
    s <- 0
    for (t in 1:(n - 1)) {
      if (inflated && z[t + 1] == 0) next
      eta <- sliding_R(t, nL, y, phi, hpsi)
      if (!is.null(season$val)) eta <- eta + sum(season$X[, t + 1] * season$val)
      mu <- switch(link, exponential = exp(eta), eta)
      s <- s + switch(obs, poisson = dpois(y[t + 1], mu, log = TRUE),
                      nbinom = dnbinom(y[t + 1], size = rho, mu = mu, log = TRUE),
                      gaussian = dnorm(y[t + 1], mu, sqrt(rho), log = TRUE))
    }
    s
  }
  cases <- list(
    list(lag = "lognorm", p = c(1.2, 0.4), obs = "poisson", link = "identity", season = list(), inf = FALSE),
    list(lag = "lognorm", p = c(1.2, 0.4), obs = "nbinom", link = "exponential",
         season = list(period = 2, X = X, val = c(-5, -4.5)), inf = TRUE),
    list(lag = "nbinom", p = c(0.4, 3), obs = "gaussian", link = "identity", season = list(), inf = TRUE),
    list(lag = "nbinom", p = c(0.3, 2), obs = "nbinom", link = "identity",
         season = list(period = 2, X = X, val = c(1, 2)), inf = FALSE))
  h <- 1e-5
  for (cs in cases) {
    g <- dl(y, hpsi, nL, cs$lag, cs$p[1], cs$p[2], cs$obs, 5, cs$season, cs$inf, z, cs$link)[, 1]
    L <- function(p1, p2) loglik(cs$lag, p1, p2, cs$obs, 5, cs$link, cs$season, cs$inf)
    if (cs$lag == "lognorm") {
      # gradient in (mu, log sigma2)
      fd1 <- (L(cs$p[1] + h, cs$p[2]) - L(cs$p[1] - h, cs$p[2])) / (2 * h)
      fd2 <- (L(cs$p[1], cs$p[2] * exp(h)) - L(cs$p[1], cs$p[2] * exp(-h))) / (2 * h)
      expect_equal(g, c(fd1, fd2), tolerance = 1e-6, info = paste(cs$lag, cs$obs))
    } else {
      # gradient in (logit kappa, 0)
      lk <- qlogis(cs$p[1])
      fd1 <- (L(plogis(lk + h), cs$p[2]) - L(plogis(lk - h), cs$p[2])) / (2 * h)
      expect_equal(g, c(fd1, 0), tolerance = 1e-6, info = paste(cs$lag, cs$obs))
    }
  }
})

test_that("lag-weight gradients match finite differences of the weights", {
  Fphi <- probe("probe_get_Fphi"); Fg <- probe("probe_get_Fphi_grad")
  h <- 1e-6
  for (p in list(c(1.4, 0.3), c(0.5, 1.2))) {
    G <- Fg(12, "lognorm", p[1], p[2])
    expect_equal(G[, 1], (Fphi(12, "lognorm", p[1] + h, p[2]) - Fphi(12, "lognorm", p[1] - h, p[2]))[, 1] / (2 * h),
                 tolerance = 1e-6)
    expect_equal(G[, 2], (Fphi(12, "lognorm", p[1], p[2] * exp(h)) - Fphi(12, "lognorm", p[1], p[2] * exp(-h)))[, 1] / (2 * h),
                 tolerance = 1e-6)
  }
  for (p in list(c(0.4, 3), c(0.7, 1), c(0.25, 2.5))) {
    lk <- qlogis(p[1])
    G <- Fg(15, "nbinom", p[1], p[2])
    fd <- (Fphi(15, "nbinom", plogis(lk + h), p[2]) - Fphi(15, "nbinom", plogis(lk - h), p[2]))[, 1] / (2 * h)
    expect_equal(G[, 1], fd, tolerance = 1e-6)
    expect_identical(G[, 2], numeric(15))
  }
})

test_that("keyword and model forms of the transfer and system operations agree", {
  parity <- probe("probe_trans_parity")
  set.seed(21)
  y <- rpois(20, 6); f <- runif(20, 1, 4); hpsi <- runif(20, 0.5, 1.5)
  base <- vrox_default_model(); base$param$err <- NULL
  variants <- list(
    base,
    modifyList(base, list(model = list(gain_func = "exponential", sys_eq = "shift", lag_dist = "nbinom"),
                          param = list(lag = c(0.4, 3)))),
    modifyList(base, list(model = list(sys_eq = "nbinom"), param = list(lag = c(0.4, 3)))),
    modifyList(base, list(model = list(sys_eq = "nbinom", gain_func = "identity"), param = list(lag = c(0.4, 2)),
                          season = list(in_state = TRUE, period = 3))),
    modifyList(base, list(model = list(sys_eq = "identity"), param = list(lag = c(0.5, 0.3)),
                          season = list(in_state = TRUE, period = 2))),
    modifyList(base, list(model = list(gain_func = "ramp"), season = list(period = 4))))
  for (i in seq_along(variants)) {
    m <- probe("probe_model")(variants[[i]])
    theta <- runif(m$nP, 0, 1)
    out <- parity(variants[[i]], 9, theta, y, f, hpsi)
    expect_identical(out$ft_state[1], out$ft_state[2], info = i)
    expect_identical(out$ft_path[1], out$ft_path[2], info = i)
    expect_identical(out$gt_str, out$gt_model, info = i)
    expect_identical(out$Ft_str, out$Ft_model, info = i)
  }
})
