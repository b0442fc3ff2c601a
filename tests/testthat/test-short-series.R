# Series that users bring early in an outbreak or in quiet periods: shorter
# than the lag window, long runs of zeros, a lone case, a late surge. Every
# engine must fit them with finite states, a finite Rt band and finite
# evidence. A new engine joins by adding one entry to `short_engines`.

short_engines <- list(
  lba = list(method = "lba", settings = list()),
  ffbs = list(method = "ffbs", settings = list(num_particle = 200)),
  ffbs_smooth = list(method = "ffbs", settings = list(num_particle = 200, do_smoothing = TRUE, num_smooth = 100)),
  # the full-rank proposal linearises the transfer over the whole lag window
  ffbs_full_rank = list(method = "ffbs", settings = list(num_particle = 100),
                        model = function(m) {
                          m$param$err$full_rank <- TRUE
                          m$param$err$var <- diag(0.01, 16)
                          m
                        }),
  pl = list(method = "pl", settings = list(num_particle = 200)),
  pl_smooth = list(method = "pl", settings = list(num_particle = 200, do_smoothing = TRUE)),
  pl_learn = list(method = "pl", settings = list(num_particle = 200, do_smoothing = TRUE,
                                                 W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01)),
                                                 rho = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 1)))),
  tfs = list(method = "tfs", settings = list(num_particle = 200)),
  tfs_smooth = list(method = "tfs", settings = list(num_particle = 200, do_smoothing = TRUE)),
  mcs = list(method = "mcs", settings = list(num_particle = 200)),
  # a two-lag serial interval, and the default 16 lags (longer than most of
  # these series)
  mcmc = list(method = "mcmc", settings = list(nburnin = 50, nsample = 50),
              model = function(m) {
                m$param$lag <- c(0, 0.05)
                m
              }),
  mcmc_long_lag = list(method = "mcmc", settings = list(nburnin = 50, nsample = 50)),
  mcmc_block = list(method = "mcmc", settings = list(nburnin = 50, nsample = 50, state_update = "block")),
  hva = list(method = "hva", settings = list(niter = 60, num_particle = 100, nsample = 40, num_particle_sample = 20,
                                             W = list(infer = TRUE, prior_name = "invgamma",
                                                      prior_param = c(1, 0.01))))
)

# Engines that cannot scale a series without a positive count, with the
# message they give instead.
no_all_zero <- list(lba = "the series has no positive count")

quiet_series <- list(
  leading_zeros = c(rep(0, 35), 1, 2, 4, 3, 7, 9, 12, 15, 20, 18, 25),
  lone_case = c(1, rep(0, 30)),
  zeros_then_surge = c(rep(0, 21), 1, 3, 8, 20, 45, 90, 160),
  ends_in_zeros = c(4, 9, 15, 22, 18, 12, 8, 5, 3, 1, rep(0, 20)),
  short_2 = c(3, 5),
  short_5 = c(1, 2, 4, 3, 6),
  short_10 = c(1, 0, 2, 4, 3, 6, 9, 7, 12, 15)
)

fit_short <- function(engine, y, model = vrox_default_model()) {
  if (!is.null(engine$model)) model <- engine$model(model)
  st <- modifyList(vrox_default_algo_settings(engine$method), engine$settings)
  vrox_infer(model, y, engine$method, st, NULL, TRUE)$fit
}

test_that("every engine fits short and quiet series with finite psi, Rt band, evidence and forecast", {
  model <- vrox_default_model()
  for (en in names(short_engines)) {
    # the engine's own model serves the fit, the summary and the forecast
    m_en <- if (is.null(short_engines[[en]]$model)) model else short_engines[[en]]$model(model)
    for (sn in names(quiet_series)) {
      y <- quiet_series[[sn]]
      info <- paste(en, sn)
      set.seed(11)
      fit <- fit_short(short_engines[[en]], y, model)
      psi <- if (!is.null(fit$psi)) fit$psi else fit$psi_stored
      expect_true(!is.null(psi) && all(is.finite(psi)), info = info)
      expect_equal(nrow(psi), length(y) + 1, info = info)
      if (!is.null(fit$log_marginal_likelihood))
        expect_true(all(is.finite(fit$log_marginal_likelihood)), info = info)
      pp <- vrox_posterior_predictive(fit, m_en, c(0, y), 5, NULL, 0.95, FALSE)
      expect_true(all(is.finite(pp$Rt)), info = info)
      expect_true(all(pp$Rt[, 1] <= pp$Rt[, 3]), info = info)
      fc <- vrox_forecast(fit, m_en, c(0, y), 5, 3, NULL, FALSE, FALSE, FALSE)
      expect_true(all(is.finite(fc$yqt)), info = info)
    }
  }
})

test_that("an all-zero series: particle engines follow the prior, linear Bayes says why it cannot", {
  model <- vrox_default_model()
  y <- rep(0, 25)
  for (en in names(short_engines)) {
    engine <- short_engines[[en]]
    if (!is.null(no_all_zero[[engine$method]])) {
      expect_error(fit_short(engine, y, model), no_all_zero[[engine$method]], fixed = TRUE, info = en)
      next
    }
    set.seed(5)
    fit <- fit_short(engine, y, model)
    psi <- if (!is.null(fit$psi)) fit$psi else fit$psi_stored
    expect_true(all(is.finite(psi)), info = en)
    if (!is.null(fit$log_marginal_likelihood))
      expect_true(all(is.finite(fit$log_marginal_likelihood)), info = en)
    m_en <- if (is.null(engine$model)) model else engine$model(model)
    pp <- vrox_posterior_predictive(fit, m_en, c(0, y), 5, NULL, 0.95, FALSE)
    expect_true(all(is.finite(pp$Rt)), info = en)
  }
})

test_that("the lag-window gradient pads a short series with the zero-count fill", {
  Ft <- probe("probe_trans_Ft")
  lag <- list(name = "lognorm", par1 = 1, par2 = 0.5, nL = 6)
  phi <- dlognorm0(6, 1, 0.5)[, 1]
  theta <- c(0.1, -0.2, 0.3, 0.4, 0.0, 0.2); dh <- 1 / (1 + exp(-theta))
  fill <- 0.01 / 6
  y_short <- c(2, 0, 5)          # three counts, six lags
  # t = 2 < nL: window y[0..5] reversed; y[3..5] do not exist and take the fill
  expect_equal(Ft("sliding", "softplus", lag, 2, theta, y_short, 0, FALSE)[, 1],
               c(fill, fill, fill, 5, fill, 2) * dh * phi)
  # the same as a series whose missing counts are zeros
  expect_equal(Ft("sliding", "softplus", lag, 2, theta, y_short, 0, FALSE),
               Ft("sliding", "softplus", lag, 2, theta, c(y_short, 0, 0, 0), 0, FALSE))
  # a series of at least nL counts is untouched
  y_long <- c(2, 0, 5, 3, 9, 4, 7, 1)
  expect_equal(Ft("sliding", "softplus", lag, 7, theta, y_long, 0, FALSE)[, 1],
               c(7, 4, 9, 3, 5, fill) * dh * phi)
  expect_error(Ft("sliding", "softplus", lag, 4, theta, y_short, 0, FALSE), "Col::subvec()", fixed = TRUE)
})

test_that("a 12-day series from the default model: ffbs gives a finite band, wide where data are few", {
  model <- vrox_default_model(); model$zero$inflated <- FALSE
  set.seed(2024)
  sim <- vrox_simulate(model, 12, 10, NULL)
  y <- sim$y[-1]
  set.seed(1)
  fit <- fit_short(short_engines$ffbs_smooth, y, model)
  pp <- vrox_posterior_predictive(fit, model, c(0, y), 10, NULL, 0.95, FALSE)
  width <- pp$Rt[, 3] - pp$Rt[, 1]
  expect_true(all(is.finite(pp$Rt)))
  # the 12-day band is wider than the band of the same process seen for 120 days
  set.seed(2024)
  long <- vrox_simulate(model, 120, 10, NULL)
  set.seed(1)
  fit_l <- fit_short(short_engines$ffbs_smooth, long$y[-1], model)
  pp_l <- vrox_posterior_predictive(fit_l, model, long$y, 10, NULL, 0.95, FALSE)
  expect_gt(median(width[-1]), median((pp_l$Rt[, 3] - pp_l$Rt[, 1])[-1]))
})

test_that("time 0 alone follows each engine's own rule", {
  model <- vrox_default_model()
  fit <- vrox_infer(model, 4, "ffbs", list(num_particle = 10, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_equal(fit$log_marginal_likelihood, 0)
  expect_equal(dim(fit$psi_stored), c(1, 10))
  expect_error(vrox_infer(model, 4, "lba", vrox_default_algo_settings("lba"), NULL, FALSE),
               "the series needs at least two values", fixed = TRUE)
  # the two-filter smoother skips both passes; mcs makes no step
  fit <- vrox_infer(model, 4, "tfs", list(num_particle = 10, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_equal(fit$log_marginal_likelihood, 0)
  expect_equal(fit$psi, fit$psi_filter); expect_equal(fit$psi_backward, fit$psi_filter)
  expect_equal(dim(fit$psi_stored), c(1, 10))
  fit <- vrox_infer(model, 4, "mcs", list(num_particle = 10, num_backward = 3), NULL, FALSE)$fit
  expect_equal(fit$log_marginal_likelihood, 0)
  expect_equal(dim(fit$psi), c(1, 3)); expect_equal(dim(fit$psi_stored), c(1, 10))
  # particle learning skips both smoothing passes
  fit <- vrox_infer(model, 4, "pl", list(num_particle = 10, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_equal(fit$log_marginal_likelihood, 0)
  expect_equal(fit$psi, fit$psi_filter); expect_equal(fit$psi_backward, fit$psi_filter)
  expect_equal(dim(fit$psi_stored), c(1, 10))
  expect_error(vrox_infer(model, 4, "mcmc", list(), NULL, FALSE),
               "MCMC::Disturbance: the series needs at least 2 values (time 0 included).", fixed = TRUE)
})
