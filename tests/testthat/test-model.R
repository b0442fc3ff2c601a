dm <- function() vrox_default_model()
pm <- function(s) probe("probe_model")(s)

test_that("the default model list, value by value", {
  d <- dm()
  expect_identical(names(d), c("model", "param", "season", "zero"))
  expect_identical(d$model, list(obs_dist = "nbinom", link_func = "identity", gain_func = "softplus",
                                 lag_dist = "lognorm", sys_eq = "shift", err_dist = "gaussian"))
  expect_identical(names(d$param), c("obs", "zero", "lag", "err"))
  expect_identical(d$param$obs, c(0, 30))
  expect_identical(d$param$zero, c(0, 0))
  expect_identical(d$param$lag, c(1.4, 0.3))
  expect_identical(d$param$err, list(name = "gaussian", par1 = 0.01, par2 = 0, var = matrix(0.01),
                                     full_rank = FALSE))
  expect_identical(d$season, list(in_state = FALSE, period = 1L, lobnd = 1, hibnd = 10))
  expect_identical(d$zero, list(inflated = TRUE, intercept = 0, coef = 0, beta = NA_real_))
  expect_identical(dm(), d)
})

test_that("vrox_default_model draws no random numbers", {
  set.seed(42)
  before <- .Random.seed
  dm()
  expect_identical(.Random.seed, before)
})

test_that("a Model built from the defaults has the derived quantities", {
  set.seed(7)
  m <- pm(dm())
  set.seed(7)
  u <- runif(1)
  nL <- trunc(qlnorm(0.995, 1.4, sqrt(0.3)))
  expect_equal(m$nL, nL)
  expect_equal(m$nP, nL)
  expect_equal(as.vector(m$Fphi), as.vector(dlognorm0(nL, 1.4, 0.3)))
  expect_equal(c(m$obs, m$lag, m$fsys, m$ftrans, m$flink, m$fgain, m$err),
               c("nbinom", "lognorm", "shift", "sliding", "identity", "softplus", "gaussian"))
  expect_equal(m$obs_par, c(0, 30))
  expect_equal(m$W, 0.01); expect_equal(m$w0, 0); expect_false(m$full_rank)
  V <- matrix(0, nL, nL); V[1, 1] <- 0.01
  expect_equal(m$var, V)
  expect_equal(m$period, 1); expect_false(m$in_state)
  expect_equal(m$P, matrix(1))
  expect_equal(as.vector(m$val), 1 + 9 * u)
  expect_true(m$inflated); expect_true(is.na(m$beta[1]))
  expect_equal(unname(m$codes), c(1, 0, 4, 2, 0, 0, 1))
})

test_that("system equations set the transfer, lag and state dimension", {
  s <- dm(); s$model$sys_eq <- "Nbinom"; s$model$lag_dist <- "lognorm"; s$param$lag <- c(0.4, 5)
  m <- pm(s)
  expect_equal(c(m$fsys, m$ftrans, m$lag), c("nbinom", "iterative", "nbinom"))
  expect_false(m$truncated); expect_equal(m$nL, 0); expect_length(m$Fphi, 0); expect_equal(m$nP, 6)
  s$season <- list(in_state = TRUE, period = 7L)
  expect_equal(pm(s)$nP, 13)

  s <- dm(); s$model$sys_eq <- "identity"; s$param$lag <- c(0.5, 0.2, 0.1)
  m <- pm(s)
  expect_equal(m$lag, "uniform"); expect_equal(m$lag_par, c(3, 0)); expect_equal(m$nL, 3); expect_equal(m$nP, 3)
  expect_equal(as.vector(m$Fphi), rep(1, 3))

  s <- dm(); s$model$sys_eq <- "ar"; s$param$lag <- NULL
  expect_error(pm(s), "Model::init - true/initial values of autoregressive coefficients are missing.", fixed = TRUE)

  s <- dm(); s$model$lag_dist <- "Koyama"
  m <- pm(s)
  expect_equal(m$lag, "koyama"); expect_equal(unname(m$codes["lag"]), 0)

  s <- dm(); s$param$lag <- NULL
  expect_equal(pm(s)$lag_par, c(1.386262, 0.3226017))
  s <- dm(); s$param$lag_prob_thres <- 0.9
  expect_equal(pm(s)$nL, trunc(qlnorm(0.9, 1.4, sqrt(0.3))))
})

test_that("keywords are lower-cased once, unknown ones are kept and act as code 0", {
  s <- dm(); s$model$gain_func <- "SoftPlus"; s$model$link_func <- "weird"; s$model$obs_dist <- "POISSON"
  m <- pm(s)
  expect_equal(c(m$fgain, m$flink, m$obs), c("softplus", "weird", "poisson"))
  expect_equal(unname(m$codes[c("gain", "link", "obs")]), c(2, 0, 3))
  m <- pm(list(model = list(), param = list()))
  expect_equal(c(m$obs, m$flink, m$fgain, m$fsys, m$lag, m$err),
               c("nbinom", "identity", "softplus", "shift", "lognorm", "gaussian"))
  expect_equal(m$obs_par, c(0, 30))
  expect_false(m$inflated); expect_equal(m$period, 0); expect_length(m$val, 0)
  expect_equal(m$W, 0); expect_equal(m$var, matrix(0, m$nP, m$nP))
})

test_that("seasonality: leading coefficients from init, the rest drawn in order", {
  s <- dm(); s$season <- list(period = 4L, init = c(1, 2))
  set.seed(3); m <- pm(s); set.seed(3); u <- runif(2)
  expect_equal(as.vector(m$val), c(1, 2, 1 + 9 * u))
  P <- matrix(0, 4, 4); P[cbind(1:3, 2:4)] <- 1; P[4, 1] <- 1
  expect_equal(m$P, P)
  s$season <- list(period = 2L, init = c(5, 6, 7))
  expect_equal(as.vector(pm(s)$val), c(5, 6))
  s$season <- list(period = 3L, lobnd = 2, hibnd = 2)
  expect_error(pm(s), "randu(): incorrect distribution parameters; a must be less than b", fixed = TRUE)
  s$season <- list(period = 3L, lobnd = 2, hibnd = 2, init = c(1, 1, 1))   # nothing to draw
  expect_equal(as.vector(pm(s)$val), c(1, 1, 1))
  s$season <- list(period = 0L, in_state = TRUE)                          # no seasonality, no crash
  m <- pm(s)
  expect_equal(m$period, 0); expect_length(m$val, 0); expect_equal(m$nP, m$nL)
  s$season <- list(period = -2)
  expect_error(pm(s), "period")
})

test_that("state error: full rank, partial blocks and the sympd check", {
  s <- dm(); s$model$sys_eq <- "identity"; s$param$lag <- c(0.5, 0.2, 0.1)
  s$param$err <- list(full_rank = TRUE, var = matrix(0.02))
  expect_equal(pm(s)$var, 0.02 * diag(3))
  s$param$lag <- c(1, 1, 1, 1)
  s$param$err <- list(full_rank = TRUE, var = matrix(c(1, 0.2, 0.5, 1), 2), par1 = 9, w0 = 1.5)
  m <- pm(s)
  V <- diag(4); V[1:2, 1:2] <- matrix(c(1, 0.5, 0.5, 1), 2)
  expect_equal(m$var, V); expect_equal(m$W, 1); expect_equal(m$w0, 1.5)
  s$param$err <- list(full_rank = TRUE, var = matrix(c(1, 2, 2, 1), 2))
  expect_error(pm(s), "ErrDist: variance-covariance matrix must be sympd.", fixed = TRUE)
  s$param$err <- list(full_rank = TRUE, var = matrix(c(NaN, 0, 0, 1), 2))
  expect_error(pm(s), "ErrDist: variance-covariance matrix must be sympd.", fixed = TRUE)
  s$param$err <- list(var = matrix(0.03), par2 = 4)   # par2 is not read, w0 is
  m <- pm(s)
  expect_equal(m$W, 0.03); expect_equal(m$w0, 0); expect_equal(m$var[1, 1], 0.03); expect_equal(sum(m$var), 0.03)
})

test_that("zero inflation settings", {
  s <- dm(); s$zero <- NULL
  expect_false(pm(s)$inflated)
  s$zero <- list(inflated = TRUE, intercept = 1.5, coef = -2, beta = c(0.1, 0.2))
  m <- pm(s)
  expect_true(m$inflated); expect_equal(c(m$intercept, m$coef), c(1.5, -2)); expect_equal(as.vector(m$beta), c(0.1, 0.2))
})

test_that("short parameter vectors warn and keep a defined value", {
  s <- dm(); s$param$obs <- 5
  expect_warning(m <- pm(s), "subscript out of bounds (index 1 >= vector size 1)", fixed = TRUE)
  expect_equal(m$obs_par, c(5, 30))
  s <- dm(); s$param$lag <- numeric(0)
  w <- character(0)
  m <- withCallingHandlers(pm(s), warning = function(e) { w <<- c(w, conditionMessage(e)); invokeRestart("muffleWarning") })
  expect_equal(w, c("subscript out of bounds (index 0 >= vector size 0)",
                    "subscript out of bounds (index 1 >= vector size 1)")[c(1, 1)] |> replace(2, "subscript out of bounds (index 1 >= vector size 0)"))
  expect_equal(m$lag_par, c(1.386262, 0.3226017))
  # under options(warn = 2) the warning becomes an ordinary error, not a crash
  old <- options(warn = 2); on.exit(options(old))
  expect_error(pm(list(model = list(), param = list(obs = 1))), "subscript out of bounds")
})

test_that("malformed settings give the conversion errors, never a crash", {
  cases <- list(
    list(s = {s <- dm(); s$model <- NULL; s}, msg = "Index out of bounds: [index='model']."),
    list(s = {s <- dm(); s$param <- NULL; s}, msg = "Index out of bounds: [index='param']."),
    list(s = list(1, 2), msg = "Object was created without names."),
    list(s = {s <- dm(); s$param["lag_prob_thres"] <- list(NULL); s}, msg = "Expecting a single value: [extent=0]."),
    list(s = {s <- dm(); s$model$obs_dist <- c("a", "b"); s}, msg = "Expecting a single string value: [type=character; extent=2]."),
    list(s = {s <- dm(); s$param$obs <- "x"; s}, msg = "Not compatible with requested type: [type=character; target=double]."),
    list(s = {s <- dm(); s$param$err$var <- 0.01; s}, msg = "Not a matrix."),
    list(s = {s <- dm(); s$param$lag_prob_thres <- 2; s}, msg = "LagDist::get_nlag: probability must in (0, 1)."),
    list(s = {s <- dm(); s$season$period <- NA; s}, msg = "\"period\" must be a finite, non-negative whole number."),
    list(s = {s <- dm(); s$model$sys_eq <- "nbinom"; s$param$lag <- c(0.5, -3); s}, msg = "r of the nbinom system"),
    list(s = {s <- dm(); s$model$sys_eq <- "identity"; s$param$lag <- numeric(0); s}, msg = "positive integer")
  )
  for (cs in cases) expect_error(pm(cs$s), cs$msg, fixed = TRUE)
  e <- tryCatch(pm({s <- dm(); s$model <- NULL; s}), error = identity)
  expect_equal(tail(class(e), 2), c("error", "condition"))
})
