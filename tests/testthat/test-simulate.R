# vrox_simulate: structure, reproducibility, statistics and bad input.

softplus <- function(x) log1p(exp(x))
# Default settings changed along the given paths.
settings <- function(...) modifyList(vrox_default_model(), list(...))
no_noise <- list(err = list(var = matrix(0)))
nb_coef_R <- function(kappa, r) {
  m <- trunc(r); list(coef = -choose(m, 1:m) * (-kappa)^(1:m), a0 = (1 - kappa)^r)
}

test_that("the routine is registered with four arguments after vrox_default_model", {
  regs <- getDLLRegisteredRoutines("vrox")$.Call
  expect_identical(regs[["_vrox_vrox_simulate"]]$numParameters, 4L)
  nm <- names(regs)
  expect_identical(match("_vrox_vrox_simulate", nm), match("_vrox_vrox_default_model", nm) + 1L)
})

test_that("default settings give the documented structure", {
  set.seed(1)
  s <- vrox_simulate(vrox_default_model(), 5, 10)
  expect_identical(names(s), c("y", "nlag", "psi", "Rt", "Theta", "ft", "lambda", "prob", "z"))
  nL <- probe("probe_model")(vrox_default_model())$nL
  for (k in c("y", "psi", "Rt", "ft", "lambda", "prob", "z")) expect_identical(dim(s[[k]]), c(1L, 6L), info = k)
  expect_identical(dim(s$Theta), c(as.integer(nL), 6L))
  expect_identical(s$nlag, as.numeric(nL))
  expect_identical(c(s$y[1], s$ft[1], s$lambda[1]), c(10, 10, 10))
  expect_identical(s$z[1], 0)
  expect_identical(s$prob[1, ], c(0, rep(0.5, 5)))
  expect_true(all(s$y[s$z == 0][-1] == 0))
  expect_identical(s$Rt, softplus(s$psi))
})

test_that("the same seed reproduces every result; another seed changes it", {
  variants <- list(
    vrox_default_model(),
    settings(param = list(err = list(full_rank = TRUE, var = matrix(0.01)))),
    settings(season = list(in_state = TRUE, period = 4)),
    settings(model = list(sys_eq = "nbinom"), param = list(lag = c(0.4, 3))),
    settings(model = list(sys_eq = "identity"), param = list(lag = c(0.4, 0.2))))
  for (i in seq_along(variants)) {
    set.seed(42); a <- vrox_simulate(variants[[i]], 30, 3)
    set.seed(42); b <- vrox_simulate(variants[[i]], 30, 3)
    expect_identical(a, b, info = i)
  }
  set.seed(43); c1 <- vrox_simulate(vrox_default_model(), 30, 3)
  set.seed(42); c2 <- vrox_simulate(vrox_default_model(), 30, 3)
  expect_false(identical(c1$y, c2$y))
  expect_false(identical(c1$psi, c2$psi))
})

test_that("the sliding transfer of the simulation matches a plain-R recomputation", {
  set.seed(5)
  s <- vrox_simulate(vrox_default_model(), 60, 4)
  set.seed(5); val <- 1 + 9 * runif(1)          # the model's seasonal level is its first draw
  phi <- dlognorm0(s$nlag, 1.4, 0.3)[, 1]
  y <- s$y[1, ]; psi <- s$psi[1, ]
  ref <- sapply(1:60, function(t) {
    l <- seq_len(min(t, s$nlag)); sum(phi[l] * y[t - l + 1] * softplus(psi[t - l + 2]))
  }) + val
  expect_equal(s$ft[1, -1], ref)
  expect_identical(s$lambda, s$ft)                 # identity link
  expect_identical(s$Theta[1, ], s$psi[1, ])
})

test_that("with W = 0 psi stays at w0 and Rt at h(w0)", {
  set.seed(2)
  s <- vrox_simulate(settings(param = no_noise), 12, 5)
  expect_identical(s$psi[1, ], numeric(13))
  expect_identical(s$Theta, matrix(0, nrow(s$Theta), 13))
  expect_identical(s$Rt[1, ], rep(log(2), 13))
})

test_that("counts follow the observation distribution around lambda", {
  # gain identity at psi = 0: the mean is the constant seasonal level
  iid <- function(obs, rho, level, link = "identity")
    settings(model = list(obs_dist = obs, gain_func = "identity", link_func = link),
             param = list(obs = c(0, rho), err = list(var = matrix(0))),
             season = list(period = 1, init = level), zero = list(inflated = FALSE))
  n <- 20000
  cases <- list(
    list(obs = "poisson", rho = 30, level = 4, mean = 4, var = 4),
    list(obs = "unregistered", rho = 30, level = 4, mean = 4, var = 4),
    list(obs = "nbinom", rho = 5, level = 6, mean = 6, var = 6 + 36 / 5),
    list(obs = "gaussian", rho = 2.5, level = -3, mean = -3, var = 2.5),
    list(obs = "nbinomp", rho = 4, level = 0, link = "logistic", mean = 4, var = 8))
  for (cs in cases) {
    set.seed(10)
    s <- vrox_simulate(iid(cs$obs, cs$rho, cs$level, if (is.null(cs$link)) "identity" else cs$link), n, 0)
    y <- s$y[1, -1]
    expect_lt(abs(mean(y) - cs$mean), 4 * sqrt(cs$var / n))
    expect_lt(abs(var(y) / cs$var - 1), 0.06)
  }
  set.seed(10); a <- vrox_simulate(iid("poisson", 30, 4), 200, 0)
  set.seed(10); b <- vrox_simulate(iid("zzz", 30, 4), 200, 0)
  expect_identical(a$y, b$y)
  # Poisson frequencies against dpois
  set.seed(11)
  y <- vrox_simulate(iid("poisson", 30, 3), n, 0)$y[1, -1]
  k <- 0:8
  expect_lt(max(abs(tabulate(y + 1, 9) / n - dpois(k, 3))), 0.012)
})

test_that("with a known psi path, Poisson counts average to lambda", {
  # W = 0: psi stays 0 (w0 is not used without disturbances) and Rt = log 2.
  # The series depends on its past, but given the past the count is Poisson
  # with mean lambda_t.
  s0 <- settings(model = list(obs_dist = "poisson"),
                 param = list(err = list(var = matrix(0), w0 = 1)),
                 zero = list(inflated = FALSE))
  set.seed(12)
  s <- vrox_simulate(s0, 20000, 5)
  expect_identical(s$Rt[1, ], rep(log(2), 20001))
  y <- s$y[1, -1]; lam <- s$lambda[1, -1]
  r <- (y - lam) / sqrt(lam)
  expect_lt(abs(mean(r)), 4 / sqrt(length(r)))
  expect_lt(abs(var(r) - 1), 0.05)
  expect_lt(abs(sum(y) / sum(lam) - 1), 4 / sqrt(sum(lam)))
})

test_that("seasonal effects carried in the state follow val[t mod p]", {
  val <- c(2, 5, 9)
  base <- settings(model = list(obs_dist = "poisson", gain_func = "identity"),
                   param = list(err = list(var = matrix(0))), zero = list(inflated = FALSE))
  st <- modifyList(base, list(season = list(in_state = TRUE, period = 3, init = val)))
  set.seed(3)
  s <- vrox_simulate(st, 3000, 0)
  tt <- 0:3000
  expect_equal(s$lambda[1, -1], val[(1:3000) %% 3 + 1])
  nP <- nrow(s$Theta)
  expect_identical(s$Theta[(nP - 2):nP, 1:4], unname(cbind(val, val[c(2, 3, 1)], val[c(3, 1, 2)], val)))
  for (ph in 0:2) {
    y <- s$y[1, -1][(1:3000) %% 3 == ph]
    expect_lt(abs(mean(y) - val[ph + 1]), 4 * sqrt(val[ph + 1] / length(y)))
  }
  # the regression form gives the same mean series
  reg <- modifyList(base, list(season = list(in_state = FALSE, period = 3, init = val)))
  set.seed(3)
  expect_identical(vrox_simulate(reg, 3000, 0)$lambda, s$lambda)

  # with state noise and the default gain the seasonal block still rotates
  set.seed(4)
  s2 <- vrox_simulate(settings(season = list(in_state = TRUE, period = 3, init = val)), 50, 2)
  expect_identical(s2$Theta[nrow(s2$Theta), ], val[(0:50 + 2) %% 3 + 1])
  h <- s2$ft[1, -1] - val[(1:50) %% 3 + 1]
  phi <- dlognorm0(s2$nlag, 1.4, 0.3)[, 1]; y <- s2$y[1, ]; psi <- s2$psi[1, ]
  ref <- sapply(1:50, function(t) { l <- seq_len(min(t, s2$nlag)); sum(phi[l] * y[t - l + 1] * softplus(psi[t - l + 2])) })
  expect_equal(h, ref)
})

test_that("the seasonal state also works with the nbinom and identity systems", {
  val <- c(3, 7)
  nb <- settings(model = list(sys_eq = "nbinom", obs_dist = "poisson"), param = list(lag = c(0.4, 2)),
                 season = list(in_state = TRUE, period = 2, init = val), zero = list(inflated = FALSE))
  set.seed(6)
  s <- vrox_simulate(nb, 40, 2)
  expect_identical(dim(s$Theta), c(5L, 41L))
  expect_equal(s$ft[1, -1] - s$Theta[2, -1], val[(1:40) %% 2 + 1])
  ar <- settings(model = list(sys_eq = "identity", gain_func = "identity", obs_dist = "poisson"),
                 param = list(lag = c(0, 0), err = list(var = matrix(0))),
                 season = list(in_state = TRUE, period = 2, init = val), zero = list(inflated = FALSE))
  set.seed(6)
  s <- vrox_simulate(ar, 40, 2)
  expect_identical(s$Theta[, 1], c(0, 0, val))
  expect_equal(s$lambda[1, -1], val[(1:40) %% 2 + 1])
})

test_that("the nbinom system runs the recursion on an untruncated lag", {
  st <- settings(model = list(sys_eq = "nbinom"), param = list(lag = c(0.4, 3)))
  set.seed(8)
  s <- vrox_simulate(st, 25, 6)
  expect_identical(s$nlag, 25)
  expect_identical(dim(s$Theta), c(4L, 26L))
  psi <- s$psi[1, ]
  expect_identical(s$Theta[1, ], c(psi[2:26], psi[26]))
  co <- nb_coef_R(0.4, 3)
  f <- c(0, s$Theta[2, -1]); y <- s$y[1, ]
  for (t in 1:25) {
    past <- sapply(1:3, function(k) if (t - k >= 1) f[t - k + 1] else 0)
    expect_equal(f[t + 1], co$a0 * y[t] * softplus(psi[t + 1]) + sum(co$coef * past), info = t)
  }
  set.seed(9); val <- 1 + 9 * runif(1)
  set.seed(9); s <- vrox_simulate(st, 5, 6)
  expect_equal(s$ft[1, -1], s$Theta[2, -1] + val)
  expect_error(vrox_simulate(st, 0, 6), "LagDist::get_Fphi: dlag.nL must be a positive integer.", fixed = TRUE)
  expect_error(vrox_simulate(modifyList(st, list(param = list(lag = c(0.4, 0.5)))), 5, 6), "needs r >= 1")
})

test_that("the autoregressive identity system starts from its coefficients", {
  st <- settings(model = list(sys_eq = "identity"), param = list(lag = c(0.5, 0.3)))
  set.seed(13)
  s <- vrox_simulate(st, 30, 4)
  expect_false("Rt" %in% names(s))
  expect_identical(dim(s$Theta), c(2L, 31L))
  expect_identical(s$Theta[, 1], c(0.5, 0.3))
  expect_identical(s$Theta[1, -1], s$psi[1, -1])
  expect_identical(s$Theta[2, ], rep(0.3, 31))
  set.seed(13); val <- 1 + 9 * runif(1)
  y <- s$y[1, ]; a <- s$Theta
  ref <- sapply(1:30, function(t) y[t] * softplus(a[1, t + 1]) + (if (t >= 2) y[t - 1] * softplus(a[2, t + 1]) else 0))
  expect_equal(s$ft[1, -1], ref + val)
  expect_error(vrox_simulate(settings(model = list(sys_eq = "ar"), param = list(lag = NULL)), 5, 1),
               "Model::init - true/initial values of autoregressive coefficients are missing.", fixed = TRUE)
})

test_that("full-rank state noise has the given covariance", {
  set.seed(14)
  s <- vrox_simulate(settings(param = list(err = list(full_rank = TRUE, var = matrix(0.01)))), 3000, 3)
  Th <- s$Theta
  expect_identical(Th[1, -1], s$psi[1, -1])
  inc <- c(Th[1, -1] - Th[1, -ncol(Th)], Th[-1, -1] - Th[-nrow(Th), -ncol(Th)])
  expect_lt(abs(sd(inc) - 0.1), 0.1 * 4 / sqrt(2 * length(inc)))
  V <- matrix(c(0.04, 0.01, 0.01, 0.02), 2)
  st <- settings(model = list(sys_eq = "identity", obs_dist = "gaussian"),
                 param = list(lag = c(0.1, 0.1), obs = c(0, 1), err = list(full_rank = TRUE, var = V)),
                 zero = list(inflated = FALSE))
  set.seed(15)
  s <- suppressWarnings(vrox_simulate(st, 20000, 0))
  d <- t(diff(t(s$Theta)))
  expect_lt(max(abs(cov(t(d)) - V)), 0.002)
})

test_that("given indicators fix the structural zeros", {
  set.seed(16)
  st <- settings(zero = NULL)
  st$zero <- NULL
  s <- vrox_simulate(st, 4, 5, z = c(0, 1, 0, 1, 1))
  expect_identical(s$z[1, ], c(0, 1, 0, 1, 1))
  expect_identical(s$prob, s$z)
  expect_identical(s$y[3], 0)
  # an all-active z leaves inflation off, and integers are accepted
  s <- vrox_simulate(st, 4, 5, z = c(0L, 1L, 1L, 1L, 1L))
  expect_false("z" %in% names(s))
  expect_error(vrox_simulate(st, 4, 5, z = c(0, 1, NA, 1, 1)), "'z' must not contain missing")
  expect_error(vrox_simulate(st, 4, 5, z = rep(1, 6)), "more values than ntime + 1", fixed = TRUE)
  expect_error(vrox_simulate(st, 4, 5, z = letters[1:5]), "vrox_simulate: an entry of its arguments has the wrong type")
})

test_that("bad arguments end in clear errors", {
  m <- vrox_default_model()
  expect_identical(ncol(vrox_simulate(m, 2.9, 1)$y), 3L)
  expect_identical(ncol(vrox_simulate(m, 0, 1)$y), 1L)
  for (nt in list(-1, NA_real_, Inf, 2^32, NaN))
    expect_error(vrox_simulate(m, nt, 1), "'ntime' must be a finite, non-negative whole number.", fixed = TRUE)
  expect_error(vrox_simulate(m, 2^31, 1), "'ntime' is too large")
  expect_error(vrox_simulate(m, c(1, 2), 1), "Expecting a single value")
  expect_error(vrox_simulate(m, 5, NA), "'y0' must be a finite number.", fixed = TRUE)
  expect_error(vrox_simulate(m, 5, Inf), "'y0' must be a finite number.", fixed = TRUE)
  expect_error(vrox_simulate(list(param = list()), 5, 1), "model")
  expect_error(vrox_simulate(settings(model = list(err_dist = "constant")), 5, 1),
               "Constant states undefined.", fixed = TRUE)
  expect_identical(vrox_simulate(settings(model = list(err_dist = "constant"), param = no_noise), 3, 1)$psi[1, ],
                   numeric(4))
  expect_error(vrox_simulate(settings(param = list(err = list(var = matrix(NaN)))), 5, 1), "must not be NaN")
})

test_that("an exploding series warns and gives NaN counts instead of failing", {
  st <- settings(model = list(gain_func = "exponential", obs_dist = "poisson"),
                 param = list(err = list(var = matrix(1e-10), w0 = 3)), zero = list(inflated = FALSE))
  set.seed(17)
  expect_warning(s <- vrox_simulate(st, 2000, 5), "no finite count could be drawn at time")
  y <- s$y[1, ]
  first <- which(is.nan(y))[1]
  expect_true(all(is.finite(y[seq_len(first - 1)])))
  expect_true(all(is.nan(y[first:length(y)])))
  # a negative Poisson mean is outside the distribution
  neg <- settings(model = list(obs_dist = "poisson"), season = list(period = 1, init = -5),
                  param = no_noise, zero = list(inflated = FALSE))
  expect_warning(s <- vrox_simulate(neg, 3, 0), "lambda = -5")
  old <- options(warn = 2); on.exit(options(old))
  expect_error(vrox_simulate(st, 2000, 5), "no finite count")
})
