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
  expect_equal(ncol(rf$psi_stored), vrox:::fast_paths)
  lib <- vrox_forecast(rf, fit$model, d$y[1:70], 2000 / vrox:::fast_paths, 5, y, FALSE, TRUE, FALSE)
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

# A plain renewal projection, path by path and lag by lag over the whole
# series of infectors and cohorts, with the draws in the same order (per day:
# the paths' normal steps, then their counts).
ref_renewal <- function(R0, W, rho, phi, x, h, scale, gain, damp = c(1, 1)) {
  g <- vrox:::gain_fun(gain); gi <- vrox:::gain_inverse(gain)
  m <- length(R0); L <- length(phi); T <- NROW(x)
  X <- matrix(x, T, m)                               # the infectors of every path
  dmp <- function(r) ifelse(r > 1, r^damp[1], r^damp[2])
  old <- R0                                          # the cohorts of days up to T - 1
  coh <- matrix(NA_real_, h, m)                      # the cohorts of days T, T + 1, ...
  fut <- matrix(0, h, m)
  for (k in seq_len(h)) {
    if (any(damp != 1)) { old <- dmp(old); if (k > 1) coh[1:(k - 1), ] <- dmp(coh[1:(k - 1), , drop = FALSE]) }
    prev <- if (k == 1) old else coh[k - 1, ]
    coh[k, ] <- pmax(g(gi(prev) + stats::rnorm(m, 0, sqrt(W))), 0)
    if (any(damp != 1)) coh[k, ] <- dmp(coh[k, ])
    mu <- numeric(m)
    for (j in seq_len(m)) for (l in seq_len(L)) {
      d <- T + k - l                                 # the infecting day
      if (d < 1) next
      xd <- if (d <= T) X[d, j] else fut[d - T, j] / scale[d - T]   # the cases behind a drawn count
      rd <- if (d <= T - 1) old[j] else coh[d - T + 1, j]
      mu[j] <- mu[j] + phi[l] * xd * rd
    }
    fut[k, ] <- stats::rnbinom(m, size = rho, mu = scale[k] * mu)
  }
  fut
}

test_that("the renewal projection moves each new cohort by the fitted random walk and feeds its counts back", {
  phi <- c(0.1, 0.4, 0.3, 0.2)
  R0 <- c(0.6, 1, 1.4, 2, 0.9)
  W <- c(0.01, 0.05, 0.1, 0.2, 0)
  rho <- c(5, 10, 50, 3, 20)
  x <- c(20, 35, 50)                                 # fewer past days than lags
  sc <- c(1, 1.2, 0.8, 1, 1, 1.1)                    # six days: past the last lag
  for (damp in list(c(1, 1), c(0.7, 0.9))) {
    set.seed(4)
    got <- vrox:::renewal_draws(R0, W, rho, phi, x, 6, sc, "softplus", FALSE, damp)
    set.seed(4)
    expect_equal(got, ref_renewal(R0, W, rho, phi, x, 6, sc, "softplus", damp), info = paste(damp, collapse = " "))
  }
  # the nowcast entry: per-path infectors, here all the same, give the same draws
  set.seed(4); a <- vrox:::renewal_draws(R0, W, rho, phi, x, 6, sc, "softplus", FALSE)
  set.seed(4); b <- vrox:::renewal_draws(R0, W, rho, phi, matrix(x, 3, 5), 6, sc, "softplus", FALSE)
  expect_equal(a, b)
  # and different per-path infectors are each path's own
  X <- matrix(x, 3, 5); X[3, 2] <- 500; X[1, 4] <- 0
  set.seed(4); b <- vrox:::renewal_draws(R0, W, rho, phi, X, 6, sc, "softplus", FALSE)
  set.seed(4); expect_equal(b, ref_renewal(R0, W, rho, phi, X, 6, sc, "softplus"))
})

test_that("the core member follows the fit's growth or decline; the damped member returns Rt towards 1", {
  d <- front_sim(60)
  f <- estimate_rt(d$data, d$si, day_of_week = FALSE, scores = FALSE)
  one <- function(m, damping = 0.7) forecast_opts(members = m, weights = stats::setNames(1, m), damping = damping)
  w <- vrox:::lag_weights_of(d$si, f$model)
  lam <- sum(w * d$y[61 - seq_along(w)])
  # undamped, day 1's expected count is R_T Lambda_{T+1} path by path (the
  # random-walk step is mean-preserving to first order)
  set.seed(8)
  fc <- predict(f, horizon = 1, ndraws = 20000, opts = one("renewal"))
  expect_equal(mean(fc$draws), mean(f$posterior$R_last) * lam, tolerance = 0.1)
  # fully damped, Rt is 1 from the first forecast day
  fc0 <- predict(f, horizon = 1, ndraws = 20000, opts = one("damped", 0))
  expect_equal(mean(fc0$draws), lam, tolerance = 0.05)
  # a growing series (Rt about 1.57 at the end): the renewal projection grows
  # on, the damped one levels off within days
  g <- estimate_rt(data.frame(date = 1:40, cases = round(5 * exp(0.08 * (1:40)))), d$si, day_of_week = FALSE,
                   scores = FALSE)
  set.seed(9)
  up <- predict(g, horizon = 14, opts = one("renewal"))$forecast$median
  dm <- predict(g, horizon = 14, opts = one("damped"))$forecast$median
  expect_true(up[14] > 2 * up[1] && abs(dm[14] / dm[1] - 1) < 0.1)
  # a falling series keeps falling under both, more slowly when damped
  g <- estimate_rt(data.frame(date = 1:40, cases = round(200 * exp(-0.08 * (1:40)))), d$si, day_of_week = FALSE,
                   scores = FALSE)
  set.seed(9)
  up <- predict(g, horizon = 14, opts = one("renewal"))$forecast$median
  dm <- predict(g, horizon = 14, opts = one("damped"))$forecast$median
  expect_true(up[14] <= 0.5 * up[1] && dm[14] < dm[1] && dm[14] >= up[14])
})

test_that("the pool's CRPS is scored exactly and minimised over the simplex", {
  # E|X_i - X_j| for every pair of members, ties included, against all
  # pairs, at two origins with their own days
  set.seed(2)
  D <- list(matrix(rpois(40, 3), 4), matrix(rpois(40, 9), 4), matrix(rep(5, 40), 4))
  D2 <- lapply(D, function(d) d[4:1, ] * 2)
  B <- vrox:::pair_abs_diff(list(D, D2), list(c(1, 3, 4), 2))
  ref <- function(D, days) Reduce(`+`, lapply(days, function(k)
    outer(1:3, 1:3, Vectorize(function(i, j) mean(abs(outer(D[[i]][k, ], D[[j]][k, ], "-")))))))
  expect_equal(B, list(ref(D, c(1, 3, 4)), ref(D2, 2)))
  # two members off by -5 and +5 at every origin: the even pool halves their
  # CRPS, which a score linear in the weights would never choose; a third
  # member far off gets nothing
  y <- 50
  mk <- function(shift) list(matrix(y + shift + rep(c(-0.5, 0.5), 50), 1))
  org <- lapply(1:6, function(i) c(mk(-5), mk(5), mk(40)))
  A <- sapply(org, function(Ds) vapply(Ds, function(d) mean(abs(d - y)), 0))
  Bs <- vrox:::pair_abs_diff(org, as.list(rep(1, 6)))
  for (nb in c(0, 50)) {
    set.seed(1)
    w <- vrox:::bagged_weights(A, Bs, forecast_opts(stack_bootstrap = nb))
    expect_equal(w, c(0.5, 0.5, 0), tolerance = 1e-8, info = nb)
  }
  # a member that wins at one origin only gets part of the weight when the
  # origins are reweighted, all of it when they are not
  A2 <- cbind(c(1, 2), c(1, 2), c(1, 2), c(10, 2))
  Bs2 <- rep(list(matrix(0, 2, 2)), 4)
  expect_equal(vrox:::bagged_weights(A2, Bs2, forecast_opts(stack_bootstrap = 0)), c(0, 1))
  set.seed(3)
  w <- vrox:::bagged_weights(A2, Bs2, forecast_opts(stack_bootstrap = 200))
  expect_true(w[2] > 0.5 && w[2] < 0.95)
})

test_that("weights are earned at past origins from the counts up to each origin only", {
  d <- front_sim(80)
  f <- estimate_rt(d$data, d$si, day_of_week = FALSE, scores = FALSE)
  ctx <- vrox:::forecast_context(f, 14)
  # the linear Bayes filter's state at a time, asked for by "filter_days", is
  # that of a run on the series cut there
  y <- f$fitted_counts
  alg <- list(mode_update = TRUE, do_smoothing = FALSE)
  full <- vrox_infer(f$model, y, "lba", c(alg, list(filter_days = c(20, 40))), NULL, FALSE)$fit
  cut <- vrox_infer(f$model, y[1:41], "lba", c(alg, list(filter_days = 40)), NULL, FALSE)$fit
  expect_equal(dim(full$filter_cov), c(nrow(full$filter_mean), nrow(full$filter_mean), 2L))
  expect_equal(full$filter_mean[, 2], cut$filter_mean[, 1])
  expect_equal(full$filter_cov[, , 2], cut$filter_cov[, , 1])
  for (bad in list(length(y), -1, 2.5, NA_real_, "a"))
    expect_error(vrox_infer(f$model, y, "lba", c(alg, list(filter_days = bad)), NULL, FALSE), "filter_days",
                 info = format(bad))
  # the Rt of a past origin does not change with the counts after it
  ctx2 <- ctx
  ctx2$fitted[60:length(ctx2$fitted)] <- 5 * ctx2$fitted[60:length(ctx2$fitted)]
  o <- f$fit_start + 50L
  set.seed(5); r1 <- vrox:::origin_rt(ctx, c(o - 7L, o), 200)
  set.seed(5); r2 <- vrox:::origin_rt(ctx2, c(o - 7L, o), 200)
  expect_equal(r1, r2)
  # and it is the last-day Rt of a linear Bayes fit of the series cut at o
  cut <- estimate_rt(d$data[seq_len(o), ], d$si, day_of_week = FALSE, scores = FALSE, learn_scales = FALSE,
                     model = list(param = list(obs = f$model$param$obs, err = f$model$param$err)))
  expect_equal(mean(r1[[2]]), mean(cut$posterior$R_last), tolerance = 0.05)
  expect_equal(stats::sd(r1[[2]]), stats::sd(cut$posterior$R_last), tolerance = 0.2)
  # nor the members' draws there
  ctx2$cases[(o + 1):length(ctx2$cases)] <- 0
  mb <- c("renewal", "damped", "persistence", "smoothed")
  set.seed(5); m1 <- vrox:::origin_draws(ctx, c(o - 7L, o), 14, mb, r1, forecast_opts())
  set.seed(5); m2 <- vrox:::origin_draws(ctx2, c(o - 7L, o), 14, mb, r1, forecast_opts())
  expect_equal(m1, m2)
  # the default forecast: weights over the members that sum to 1, each a
  # block of whole paths, and what earned them in summary()
  set.seed(3)
  fc <- predict(f, horizon = 4, ndraws = 1000)
  st <- fc$stacking
  expect_equal(names(fc$weights), c("renewal", "damped", "persistence", "smoothed"))
  expect_equal(sum(fc$weights), 1)
  n <- nrow(st$origins)
  expect_equal(as.numeric(fc$weights), as.numeric((n * st$stacked + 4 * st$prior) / (n + 4)))
  expect_equal(as.vector(table(factor(fc$member, names(fc$weights)))), round(1000 * as.numeric(fc$weights)), tolerance = 1)
  expect_true(all(st$origins$origin < nrow(f$rt)))
  s <- summary(fc)
  expect_equal(s$members$weight, as.numeric(fc$weights))
  expect_output(print(s), "Weights earned at")
  expect_output(print(fc), "weights earned at")
  # a series too short for any origin takes the prior
  short <- estimate_rt(d$data[1:25, ], d$si, day_of_week = FALSE, scores = FALSE)
  fs <- predict(short, horizon = 3, ndraws = 100)
  expect_null(fs$stacking)
  expect_equal(fs$weights, forecast_opts()$stack_prior)
})

test_that("a renewal outbreak whose Rt holds above or below 1 is forecast to keep growing or declining", {
  # simulated by a plain renewal process (not the package's simulator)
  w <- diff(stats::pgamma(0:20, shape = 4, rate = 1)); w <- w / sum(w)
  sim <- function(R, seed, y0) {
    set.seed(seed)
    y <- c(y0, numeric(89))
    for (t in 2:90) { s <- seq_len(min(t - 1, 20)); y[t] <- stats::rnbinom(1, size = 50, mu = R * sum(w[s] * y[t - s])) }
    y
  }
  si <- serial_interval(4, 2)
  for (cs in list(list(R = 1.35, y0 = 300, up = TRUE), list(R = 0.8, y0 = 30000, up = FALSE))) {
    y <- sim(cs$R, 6, cs$y0)
    f <- estimate_rt(data.frame(date = 1:75, cases = y[1:75]), si, day_of_week = FALSE, scores = FALSE)
    set.seed(6)
    fc <- predict(f, horizon = 14, ndraws = 1000, observed = y[76:89])
    ratio <- fc$forecast$median[14] / fc$forecast$median[1]
    if (cs$up) expect_gt(ratio, 1.2) else expect_lt(ratio, 0.85)
    expect_gt(fc$weights[["renewal"]], 0.3)
    expect_gte(sum(fc$daily_scores$covered_95), 12)
  }
})

test_that("forecast_opts checks every setting and predict() reads it; the old arguments still work", {
  bad <- list(list(members = "trend"), list(members = character(0)), list(weights = c(renewal = -1)),
              list(weights = c(cohort = 1)), list(weights = "stack"), list(damping = 2), list(renewal_damping = -0.1), list(stack_origins = -1),
              list(stack_draws = 5), list(weight_step = 0.3), list(stack_prior = c(damped = NA)),
              list(smooth_alpha = c(0.1, 2)), list(max_gb = 0), list(stack_bootstrap = 1.5))
  for (b in bad) expect_error(do.call(forecast_opts, b), "forecast_opts: `", fixed = TRUE, info = names(b))
  o <- forecast_opts(members = c("renewal", "persistence"), weights = c(persistence = 3, renewal = 1))
  expect_equal(o$weights, c(renewal = 0.25, persistence = 0.75))
  expect_equal(forecast_opts(members = "renewal")$stack_prior, c(renewal = 1))
  expect_output(print(forecast_opts()), "stacked over 8 past origins")
  d <- front_sim(60)
  f <- estimate_rt(d$data, d$si, day_of_week = FALSE, scores = FALSE)
  expect_error(predict(f, 3, opts = list(damping = 0.5)), "`opts` must come from forecast_opts()", fixed = TRUE)
  set.seed(1)
  fc <- predict(f, 3, ndraws = 100, opts = o)
  expect_equal(fc$weights, o$weights)
  expect_null(fc$stacking)
  expect_equal(fc$member, rep(c("renewal", "persistence"), c(25, 75)))
  # damping and blend: a warning, then fixed weights as before
  expect_warning(fl <- predict(f, 3, ndraws = 100, damping = 0.5, blend = 0.4), "deprecated")
  expect_equal(fl$weights, c(damped = 0.6, persistence = 0.2, smoothed = 0.2))
  expect_equal(fl$opts$damping, 0.5)
  expect_warning(fl <- predict(f, 3, ndraws = 100, damping = 1, blend = 0), "deprecated")
  expect_equal(fl$weights, c(renewal = 1))
  expect_error(suppressWarnings(predict(f, 3, damping = 1.5)), "`damping` must be a number from 0 to 1", fixed = TRUE)
  expect_error(suppressWarnings(predict(f, 3, blend = -0.1)), "`blend` must be a number from 0 to 1", fixed = TRUE)
  # a last week without a single count: no persistence members
  miss <- d$data; miss$cases[54:60] <- NA
  fm <- estimate_rt(miss, d$si, day_of_week = FALSE, scores = FALSE)
  expect_equal(names(predict(fm, horizon = 2, ndraws = 10)$weights), c("renewal", "damped"))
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
