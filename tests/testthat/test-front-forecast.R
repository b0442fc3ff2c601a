test_that("predict gives dated count quantiles and scores them against what came", {
  d <- front_sim()
  fit <- estimate_rt(d$data[1:70, ], d$si, day_of_week = FALSE)
  set.seed(21)
  fc <- predict(fit, horizon = 5, observed = d$y[71:75], projection = "cohort")
  expect_s3_class(fc, "vrox_forecast")
  tab <- as.data.frame(fc)
  expect_equal(tab$date, d$data$date[71:75])
  with(tab, expect_true(all(lower_95 <= lower_50 & lower_50 <= median & median <= upper_50 & upper_50 <= upper_95)))
  expect_equal(dim(fc$draws), c(5L, 2000L))
  # count quantiles are whole numbers: the inverse of the draws' empirical distribution
  Q <- t(apply(fc$draws, 1, stats::quantile, probs = c(0.025, 0.25, 0.5, 0.75, 0.975), type = 1, names = FALSE))
  expect_equal(unname(as.matrix(tab[, c("lower_95", "lower_50", "median", "upper_50", "upper_95")])), Q)
  # the long table for scoring tools: one row per day and draw
  long <- as.data.frame(fc, draws = TRUE)
  expect_equal(nrow(long), 5L * 2000L)
  expect_equal(long$predicted[long$draw == 7], fc$draws[, 7])
  expect_equal(long$observed[long$draw == 7], y <- d$y[71:75])
  expect_equal(unique(long$horizon), 1:5)
  expect_equal(long$date[long$horizon == 3][1], d$data$date[73])
  # CRPS per day against its definition over all pairs of draws
  y <- d$y[71:75]
  ref <- vapply(1:5, function(i) { x <- fc$draws[i, ]; mean(abs(x - y[i])) - 0.5 * mean(abs(outer(x, x, "-"))) }, 0)
  expect_equal(tab$crps, ref)
  # the library's forecaster scores the same draws with the same CRPS
  set.seed(21)
  rf <- vrox:::routine_fit(fit$posterior)
  expect_equal(ncol(rf$psi_stored), 1000L)
  lib <- vrox_forecast(rf, fit$model, d$y[1:70], 2, 5, y, FALSE, TRUE, FALSE)
  expect_equal(lib$ypred_samples, fc$draws)
  expect_equal(fc$scores$crps, lib$crps)
  # interval scores and coverage from the bands
  expect_equal(tab$interval_score_95, with(tab, upper_95 - lower_95 + 40 * pmax(lower_95 - y, 0) + 40 * pmax(y - upper_95, 0)))
  expect_equal(fc$scores$covered_95, mean(y >= tab$lower_95 & y <= tab$upper_95))
  expect_equal(fc$scores$days, 5L)
  # observed given as a data frame, partly known: matched by date
  part <- d$data[c(72, 74), ]
  fp <- predict(fit, horizon = 5, observed = part)
  expect_equal(fp$observed, c(NA, y[2], NA, y[4], NA))
  expect_equal(fp$scores$days, 2L)
  expect_output(print(fc), "Scores over 5 observed days")
  # from a particle engine the draws are the particles' paths
  set.seed(2)
  pf <- suppressWarnings(estimate_rt(d$data[1:70, ], d$si, method = "ffbs", settings = list(num_particle = 100),
                                     scores = FALSE))
  fp <- predict(pf, horizon = 3, ndraws = 300)
  expect_equal(dim(fp$draws), c(3L, 300L))
})

test_that("predict refuses a bad horizon or bad observed counts", {
  d <- front_sim(40)
  fit <- estimate_rt(d$data, d$si, scores = FALSE)
  for (h in list(0, -1, 2.5, NA, "7", c(1, 2), Inf))
    expect_error(predict(fit, horizon = h), "`horizon` must be a positive whole number of days", fixed = TRUE,
                 info = format(h))
  expect_error(predict(fit, horizon = 1e6), "`horizon` must be at most 365 days", fixed = TRUE)
  expect_error(predict(fit, 300, ndraws = 1e7), "GB of draws", fixed = TRUE)
  expect_error(predict(fit, 3, observed = 1:2), "one count per forecast day (3)", fixed = TRUE)
  expect_error(predict(fit, 3, observed = c(1, -1, 2)), "non-negative whole counts", fixed = TRUE)
  expect_error(predict(fit, 3, observed = d$data[1:3, ]), "holds none of the forecast dates", fixed = TRUE)
  expect_error(predict(fit, 3, ndraws = 0), "`ndraws`", fixed = TRUE)
  g <- estimate_rt(d$y, d$si, model = list(model = list(obs_dist = "gaussian")), scores = TRUE)
  expect_null(g$scores)
  expect_error(predict(g, 3), "count observation model", fixed = TRUE)
})

test_that("the plots draw without error", {
  d <- front_sim(40)
  fit <- estimate_rt(d$data, d$si, scores = FALSE)
  fc <- predict(fit, 7)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, forecast = fc))
  expect_invisible(plot(fc))
  expect_error(plot(fit, forecast = 1), "`forecast` must come from predict()", fixed = TRUE)
})

test_that("per-sample parameters of a fit, kept on the log scale, reach the forecaster on their natural scale", {
  skip_if_not("pl" %in% vrox_methods())
  d <- front_sim(40)
  set.seed(6)
  f <- suppressWarnings(estimate_rt(d$data, d$si, method = "pl", settings = list(num_particle = 100, rho = list(infer = TRUE)),
                                    scores = FALSE, learn_scales = FALSE, keep_fit = TRUE, day_of_week = FALSE))
  raw <- f$fit[[1]]
  expect_true("rho" %in% raw$log_scale)
  expect_equal(f$posterior$rho, exp(as.numeric(raw$rho))[seq_along(f$posterior$rho)])
  set.seed(7)
  fc <- predict(f, horizon = 3, ndraws = 100, projection = "cohort")
  set.seed(7)
  # (particle learning keeps each day's samples apart; the front door sorts
  # them into comonotone paths)
  raw$psi_stored <- f$posterior$psi
  lib <- vrox_forecast(raw, f$model, d$y, 1, 3, NULL, FALSE, TRUE, FALSE)
  expect_equal(fc$draws, lib$ypred_samples)
})

test_that("the default forecast starts from each path's last-day Rt and damps growth more than decline", {
  d <- front_sim(60)
  f <- estimate_rt(d$data, d$si, day_of_week = FALSE, scores = FALSE)
  w <- vrox:::lag_weights_of(d$si, f$model)
  lam <- sum(w * d$y[61 - seq_along(w)])
  # undamped, day 1's expected count is R_T Lambda_{T+1} path by path (the
  # random-walk step is mean-preserving to first order)
  set.seed(8)
  fc <- predict(f, horizon = 1, ndraws = 20000, damping = 1, blend = 0)
  expect_equal(mean(fc$draws), mean(f$posterior$R_last) * lam, tolerance = 0.1)
  # fully damped, Rt is 1 from the first forecast day
  fc0 <- predict(f, horizon = 1, ndraws = 20000, damping = 0, blend = 0)
  expect_equal(mean(fc0$draws), lam, tolerance = 0.05)
  # a growing series (Rt about 1.57 at the end): undamped, the growth goes on;
  # damped, it stops within days and the level holds
  g <- estimate_rt(data.frame(date = 1:40, cases = round(5 * exp(0.08 * (1:40)))), d$si, day_of_week = FALSE,
                   scores = FALSE)
  set.seed(9)
  up <- predict(g, horizon = 14, damping = 1, blend = 0)$forecast$median
  dm <- predict(g, horizon = 14, blend = 0)$forecast$median
  expect_true(up[14] > 2 * up[1] && abs(dm[14] / dm[1] - 1) < 0.1)
  # a falling series keeps falling, if more slowly than undamped: a decline is
  # damped more weakly than growth, not pulled back to Rt = 1 within days
  # (damped alike, the median stays at 8 from day 2 on)
  g <- estimate_rt(data.frame(date = 1:40, cases = round(200 * exp(-0.08 * (1:40)))), d$si, day_of_week = FALSE,
                   scores = FALSE)
  set.seed(9)
  up <- predict(g, horizon = 14, damping = 1, blend = 0)$forecast$median
  set.seed(9)
  dm <- predict(g, horizon = 14, blend = 0)$forecast$median
  expect_true(dm[14] <= 0.75 * dm[1] && dm[14] >= up[14])
  expect_error(predict(f, 3, damping = 1.5), "`damping` must be a number from 0 to 1", fixed = TRUE)
})

test_that("the instantaneous Rt takes the share of a cohort's random-walk step that its lag weights pass on", {
  # one lag: Rt is the one cohort's reproduction number and takes every step;
  # four equal lags: day 1 moves a quarter of the cohorts (variance 4 / 16),
  # and from day 4 every cohort in the window has moved
  expect_equal(vrox:::rt_step_shares(1, 3), c(1, 1, 1))
  expect_equal(vrox:::rt_step_shares(rep(1, 4), 6), c(0.25, 0.625, 0.875, 1, 1, 1))
  expect_equal(vrox:::rt_step_shares(c(0.2, 0.2, 0.2, 0.2), 2), c(0.25, 0.625))
})

test_that("the default pools the renewal projection with persistence around the last week's mean", {
  d <- front_sim(60)
  f <- estimate_rt(d$data, d$si, day_of_week = FALSE, scores = FALSE)
  set.seed(3)
  fc <- predict(f, horizon = 4, ndraws = 1000)
  expect_equal(dim(fc$draws), c(4L, 1000L))
  expect_equal(fc$blend, 0.7)
  # the draws are the renewal projection's, then persistence's: the same
  # seed with blend = 0 gives the first 300, and persistence the rest, half
  # at the last week's mean and half at the smoothed level
  set.seed(3)
  ren <- predict(f, horizon = 4, ndraws = 300, blend = 0)
  expect_equal(fc$draws[, 1:300], ren$draws)
  expect_equal(fc$draws[, 301:650], vrox:::persistence_draws(d$data$cases, 4, 350))
  expect_equal(fc$draws[, 651:1000], vrox:::persistence_draws(d$data$cases, 4, 350, level = "smoothed"))
  # persistence alone, and a last week without a single count (no persistence)
  expect_equal(predict(f, horizon = 2, ndraws = 10, blend = 1)$forecast$median > 0, c(TRUE, TRUE))
  miss <- d$data; miss$cases[54:60] <- NA
  fm <- estimate_rt(miss, d$si, day_of_week = FALSE, scores = FALSE)
  expect_equal(predict(fm, horizon = 2, ndraws = 10)$blend, 0)
  expect_error(predict(f, 3, blend = -0.1), "`blend` must be a number from 0 to 1", fixed = TRUE)
})

test_that("persistence takes its noise from the counts around their weekly mean, its trend and drift from the weeks", {
  set.seed(21)
  per <- vrox:::persistence_draws
  v_of <- function(D) apply(D, 1L, stats::var)
  # flat counts with negative binomial noise (size 5): the noise is recovered,
  # the level barely drifts, and the mean stays at the last week's
  flat <- stats::rnbinom(56, size = 5, mu = 40)
  flat[43:49] <- rev(flat[50:56])            # two weeks alike: no trend
  D <- per(flat, 14, 40000)
  m7 <- mean(tail(flat, 7))
  expect_equal(rowMeans(D)[c(1, 14)], c(m7, m7), tolerance = 0.05)
  expect_equal(v_of(D)[1], m7 + m7^2 / 5, tolerance = 0.35)
  # steady growth with Poisson noise: the trend is not taken for noise (the
  # four weeks' variance is many times the day-to-day one), but the level's
  # spread grows with the horizon as fast as the weeks moved
  grow <- stats::rpois(56, 50 * exp(0.04 * seq_len(56)))
  D <- per(grow, 14, 40000)
  m7 <- mean(tail(grow, 7)); y28 <- tail(grow, 28)
  expect_lt(v_of(D)[1], 0.75 * (m7 + m7^2 * (stats::var(y28) - mean(y28)) / mean(y28)^2))
  expect_gt(v_of(D)[14], 2 * v_of(D)[1])
  # the growth continues, damped: above the last week's mean and rising, but
  # by about four days' growth (0.04 a day) at most, not two weeks'
  mu <- rowMeans(D)
  expect_gt(mu[1], m7 * exp(0.04 * 2))
  expect_gt(mu[7], mu[1])
  expect_lt(mu[14], m7 * exp(0.04 * 6))
  # and a decline the same way down, but damped more weakly: in the second
  # week the rise has all but stopped while the decline goes on; a rise from
  # 2 cases a week to 6 is mostly noise, and its trend is shrunk (unshrunk,
  # day 7 would be 1.32 times the last week's mean)
  fall <- rev(grow)
  mf <- rowMeans(per(fall, 14, 40000))
  expect_lt(mf[7], mean(tail(fall, 7)) * exp(-0.04))
  expect_lt(mu[14], 1.03 * mu[7])
  expect_lt(mf[14], 0.97 * mf[7])
  few <- c(rep(0, 42), 1, 0, 0, 1, 0, 0, 0, 2, 0, 1, 0, 2, 1, 0)
  expect_lt(mean(per(few, 7, 40000)[7, ]), mean(tail(few, 7)) * 1.2)
  # the drift is heavy-tailed but keeps the mean: after weeks of large jumps
  # (a flat last fortnight, so no trend), the log level has the excess
  # kurtosis of a Laplace variable (3, where a normal drift has 0), and the
  # mean stays at the last week's
  jumpy <- rep(c(1000, 1000, 10000, 10000, 3000, 3000), each = 7)
  D <- per(jumpy, 7, 100000)
  lv <- log1p(D[1, ])
  expect_gt(mean((lv - mean(lv))^4) / mean((lv - mean(lv))^2)^2 - 3, 1.5)
  expect_equal(mean(D), 3000, tolerance = 0.05)
  # weekday factors scale each forecast day; missing days are left out
  gap <- c(flat[1:50], NA, flat[52:56])
  D <- per(gap, 2, 40000, scale_past = rep(1, 56), scale_future = c(2, 0.5))
  expect_equal(rowMeans(D) / rowMeans(per(gap, 2, 40000)), c(2, 0.5), tolerance = 0.05)
  expect_equal(rowMeans(D) / mean(flat[c(50, 52:56)]), c(2, 0.5), tolerance = 0.1)
  # nothing to stand on: zeros, or too short for a centred mean
  expect_true(all(per(rep(0, 30), 3, 10) == 0))
  expect_equal(dim(per(c(4, NA, 6), 3, 10)), c(3L, 10L))
})

test_that("the smoothed level is the last day's, with a trend and weights learned from the series", {
  set.seed(5)
  sl <- vrox:::smoothed_level_trend
  # steady growth (0.04 a day), decline (0.05) and flat counts: the level is
  # the last day's (the last week's mean lags three days behind, 11% low in
  # the growth), the rate has the right sign and, in steady growth, size; on
  # flat counts the weights average over many days
  grow <- stats::rpois(56, 200 * exp(0.04 * seq_len(56)))
  cases <- list(list(grow, 200 * exp(0.04 * 56), c(0.02, 0.06)),
                list(stats::rpois(56, 5000 * exp(-0.05 * seq_len(56))), 5000 * exp(-0.05 * 56), c(-0.1, -0.005)),
                list(stats::rpois(56, 200), 200, c(-0.01, 0.01)))
  for (cs in cases) {
    s <- sl(cs[[1]])
    expect_equal(s$level, cs[[2]], tolerance = 0.15)
    expect_true(s$rate > cs[[3]][1] && s$rate < cs[[3]][2])
  }
  expect_lte(s$alpha, 0.2)
  expect_gt(sl(grow)$level, 1.05 * mean(utils::tail(grow, 7)))
  # missing days are skipped; fewer than two weeks observed: no level, and
  # persistence falls back on the last week's mean
  gap <- grow
  gap[c(10:20, 55)] <- NA
  expect_equal(sl(gap)$level, 200 * exp(0.04 * 56), tolerance = 0.15)
  short <- c(rep(NA, 50), 11:20)
  expect_null(sl(short))
  set.seed(1); a <- vrox:::persistence_draws(short, 3, 50, level = "smoothed")
  set.seed(1); b <- vrox:::persistence_draws(short, 3, 50)
  expect_equal(a, b)
})
