# Gaussian approximation of the observations around a disturbance path.
# References: the delta method for the variances, a plain-R sliding transfer
# and its finite-difference derivatives for the linearisation.

EPS <- 2.220446e-16

test_that("func_Vt_approx is the delta-method variance on the linear-predictor scale", {
  vt <- probe("approx_vt_scalar"); vtv <- probe("approx_vt_vec")
  nb_var <- function(mu, rho) mu + mu^2 / rho
  # obs, link, mu, rho, V before the floor
  cases <- list(
    list("nbinom", "identity", 4, 10, nb_var(4, 10)),
    list("nbinomm", "identity", 0.5, 2, nb_var(0.5, 2)),
    list("nbinom", "exponential", 4, 10, nb_var(4, 10) / 4^2),
    list("nbinom", "Exponential", 30, 5, nb_var(30, 5) / 30^2), # link is lower-cased
    list("nbinom", "exponential", -1, 10, -0.9),
    list("poisson", "identity", 4, 0, 4),
    list("poisson", "exponential", 4, 0, 1 / (4 + EPS)),
    list("poisson", "exponential", 0, 0, 1 / EPS),
    list("poisson", "logistic", 0.3, 0, 0.3),
    list("gaussian", "identity", 3, 2, 3),
    list("gaussian", "exponential", -2, 2, -2),
    list("nbinomp", "identity", 7, 2, 7),
    # the observation keyword is used as held: an upper-case one is unregistered
    list("Poisson", "exponential", 4, 0, 4),
    # an unregistered link takes code 0, the identity
    list("nbinom", "nolink", 4, 10, nb_var(4, 10)),
    list("nbinom", "identity", 0, 30, 0)
  )
  for (cs in cases) {
    info <- paste(cs[[1]], cs[[2]], cs[[3]])
    expect_equal(vt(cs[[3]], cs[[1]], cs[[4]], cs[[2]]), max(cs[[5]], EPS), info = info)
    expect_equal(vtv(c(cs[[3]], 1), cs[[1]], cs[[4]], cs[[2]])[1], cs[[5]] + 1e-8, info = info)
  }
  # the two floors of the edge case
  expect_identical(vt(0, "nbinom", 30, "identity"), 2.220446e-16)
  expect_identical(vtv(0, "nbinom", 30, "identity"), matrix(1e-8))
  # the vector form works elementwise
  mu <- c(0.5, 2, 40)
  expect_equal(drop(vtv(mu, "nbinom", 8, "exponential")), nb_var(mu, 8) / mu^2 + 1e-8)
  expect_equal(length(vtv(numeric(0), "poisson", 0, "identity")), 0)
  # through a model's resolved codes: its dispersion and its (lower-cased) link
  vtm <- probe("approx_vt_model")
  for (cs in list(list("nbinom", "EXPONENTIAL", 6), list("poisson", "exponential", 6),
                  list("nbinom", "identity", 0))) {
    st <- list(model = list(obs_dist = cs[[1]], link_func = cs[[2]]), param = list(obs = c(0, 7)),
               season = list(period = 1L, init = 1))
    v <- vtm(st, cs[[3]])
    expect_equal(v[1], v[2])
    expect_equal(v[1], vt(cs[[3]], cs[[1]], 7, cs[[2]]))
  }
})

# Plain-R sliding transfer f_t = sum_{l=1}^{t} phi_l y_{t-l} h(psi_{t-l+1}),
# t = 1..nT, with psi = cumsum(w); w, y and Fphi are indexed from time/lag 0.
transfer <- function(w, y, Fphi, h) {
  psi <- cumsum(w)
  nT <- length(w) - 1
  vapply(seq_len(nT), function(t) {
    k <- 0:(t - 1)
    sum(Fphi[k + 2] * y[t - k] * h(psi[t - k + 1]))
  }, 0)
}
gains <- list(identity = function(p) p, softplus = function(p) log1p(exp(p)), exponential = exp)

approx_fixture <- function() {
  nT <- 6
  phi <- c(0.5, 0.3, 0.2)
  list(nT = nT, Fphi = c(0, phi, rep(0, nT - length(phi))),
       y = c(3, 5, 2, 8, 4, 6, 7),
       w = c(0, 0.4, -0.3, 0.25, 0.6, -0.2, 0.35))
}

test_that("the linearisation has the derivatives and intercepts of the sliding transfer", {
  build <- probe("approx_build")
  fx <- approx_fixture()
  nT <- fx$nT
  for (g in names(gains)) {
    h <- gains[[g]]
    a <- build(nT, g, fx$Fphi, fx$w, fx$y, 0, matrix(0, 0, 0), numeric(0))
    expect_equal(drop(a$psi), cumsum(fx$w), info = g)
    # Fn[t, s] = d f_t / d w_s for s <= t, 0 above the diagonal
    Fn_fd <- matrix(0, nT, nT)
    for (s in seq_len(nT)) {
      f <- function(e) { w <- fx$w; w[s + 1] <- w[s + 1] + e; transfer(w, fx$y, fx$Fphi, h) }
      Fn_fd[, s] <- (f(1e-6) - f(-1e-6)) / 2e-6
    }
    expect_equal(a$Fn, Fn_fd, tolerance = 1e-7, info = g)
    expect_true(all(a$Fn[upper.tri(a$Fn)] == 0), info = g)
    # rows of the increment matrix: derivatives with respect to psi_t, psi_{t-1}, ...;
    # their reversed cumulative sums are the rows of Fn
    for (t in seq_len(nT)) {
      k <- 0:(t - 1)
      dh <- (h(cumsum(fx$w)[t - k + 1] + 1e-6) - h(cumsum(fx$w)[t - k + 1] - 1e-6)) / 2e-6
      expect_equal(drop(a$rows[[t]]), fx$Fphi[k + 2] * fx$y[t - k] * dh, tolerance = 1e-7, info = g)
      expect_equal(a$Fn[t, seq_len(t)], rev(cumsum(drop(a$rows[[t]]))), info = g)
    }
    # at the expansion point (w_0 = 0) f0 + Fn w reproduces the transfer, up to
    # the floor of f0[1]
    f <- transfer(fx$w, fx$y, fx$Fphi, h)
    f0 <- f - drop(a$Fn %*% fx$w[-1])
    expect_equal(drop(a$f0)[-1], f0[-1], tolerance = 1e-12, info = g)
    expect_equal(drop(a$f0)[1], max(f0[1], 1e-8), tolerance = 1e-12, info = g)
    expect_equal(drop(a$eta), drop(a$Fn %*% fx$w[-1]) + drop(a$f0), info = g)
    expect_equal(drop(a$eta)[-1], f[-1], tolerance = 1e-12, info = g)
    # and a nearby path is matched to second order
    dw <- c(0, 1e-3 * c(1, -2, 1.5, 0.5, -1, 2))
    lin <- drop(a$Fn %*% (fx$w + dw)[-1]) + drop(a$f0)
    expect_lt(max(abs((transfer(fx$w + dw, fx$y, fx$Fphi, h) - lin)[-1])), 1e-4)
  }
})

test_that("identity gain: zero intercepts but the floored first, rows of lag weights times counts", {
  build <- probe("approx_build")
  fx <- approx_fixture()
  a <- build(fx$nT, "identity", fx$Fphi, fx$w, fx$y, 0, matrix(0, 0, 0), numeric(0))
  expect_equal(drop(a$f0), c(1e-8, rep(0, fx$nT - 1)))
  for (t in seq_len(fx$nT))
    expect_equal(drop(a$rows[[t]]), fx$Fphi[2:(t + 1)] * fx$y[t:1])
  # exponential gain with a large state: the intercept of exp is negative and
  # only the first element is floored
  w <- c(0, 2, 0.5, 0.1, 0, 0, 0)
  b <- build(fx$nT, "exponential", fx$Fphi, w, fx$y, 0, matrix(0, 0, 0), numeric(0))
  f0 <- transfer(w, fx$y, fx$Fphi, exp) - drop(b$Fn %*% w[-1])
  expect_lt(f0[1], 0)
  expect_equal(drop(b$f0), c(1e-8, f0[-1]), tolerance = 1e-12)
  expect_lt(b$f0[2], 0)
})

test_that("get_eta_approx adds the seasonal regression term at times 1..nT", {
  build <- probe("approx_build")
  fx <- approx_fixture()
  p <- 3
  X <- sapply(0:fx$nT, function(t) as.numeric(seq_len(p) == t %% p + 1))
  val <- c(0.5, 1.5, -0.7)
  a0 <- build(fx$nT, "softplus", fx$Fphi, fx$w, fx$y, 0, X, val)
  a1 <- build(fx$nT, "softplus", fx$Fphi, fx$w, fx$y, p, X, val)
  expect_equal(drop(a1$eta - a0$eta), val[(1:fx$nT) %% p + 1])
  # a period without a design matrix is a size error of the library
  expect_error(build(fx$nT, "softplus", fx$Fphi, fx$w, fx$y, p, matrix(0, 0, 0), val),
               "incompatible matrix dimensions")
})

test_that("out-of-range rows and mismatched state vectors are the library's errors", {
  row <- probe("approx_row"); f0raw <- probe("approx_f0_raw")
  msg <- "Col::subvec(): indices out of bounds or incorrectly used"
  expect_error(row(5, 0, 1:6), msg, fixed = TRUE)
  expect_error(row(5, 6, 1:6), msg, fixed = TRUE)
  expect_error(row(5, 3, 1:2), msg, fixed = TRUE)
  expect_equal(drop(row(5, 3, 1:6)), 0.5 * c(3, 2, 1))
  expect_error(f0raw(2, rep(1, 3), 1:3, 1:2, 1:3, 1:3), "subtraction")
  expect_error(f0raw(2, rep(1, 3), 1:3, 1:3, 1:2, 1:3), "element-wise multiplication")
  expect_error(f0raw(4, rep(1, 5), 1:5, 1:5, 1:5, 1:2), "index out of bounds")
  expect_equal(length(f0raw(0, 0, 0, 0, 0, numeric(0))), 0)
})
