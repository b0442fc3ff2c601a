test_that("the quantile helper is Hyndman-Fan type 5 and never reads out of bounds", {
  q <- probe("eval_quantile")
  set.seed(1)
  for (N in c(1, 2, 3, 10, 20, 57)) {
    x <- rnorm(N)
    p <- c(0, 0.001, 0.025, 0.05, 0.5, 0.95, 0.975, 0.999, 1)
    expect_equal(as.vector(q(x, p)), unname(quantile(x, p, type = 5)), tolerance = 1e-12, info = N)
  }
  # positions landing exactly on the last order statistic
  expect_equal(as.vector(q(1:20, 0.975)), 20)
  expect_equal(as.vector(q(1:10, 0.95)), 10)
  X <- matrix(rnorm(60), 3)
  expect_equal(probe("eval_row_quantiles")(X, c(0.025, 0.5, 0.975)),
               unname(t(apply(X, 1, quantile, probs = c(0.025, 0.5, 0.975), type = 5))))
  expect_error(q(c(1, NaN), 0.5), "quantile(): detected NaN", fixed = TRUE)
})

test_that("CRPS matches its definition computed over all pairs of draws", {
  crps_ref <- function(y, Y) mean(vapply(seq_along(y), function(i) {
    x <- Y[i, ]
    max(mean(abs(x - y[i])) - 0.5 * mean(abs(outer(x, x, "-"))), 0)
  }, 0))
  crps <- probe("eval_crps")
  set.seed(2)
  for (m in c(1, 2, 7, 30)) {
    Y <- matrix(rpois(5 * m, 4), 5); y <- rpois(5, 4)
    expect_equal(crps(y, Y), crps_ref(y, Y), info = m)
  }
  expect_equal(crps(0, matrix(c(0, 2), 1)), 0.5)
  expect_equal(crps(1, matrix(1, 1, 3)), 0)
  expect_error(crps(c(1, 2), matrix(0, 3, 2)), "Number of rows in Y must match length of y", fixed = TRUE)
})

sim_fit <- local({
  cache <- NULL
  function() {
    if (!is.null(cache)) return(cache)
    set.seed(11)
    s <- vrox_default_model(); s$zero$inflated <- FALSE; s$season <- NULL
    sim <- vrox_simulate(s, 120, 20, NULL)
    y <- as.vector(sim$y)
    fit <- vrox_infer(s, y, "lba", vrox_default_algo_settings("lba"), NULL, FALSE)$fit
    cache <<- list(s = s, y = y, fit = fit, Rt = as.vector(sim$Rt), psi = as.vector(sim$psi))
    cache
  }
})

test_that("linear Bayes recovers the simulated Rt", {
  d <- sim_fit()
  pp <- vrox_posterior_predictive(d$fit, d$s, d$y, 0, d$Rt, 0.95, FALSE)
  expect_gt(pp$coverage_Rt, 0.8)
  # psi band from the smoother covers the true psi at most time points
  cov_psi <- mean(d$psi[-1] >= d$fit$psi[-1, 1] & d$psi[-1] <= d$fit$psi[-1, 3])
  expect_gt(cov_psi, 0.8)
  expect_lt(sqrt(mean((log1p(exp(d$fit$psi[-1, 2])) - d$Rt[-1])^2)), 0.5)
})

test_that("posterior predictive summary: structure, scores and replicate draws", {
  d <- sim_fit(); n <- length(d$y)
  set.seed(3)
  pp <- vrox_posterior_predictive(d$fit, d$s, d$y, 5, d$Rt, 0.9, FALSE)
  expect_named(pp, c("chi", "fitted_mean", "fitted_var", "fitted_qt", "lambda_mean", "lambda_qt", "crps", "yhat",
                     "coverage_yhat", "width_yhat", "interval_score_yhat", "Rt", "width_Rt", "rmse_Rt", "mae_Rt",
                     "coverage_Rt", "interval_score_Rt", "level"))
  expect_length(pp$fitted_mean, n)
  expect_equal(dim(pp$yhat), c(n, 3L))
  expect_equal(pp$level, 0.9)
  # the Rt band is the three psi paths (lower, mean, upper) through the gain
  expect_equal(pp$Rt[, 2], log1p(exp(d$fit$psi[, 2])))
  # interval score = width + penalties, with factor 2 / alpha = 20
  lo <- pp$Rt[-1, 1]; hi <- pp$Rt[-1, 3]; rt <- d$Rt[-1]
  expect_equal(pp$interval_score_Rt, mean(hi - lo + 20 * pmax(lo - rt, 0) + 20 * pmax(rt - hi, 0)))
  # nrep = 0 draws nothing and returns no replicate scores
  set.seed(5); before <- .Random.seed
  p0 <- vrox_posterior_predictive(d$fit, d$s, d$y, 0, NULL, 0.95, FALSE)
  expect_identical(.Random.seed, before)
  expect_false(any(c("crps", "yhat", "coverage_yhat", "rmse_Rt") %in% names(p0)))
  # reproducible under a seed
  set.seed(9); a <- vrox_posterior_predictive(d$fit, d$s, d$y, 3, NULL, 0.95, FALSE)
  set.seed(9); b <- vrox_posterior_predictive(d$fit, d$s, d$y, 3, NULL, 0.95, FALSE)
  expect_identical(a, b)
})

test_that("state mode from mt/Ct, single-path Poisson moments and the guarded summary", {
  d <- sim_fit()
  s2 <- d$s; s2$model$sys_eq <- "identity"; s2$param$lag <- c(0.3, 0.2)
  f2 <- vrox_infer(s2, d$y, "lba", vrox_default_algo_settings("lba"), NULL, FALSE)$fit
  pp <- vrox_posterior_predictive(f2, s2, d$y, 0, d$Rt, 0.95, FALSE)
  expect_equal(pp$Rt, matrix(0, length(d$y), 3)); expect_equal(pp$width_Rt, 0)
  expect_false("rmse_Rt" %in% names(pp))
  expect_error(vrox_posterior_predictive(list(mt = f2$mt), s2, d$y, 0, NULL, 0.95, FALSE),
               "the fit has filtered means \"mt\" but no covariances \"Ct\".", fixed = TRUE)

  sp <- d$s; sp$model$obs_dist <- "poisson"
  one <- list(psi_stored = matrix(d$psi, ncol = 1))
  pp <- vrox_posterior_predictive(one, sp, d$y, 0, NULL, 0.95, FALSE)
  expect_equal(pp$fitted_var, pp$fitted_mean)

  # a success probability outside (0, 1) makes the replicate draws NaN:
  # the summary warns and returns the raw draws, later entries still present
  neg <- list(psi_stored = matrix(5, length(d$y), 2))
  sg <- d$s; sg$model$gain_func <- "identity"; sg$model$obs_dist <- "nbinomp"
  expect_warning(pp <- vrox_posterior_predictive(neg, sg, d$y, 2, NULL, 0.95, FALSE),
                 "posterior predictive summary of y failed: ")
  expect_equal(dim(pp$yhat), c(length(d$y), 4L))
  expect_false("coverage_yhat" %in% names(pp))
  expect_true(all(c("Rt", "width_Rt", "level") %in% names(pp)))
})

test_that("posterior predictive bad input", {
  d <- sim_fit()
  cases <- list(
    list(quote(vrox_posterior_predictive(list(), d$s, d$y, 0, NULL, 0.95, FALSE)), "No state samples."),
    list(quote(vrox_posterior_predictive(d$fit, d$s, d$y, 0, NULL, 1, FALSE)), "'level' must lie strictly between 0 and 1"),
    list(quote(vrox_posterior_predictive(d$fit, d$s, d$y, 0, NULL, 0, FALSE)), "'level' must lie strictly between 0 and 1"),
    list(quote(vrox_posterior_predictive(d$fit, d$s, d$y, 0, 1:3, 0.95, FALSE)), "'Rt_true' must have one value per element"),
    list(quote(vrox_posterior_predictive(d$fit, d$s, d$y[-1], 0, NULL, 0.95, FALSE)), "one row per element of 'y'"),
    list(quote(vrox_posterior_predictive(d$fit, d$s, d$y, -1, NULL, 0.95, FALSE)), "'nrep' must be a finite"),
    list(quote(vrox_posterior_predictive(d$fit, {x <- d$s; x$model$obs_dist <- "gaussian"; x}, d$y, 0, NULL, 0.95, FALSE)),
         "Unknown observation distribution."),
    list(quote(vrox_posterior_predictive(c(d$fit, list(W = 1)), d$s, d$y, 0, NULL, 0.95, FALSE)), "posterior samples")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
})

test_that("forecast: shapes, horizons, scores and reproducibility", {
  d <- sim_fit(); n <- length(d$y)
  set.seed(4)
  fc <- vrox_forecast(d$fit, d$s, d$y, 10, 5, NULL, FALSE, TRUE, FALSE)
  expect_named(fc, c("yqt", "ypred_samples"))
  expect_equal(dim(fc$yqt), c(5L, 3L)); expect_equal(dim(fc$ypred_samples), c(5L, 30L))
  expect_true(all(fc$yqt[, 1] <= fc$yqt[, 2] & fc$yqt[, 2] <= fc$yqt[, 3]))
  ytrue <- c(rep(-1, 5), 30, 31, 32)
  fc <- vrox_forecast(d$fit, d$s, d$y, 10, 3, ytrue, FALSE, FALSE, FALSE)
  expect_equal(as.vector(fc$ypred_true), c(30, 31, 32))
  fl <- vrox_forecast(d$fit, d$s, d$y, 10, 7, ytrue, TRUE, FALSE, FALSE)
  expect_equal(dim(fl$yqt), c(1L, 3L)); expect_equal(as.vector(fl$ypred_true), 32)
  expect_true(fl$coverage %in% c(0, 1))
  set.seed(7); a <- vrox_forecast(d$fit, d$s, d$y, 4, 3, NULL, FALSE, TRUE, FALSE)
  set.seed(7); b <- vrox_forecast(d$fit, d$s, d$y, 4, 3, NULL, FALSE, TRUE, FALSE)
  expect_identical(a, b)
  # W_forecast = 0: the psi paths stay flat and only observation draws are made
  flat <- c(d$fit["psi"], list(W_forecast = 0))
  sp <- d$s; sp$model$obs_dist <- "poisson"
  set.seed(8); f0 <- vrox_forecast(flat, sp, d$y, 1, 1, NULL, FALSE, TRUE, FALSE)
  Fphi <- as.vector(dlognorm0(d$fit$nlag, 1.4, 0.3))
  lam <- vapply(1:3, function(j) sum(Fphi * rev(tail(d$y, d$fit$nlag)) * log1p(exp(d$fit$psi[n, j]))), 0)
  set.seed(8); expect_equal(as.vector(f0$ypred_samples), rpois(3, lam))
})

test_that("forecast of the autoregressive system and bad input", {
  d <- sim_fit()
  s2 <- d$s; s2$model$sys_eq <- "identity"; s2$param$lag <- c(0.3, 0.2)
  f2 <- vrox_infer(s2, d$y, "lba", vrox_default_algo_settings("lba"), NULL, FALSE)$fit
  expect_error(vrox_forecast(c(f2, list(psi = d$fit$psi)), s2, d$y, 2, 3, NULL, FALSE, FALSE, FALSE),
               "Identity-system (AR) forecast requires `Theta` in the fit output.", fixed = TRUE)
  n <- length(d$y)
  Theta <- array(c(f2$mt), c(2, n, 1))
  fa <- vrox_forecast(list(Theta = Theta, psi_stored = matrix(0, n, 1), W_forecast = 0), s2, d$y, 3, 4,
                      NULL, FALSE, TRUE, FALSE)
  expect_equal(dim(fa$ypred_samples), c(4L, 3L))
  # whole state vectors are no psi source: without psi samples the
  # autoregressive fit is refused like any other
  expect_error(vrox_forecast(list(Theta = Theta, W_forecast = 0), s2, d$y, 3, 4, NULL, FALSE, TRUE, FALSE),
               "No state samples.", fixed = TRUE)
  # a shift-system fit that also carries a "Theta" forecasts from its psi
  # paths, not from the first row of "Theta"
  yy <- c(0, rep(10, 20))
  P <- matrix(2, 21, 4)
  Z <- array(0, c(2, 21, 4))
  fc <- function(f) { set.seed(9); vrox_forecast(f, d$s, yy, 2, 3, NULL, FALSE, TRUE, FALSE)$ypred_samples }
  expect_identical(fc(list(psi_stored = P, Theta = Z, W_forecast = 0)), fc(list(psi_stored = P, W_forecast = 0)))
  expect_false(identical(fc(list(psi_stored = P, W_forecast = 0)), fc(list(psi_stored = 0 * P, W_forecast = 0))))
  cases <- list(
    list(quote(vrox_forecast(list(), d$s, d$y, 2, 3, NULL, FALSE, FALSE, FALSE)), "No state samples."),
    list(quote(vrox_forecast(d$fit, d$s, d$y, 2, 3, 1:2, FALSE, FALSE, FALSE)), "'y_true' has 2 values but 3"),
    list(quote(vrox_forecast(d$fit, d$s, d$y, 2, 0, NULL, FALSE, FALSE, FALSE)), "'k' must be at least 1"),
    list(quote(vrox_forecast(d$fit, d$s, d$y, NA, 2, NULL, FALSE, FALSE, FALSE)), "'nrep' must be a finite"),
    list(quote(vrox_forecast(d$fit, {x <- d$s; x$model$obs_dist <- "gaussian"; x}, d$y, 2, 3, NULL, FALSE, FALSE, FALSE)),
         "Unknown observation distribution.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
})
