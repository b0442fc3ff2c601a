# Forecasts of the coming days from a fit, with scores against the counts that
# really came.
#
# The default ("instantaneous") projection starts every path from its own
# instantaneous Rt of the last day, with every cohort still infectious given
# that Rt, and moves it over the horizon as a damped random walk whose
# damping is stronger above 1 than below: each day the state takes the fitted
# random walk's step, then log Rt is shrunk towards 0,
#
#   R' = h(psi_{T+h-1} + e_h),   e_h ~ N(0, W v_h),
#   R_{T+h} = R'^phi where R' > 1, R'^(phi^(1/3)) otherwise,
#   psi_{T+h} = h^{-1}(R_{T+h}),
#
# with h the gain, W the path's learned random-walk variance, v_h the share
# of it that reaches the instantaneous Rt on day h (below) and phi the
# damping. With phi = 1 this is the fitted random walk itself, with phi = 0
# Rt is 1 from the first day. With phi < 1 departures from 1 fade over the
# horizon and the spread grows but stays bounded (log Rt is a stationary
# autoregression on either side of 0). Why damp: the Rt of the last serial
# interval rests on few offspring, and on real outbreaks growth rarely
# persists: it stalls through depletion, behaviour and control, so a growth
# held for two weeks overshoots. Why damp decline more weakly (with the
# default 0.7, a half-life of about 6 days against 2): a decline under
# control persists for weeks, and returning Rt to 1 within days sends the
# projection back up towards the infectiousness of a serial interval ago,
# which with a long serial interval is the level of weeks before, not of
# now; yet not undamped, since a learned W that is large (Rt wiggling with
# noisy reports) would then spread the paths below 1 without bound. On
# rolling-origin forecasts of the bundled outbreaks and of independently
# simulated renewal series, damping cut the CRPS of the undamped projection
# by a third on the real series, and the weaker damping of declines cut the
# projection's CRPS by a further 2-4% at 1-7 days and 5-12% at 8-14 days,
# with coverage at its nominal level.
#
# Why v_h: the random walk moves each cohort's reproduction number, and the
# instantaneous Rt is the infectiousness-weighted mean of the reproduction
# numbers of the cohorts of the last serial interval, so it moves more
# slowly than any one of them. With lag weights w_l and their distribution
# function F, and for steady incidence, the change of the instantaneous Rt
# over k days is sum_s e_s (F(T - s + k) - F(T - s)), e_s the cohorts'
# steps, so its variance is W V(k) with V(k) = sum_u (F(u + k) - F(u))^2:
# V(1) = sum_l w_l^2 (0.04 for a serial interval of 20 days with sd 7,
# 0.24 for 2.6 days with sd 1.5), V(k) growing to k - const once k passes
# the serial interval. Day h's step takes v_h = V(h) - V(h - 1). Taking
# the cohort's full W each day spread the paths too fast, most where a
# large W (lumpy reports) meets a long serial interval; with v_h the
# projection's CRPS fell by 1-2% on the bundled outbreaks and on simulated
# renewal series. Counts are then drawn by the renewal
# equation with the path's negative binomial size, and the weekday reporting
# factors continue.
#
# The instantaneous projection is then pooled with a persistence forecast
# (`blend`, by default 70% of the draws; a local level with a damped trend,
# see persistence_draws(), half of it at the last week's mean and half at
# the exponentially smoothed level). Why pool:
# the renewal projection and persistence fail at different times (the
# renewal equation at turning points it cannot foresee, persistence in
# sustained growth or decline), and a CRPS is convex in the forecast
# distribution, so the pool scores at most the mean of the two and usually
# better. Why this share: on rolling-origin forecasts of the bundled
# outbreaks the damped projection alone scored about as well as persistence
# (a little worse at 1-7 days, better at 8-14), and on independently
# simulated renewal series (two panels, the second held out) better; pools
# with 20% to 60% of renewal draws all scored within 1% of each other, and
# 30% is the share chosen before declines were damped more weakly.
#
# "cohort" gives the library's own forecaster: each cohort keeps its own
# reproduction number from the fit, and psi moves as the undamped random walk.

predict.vrox_rt <- function(object, horizon = 7, observed = NULL, ndraws = 2000,
                            projection = c("instantaneous", "cohort"), damping = 0.7, blend = 0.7, ...) {
  fun <- "predict"
  projection <- match.arg(projection)
  h <- check_count(horizon, fun, "horizon", " of days")
  if (h > 365L) abort(fun, "`horizon` must be at most 365 days, got ", h, ".")
  nd <- check_count(ndraws, fun, "ndraws", " of forecast draws")
  if (!is.numeric(damping) || length(damping) != 1L || is.na(damping) || damping < 0 || damping > 1)
    abort(fun, "`damping` must be a number from 0 to 1 (1: the undamped random walk), got ", show_value(damping), ".")
  if (!is.numeric(blend) || length(blend) != 1L || is.na(blend) || blend < 0 || blend > 1)
    abort(fun, "`blend` must be a number from 0 to 1 (the share of the persistence forecast; 0: none), got ",
          show_value(blend), ".")
  # A fit by date of infection forecasts the counts by their own dates (R/nowcast_forecast.R).
  if (!is.null(object$delay_state)) return(predict_delayed(object, h, observed, nd, projection, damping, blend, fun))
  obs <- model_keyword(object$model, "obs_dist", "nbinom", fun)
  if (!obs %in% count_families)
    abort(fun, "forecasts need a count observation model (\"nbinom\", \"nbinomp\" or \"poisson\"), not \"", obs, "\".")
  r <- object$rt
  n <- nrow(r)
  last <- r$date[nrow(r)]
  dates <- last + seq_len(h)
  y_obs <- read_observed(observed, h, dates, object, fun)

  post <- object$posterior
  if (is.null(post)) abort(fun, "the fit holds no posterior of Rt: the series has no day after its first case to fit.")
  y_fit <- object$fitted_counts
  rf <- routine_fit(post)
  share <- 0
  wd_all <- if (!is.null(object$weekday_effects)) weekday_index(c(r$date[object$fit_start:n], dates), object$has_dates)
  if (projection == "instantaneous" && !is.null(post$R_last) && renewal_projectable(object$model)) {
    # The draws, the lagged infectors of every draw and the sorted copy the
    # quantiles take, with room for the temporaries of one day's step.
    L <- length(lag_weights_of(object$serial_interval, object$model))
    check_forecast_size(8 * (3 * h + L + 8) * nd, fun)
    scale <- if (is.null(wd_all)) rep(1, h) else exp(object$weekday_effects[utils::tail(wd_all, h) + 1L])
    # The persistence share needs counts in the last week to stand on.
    np <- if (any(!is.na(utils::tail(object$data$cases, 7L)))) min(nd, round(nd * blend)) else 0L
    D <- if (np < nd) damped_projection(object, rf, post$R_last, h, nd - np, damping, scale) else matrix(0, h, 0L)
    if (np > 0L) {
      sp <- if (is.null(object$weekday_effects)) NULL
            else exp(object$weekday_effects[weekday_index(r$date, object$has_dates) + 1L])
      sf <- if (is.null(wd_all)) NULL else scale
      # Half from the last week's mean, half from the smoothed level.
      ns <- np %/% 2L
      D <- cbind(D, persistence_draws(object$data$cases, h, np - ns, sp, sf))
      if (ns > 0L) D <- cbind(D, persistence_draws(object$data$cases, h, ns, sp, sf, level = "smoothed"))
    }
    share <- np / nd
  } else {
    if (projection == "instantaneous" && !is.null(post$R_last)) {
      # Each path starts from its own instantaneous Rt of the last day: every
      # cohort still infectious gets that reproduction number, and Rt then
      # moves as the random walk with the path's W.
      nl <- min(length(lag_weights_of(object$serial_interval, object$model)), nrow(rf$psi_stored))
      rows <- nrow(rf$psi_stored) - seq_len(nl) + 1L
      rf$psi_stored[rows, ] <- rep(gain_inverse(object$gain)(post$R_last), each = nl)
    }
    if (ncol(rf$psi_stored) > nd) {
      # Fewer draws asked for than there are paths: an evenly spaced subset.
      keep <- unique(round(seq(1, ncol(rf$psi_stored), length.out = nd)))
      rf <- list(psi_stored = rf$psi_stored[, keep, drop = FALSE], W = rf$W[keep], rho = rf$rho[keep])
    }
    nrep <- max(1L, as.integer(ceiling(nd / ncol(rf$psi_stored))))
    # The forecaster keeps draws, means and variances for every day, past ones
    # included, and every path.
    check_forecast_size(24 * (length(y_fit) + h) * nrep * ncol(rf$psi_stored), fun)
    mod <- object$model
    # The reporting factors continue over the forecast days.
    if (!is.null(wd_all)) mod$obs_scale <- exp(object$weekday_effects[wd_all + 1L])
    D <- vrox_forecast(rf, mod, y_fit, nrep, h, NULL, FALSE, TRUE, FALSE)$ypred_samples
  }
  Q <- count_quantiles(D, rt_probs)
  tab <- data.frame(date = dates, median = Q[, 3], lower_50 = Q[, 2], upper_50 = Q[, 4],
                    lower_95 = Q[, 1], upper_95 = Q[, 5], mean = rowMeans(D))
  out <- list(forecast = tab, draws = D, observed = y_obs, scores = NULL, daily_scores = NULL,
              history = utils::tail(r[, c("date", "cases")], max(28L, 3L * h)), horizon = h,
              method = object$method, has_dates = object$has_dates, projection = projection,
              damping = if (projection == "instantaneous") damping else 1,
              blend = share)
  if (!is.null(y_obs)) {
    daily <- forecast_scores(D, Q, y_obs)
    out$daily_scores <- daily
    ok <- !is.na(y_obs)
    out$scores <- c(list(days = sum(ok)), lapply(daily[ok, , drop = FALSE], mean))
  }
  structure(out, class = "vrox_forecast")
}

# A forecast that would keep more than about 4 GB is refused before it starts.
check_forecast_size <- function(bytes, fun) {
  gb <- bytes / 1e9
  if (gb > 4) abort(fun, "this forecast would keep about ", format(signif(gb, 2)), " GB of draws; lower `ndraws`.")
  invisible()
}

# The damped renewal projection runs in R on the fit's own pieces; it covers
# the front door's models (identity link, no seasonal term, a gain whose
# inverse is known) with a negative binomial (mean and size) or Poisson count.
# Any other model goes to the library's forecaster.
renewal_projectable <- function(mod) {
  link <- model_keyword(mod, "link_func", "identity", "predict")
  obs <- model_keyword(mod, "obs_dist", "nbinom", "predict")
  gain <- model_keyword(mod, "gain_func", "softplus", "predict")
  per <- mod$season$period
  link == "identity" && obs %in% c("nbinom", "nbinomm", "poisson") && (is.null(per) || per <= 1) &&
    gain %in% c("softplus", "exponential", "identity", "ramp")
}

# Draws (h x nd) of the next h counts. Path i of the posterior (evenly thinned
# or recycled to nd draws) starts at R_last[i] and moves by the damped random
# walk described above (a negative Rt of the identity gain counts as 0); day
# T + k then has the mean
#   s_{T+k} R_{T+k} sum_l phi_l x_{T+k-l},
# x the infectors: the fitted days' counts (missing days filled in, imported
# cases added) and the forecast draws themselves. Per day: nd normal draws,
# then nd count draws.
damped_projection <- function(object, rf, R_last, h, nd, damping, scale) {
  S <- length(R_last)
  idx <- if (S >= nd) unique(round(seq(1, S, length.out = nd))) else rep_len(seq_len(S), nd)
  m <- length(idx)
  phi <- lag_weights_of(object$serial_interval, object$model)
  L <- length(phi)
  x <- object$infectors
  if (is.null(x)) x <- impute_missing(object$data$cases)
  x <- utils::tail(x, L)
  past <- matrix(rev(c(numeric(max(0L, L - length(x))), x)), L, m)   # row l: the infectors of day T + 1 - l
  fut <- matrix(0, h, m)
  W <- pmax(rf$W[idx], 0)
  rho <- rf$rho[idx]
  pois <- model_keyword(object$model, "obs_dist", "nbinom", "predict") == "poisson"
  g <- gain_fun(object$gain)
  ginv <- gain_inverse(object$gain)
  R <- pmax(R_last[idx], 0)
  damp_down <- damping^(1 / 3)
  # A case reproduction number is the cohort's own: it takes the full step.
  v <- if (identical(object$type, "case")) rep(1, h) else rt_step_shares(phi, h)
  for (k in seq_len(h)) {
    R <- pmax(g(ginv(R) + stats::rnorm(m, 0, sqrt(W * v[k]))), 0)
    up <- R > 1
    R[up] <- R[up]^damping
    R[!up] <- R[!up]^damp_down
    # Infectiousness of day T + k: lag l reaches day T + k - l, a forecast day
    # for l < k, a fitted day otherwise.
    lam <- numeric(m)
    for (l in seq_len(L)) {
      lam <- lam + phi[l] * (if (l < k) fut[k - l, ] else past[l - k + 1L, ])
    }
    mu <- scale[k] * R * lam
    fut[k, ] <- if (pois) stats::rpois(m, mu) else stats::rnbinom(m, size = rho, mu = mu)
  }
  fut
}

# v_k = V(k) - V(k - 1), k = 1..h, with V(k) = sum_u (F(u + k) - F(u))^2 and
# F the distribution function of the lag weights (normalised; F = 0 below
# lag 1, 1 from the last lag on): the share of a cohort's random-walk
# variance that reaches the instantaneous Rt on day k of the forecast.
rt_step_shares <- function(phi, h) {
  L <- length(phi)
  if (!L || !(sum(phi) > 0)) return(rep(1, h))
  Fc <- c(0, cumsum(phi) / sum(phi))             # Fc[x + 1] = F(x), x = 0..L
  Fx <- function(x) Fc[pmin(pmax(x, 0L), L) + 1L]
  V <- vapply(0:h, function(k) { u <- seq.int(-k, L); sum((Fx(u + k) - Fx(u))^2) }, 0)
  diff(V)
}

# Draws (h x nd) of the persistence forecast: a local level with a damped
# trend and count noise.
#
# Level. The mean of the last seven observed days, m, is the level of the
# day three days before the origin (the middle of that week).
#
# Trend. The weekly growth rate r = log(m / m') / 7, m' the mean of the week
# before, continues with a damping of 0.8 a day: day T + k is k + 3 days
# from the middle of the last week, so its level is m exp(r d_k) with
# d_k = sum_{j=1}^{k+3} 0.8^j (at most 4 days' worth of growth, however far
# ahead). Why: an epidemic curve keeps some of its momentum from one week to
# the next (a growing outbreak is still growing a few days later), but a
# trend held for two weeks overshoots at every turn, and damping keeps the
# projection bounded. A decline (r < 0) is damped more weakly, by
# 0.8^(1/3) = 0.93 a day (at most about 13 days' worth), for the reason the
# renewal projection damps declines more weakly: a decline under control
# persists for weeks; this cut the CRPS of the pool by about 1% at 8-14
# days on the real and the simulated series, and by less at 1-7 days.
#
# The rate is first shrunk towards 0 by its own noise,
# r <- r * r^2 / (r^2 + v_r), v_r = (1 / m + 1 / m' + 2 / size) / 343 the
# variance of the log ratio of two weekly means of negative binomial counts
# (divided by 7^2 for the rate), so that a change between two weeks of a
# handful of cases, or of noisy counts, is not read as a trend. On
# rolling-origin forecasts of the bundled outbreaks and of independently
# simulated renewal series, the damped trend cut the CRPS of persistence by
# a few per cent on the real series and by a tenth on the simulated ones.
#
# Drift. The level also drifts on the log scale, with the variance per day
# that the last four weeks show: s2 / 7, s2 the mean square of the weekly log
# changes of the trailing 7-day mean. The variance of the log level of day
# T + k is v_k = s2 (k + 3) / 7, and
#   level_k = m exp(r d_k + z),  z = b_k L + log(1 - b_k^2),
# L standard Laplace (density exp(-|x|) / 2, variance 2), b_k = sqrt(v_k / 2)
# so that z has the variance v_k, and log(1 - b_k^2) keeps the mean at
# m exp(r d_k) (E exp(b L) = 1 / (1 - b^2)). b_k is capped at 0.7 (a log
# level sd of about 1, a factor of e either way), which keeps that mean
# finite. The spread covers a change of trend as large as the recent weekly
# changes. Why Laplace rather than normal: the weekly changes of outbreak
# curves are heavy-tailed (most weeks change little, a few change a lot;
# pooled over the bundled outbreaks, standardised weekly log changes have an
# excess kurtosis near 1), and with a normal drift of the same variance the
# forecasts' 50% bands held two thirds of the counts while the 95% bands
# held their share. On rolling-origin forecasts the Laplace drift brought the
# 50% coverage closer to one half, kept the 95% coverage, and cut the CRPS of
# the pool by 1-2% at 1-7 days on the real and the simulated series.
#
# Count noise. Negative binomial around the level (times the day's reporting
# factor where the fit has weekday effects), with the size that matches the
# variance of the last four weeks' counts around their centred 7-day mean:
# var(y_t - c_t) = (6 / 7) E var(y_t) for independent days, and for a
# negative binomial E var(y_t) = mean(c) + mean(c^2) / size. Around the
# centred mean rather than the four weeks' mean, so that a trend or the
# weekly pattern is not taken for noise (which would make the band too wide
# in any growth or decline). Size at least 1; Poisson where the counts show
# no overdispersion.
#
# Smoothed level (`level = "smoothed"`). The level and trend of the last
# day come instead from damped-trend exponential smoothing of the last eight
# weeks, its smoothing weights chosen by the one-day-ahead errors (see
# smoothed_level_trend()). The level is then the last day's own, so day
# T + k takes k days of the damped trend (damped as above); drift and count
# noise are the same. Why: how many days a level should average over
# depends on the series. Where the counts are large and the level moves
# fast, the last week's mean lags the turn; where they are few and lumpy,
# a week is too short to tell a level from noise. The smoothing weights
# learned from the series' own recent days make that choice per series and
# per origin. Why half and half rather than the smoothed level alone: on
# rolling-origin forecasts the smoothed level alone was much better on some
# outbreaks (MERS Korea, COVID-19 calls, smallpox) and worse on others
# (Hagelloch measles, SARS Canada), and worse at 8-14 days on simulated
# renewal series; the even pool was as good as the better of the two on
# every panel: CRPS down 4% at 1-7 days on the bundled outbreaks and 1% on
# simulated series, and no worse at 8-14 days.
#
# `scale_past` and `scale_future` are the reporting factors of the series'
# days and of the forecast days (NULL: none). Missing days are left out.
# Per day: nd uniform draws, then nd count draws.
persistence_draws <- function(y, h, nd, scale_past = NULL, scale_future = NULL, level = c("week", "smoothed")) {
  level <- match.arg(level)
  n <- length(y)
  sp <- if (is.null(scale_past)) rep(1, n) else scale_past
  sf <- if (is.null(scale_future)) rep(1, h) else scale_future
  D <- matrix(0, h, nd)
  adj <- y / sp                                  # counts without the weekly pattern
  last7 <- adj[max(1L, n - 6L):n]
  m <- mean(last7[!is.na(last7)])
  if (!is.finite(m) || !(m > 0)) return(D)
  ma <- function(x, sides) if (length(x) < 7L) rep(NA_real_, length(x)) else as.numeric(stats::filter(x, rep(1 / 7, 7), sides = sides))
  # Level drift: weekly log changes of the trailing mean over the last 28 days.
  tr <- ma(adj, 1)
  idx <- if (n >= 15L) seq.int(max(15L, n - 27L), n) else integer(0)
  dl <- log((tr[idx] + 0.5) / (tr[idx - 7L] + 0.5))
  dl <- dl[is.finite(dl)]
  s2 <- if (length(dl) >= 3L) mean(dl^2) else 0
  # Count noise around the centred mean of the last 28 days.
  ce <- ma(adj, 2) * sp
  idx <- if (n >= 4L) seq.int(max(4L, n - 27L), n) else integer(0)
  ok <- idx[!is.na(y[idx]) & !is.na(ce[idx])]
  size <- Inf
  if (length(ok) >= 7L) {
    cm <- ce[ok]
    v <- mean((y[ok] - cm)^2) * 7 / 6
    if (v > mean(cm)) size <- max(1, mean(cm^2) / (v - mean(cm)))
  } else {
    # Too few days for a centred mean: the four weeks' own spread.
    l28 <- y[max(1L, n - 27L):n]
    l28 <- l28[!is.na(l28)]
    v <- if (length(l28) > 1L) stats::var(l28) else NA_real_
    if (is.finite(v) && v > mean(l28)) size <- max(1, mean(l28)^2 / (v - mean(l28)))
  }
  # Weekly growth rate against the week before, shrunk by its noise: the
  # variance of the log of a weekly mean of negative binomial counts is
  # about (1 / m + 1 / size) / 7.
  r <- 0
  if (n >= 14L) {
    prev7 <- adj[(n - 13L):(n - 7L)]
    if (any(!is.na(prev7))) {
      mp <- mean(prev7[!is.na(prev7)])
      r <- log((m + 0.5) / (mp + 0.5)) / 7
      vr <- (1 / (m + 0.5) + 1 / (mp + 0.5) + 2 / size) / 343
      r <- if (r != 0) r * r^2 / (r^2 + vr) else 0
    }
  }
  base <- m
  lead <- 3L                                     # the level is that of day T - 3
  if (level == "smoothed") {
    sm <- smoothed_level_trend(adj)
    if (!is.null(sm)) {
      base <- sm$level
      r <- sm$rate
      lead <- 0L
    }
  }
  damp <- c(0, cumsum((if (r < 0) 0.8^(1 / 3) else 0.8)^seq_len(h + 3L)))
  for (k in seq_len(h)) {
    vk <- s2 * (k + 3) / 7
    b <- min(sqrt(vk / 2), 0.7)
    u <- stats::runif(nd) - 0.5                  # Laplace by inversion, one uniform per draw
    z <- -b * sign(u) * log1p(-2 * abs(u)) + log1p(-b^2)
    mu <- sf[k] * base * exp(r * damp[k + lead + 1L] + z)
    D[k, ] <- if (is.finite(size)) stats::rnbinom(nd, size = size, mu = mu) else stats::rpois(nd, mu)
  }
  D
}

# Level and daily log growth rate of the last day of x (counts, NA where
# missing) by damped-trend exponential smoothing of the last `window` days:
#
#   f_t = l_{t-1} exp(p g_{t-1})                    one-day-ahead forecast
#   l_t = a x_t + (1 - a) f_t                       level
#   g_t = b log(l_t / l_{t-1}) + (1 - b) p g_{t-1}   log growth rate
#
# a missing day takes l_t = f_t. The level starts at the first week's mean,
# the rate at 0, and (a, b, p) is the point of a small grid with the least
# sum of (sqrt(x_t) - sqrt(f_t))^2 over the days after the first week: the
# square root steadies the variance of counts, so that neither the large
# days nor the zeros of a small series set the weights alone. NULL when
# fewer than 14 days are observed.
smoothed_level_trend <- function(x, window = 56L) {
  n <- length(x)
  x <- x[max(1L, n - window + 1L):n]
  obs <- which(!is.na(x))
  if (length(obs) < 14L) return(NULL)
  s <- obs[1L]
  first <- x[s:(s + 6L)]
  G <- smoothing_grid
  a <- G$a
  b <- G$b
  p <- G$p
  l <- rep(mean(first[!is.na(first)]) + 0.1, nrow(G))
  g <- loss <- numeric(nrow(G))
  for (t in seq.int(s + 7L, length(x))) {
    f <- pmax(l * exp(p * g), 0.05)
    if (is.na(x[t])) {
      ln <- f
    } else {
      loss <- loss + (sqrt(x[t]) - sqrt(f))^2
      ln <- pmax(a * x[t] + (1 - a) * f, 0.05)
    }
    g <- b * log(ln / l) + (1 - b) * p * g
    l <- ln
  }
  i <- which.min(loss)
  list(level = l[i], rate = g[i], alpha = a[i], beta = b[i], phi = p[i])
}

smoothing_grid <- expand.grid(a = c(0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.7, 0.9),
                              b = c(0, 0.02, 0.05, 0.1, 0.2, 0.3), p = c(0.8, 0.9, 0.95))

# Quantiles of count draws as whole numbers: the smallest draw at which the
# empirical distribution reaches the probability (the inverse of the empirical
# distribution function), so that a band holds the counts it names.
count_quantiles <- function(D, probs) {
  m <- ncol(D)
  out <- matrix(NA_real_, nrow(D), length(probs))
  if (m == 0L || nrow(D) == 0L) return(out)
  S <- sort_rows(D)
  for (j in seq_along(probs)) out[, j] <- S[, min(max(ceiling(m * probs[j] - 1e-9), 1), m)]
  out
}

# The counts that came, as a vector over the forecast days (NA where unknown):
# a numeric vector of length `horizon`, or a data frame with the fit's date and
# count columns.
read_observed <- function(observed, h, dates, object, fun) {
  if (is.null(observed)) return(NULL)
  if (is.data.frame(observed)) {
    cols <- object$columns
    miss <- setdiff(cols, names(observed))
    if (length(miss) > 0L)
      abort(fun, "`observed` has no column ", paste0("\"", miss, "\"", collapse = " and no column "),
            "; it needs the fit's date and count columns.")
    od <- if (object$has_dates) as_dates(observed[[cols[["date"]]]], "`observed` dates", fun) else observed[[cols[["date"]]]]
    m <- match(as.numeric(dates), as.numeric(od))
    if (all(is.na(m))) abort(fun, "`observed` holds none of the forecast dates ", format_day(dates[1L]), " to ",
                             format_day(dates[h]), ".")
    y <- as.numeric(observed[[cols[["cases"]]]])[m]
  } else if (is.numeric(observed) && is.null(dim(observed))) {
    if (length(observed) != h)
      abort(fun, "`observed` must hold one count per forecast day (", h, "), got ", length(observed), ".")
    y <- as.numeric(observed)
  } else {
    abort(fun, "`observed` must be a numeric vector of ", h, " counts or a data frame with the fit's date and ",
          "count columns, got ", class(observed)[1L], ".")
  }
  bad <- which(!is.na(y) & (!is.finite(y) | y < 0 | abs(y - round(y)) > 1e-8))
  if (length(bad) > 0L)
    abort(fun, "`observed` must hold non-negative whole counts (NA where unknown); ", y[bad[1L]], " on ",
          format_day(dates[bad[1L]]), ".")
  if (all(is.na(y))) abort(fun, "`observed` holds no count for the forecast days.")
  y
}

# Sample CRPS of each row of draws D against y: E|X - y| - E|X - X'| / 2, with
# the second term from the sorted draws in linear time.
crps_rows <- function(D, y) {
  m <- ncol(D)
  S <- sort_rows(D)
  w <- (2 * seq_len(m) - 1 - m) / m^2
  pmax(rowMeans(abs(D - y)) - as.vector(S %*% w), 0)
}

# Interval score of a central (1 - alpha) band: its width plus 2 / alpha times
# the distance by which the observation falls outside.
interval_score <- function(lo, hi, y, alpha) (hi - lo) + 2 / alpha * pmax(lo - y, 0) + 2 / alpha * pmax(y - hi, 0)

forecast_scores <- function(D, Q, y) {
  data.frame(crps = crps_rows(D, y),
             covered_50 = as.numeric(y >= Q[, 2] & y <= Q[, 4]),
             covered_95 = as.numeric(y >= Q[, 1] & y <= Q[, 5]),
             interval_score_50 = interval_score(Q[, 2], Q[, 4], y, 0.5),
             interval_score_95 = interval_score(Q[, 1], Q[, 5], y, 0.05))
}

print.vrox_forecast <- function(x, ...) {
  f <- x$forecast
  cat(sprintf("<vrox_forecast> %d days ahead from a \"%s\" fit, %d draws per day\n", x$horizon, x$method, ncol(x$draws)))
  if (identical(x$projection, "instantaneous") && !is.null(x$blend))
    cat(sprintf("Damped renewal projection (damping %s; declines damped more weakly)%s\n", format(x$damping),
                if (x$blend > 0) sprintf(", pooled with persistence (%.0f%% of the draws)", 100 * x$blend) else ""))
  tab <- data.frame(date = if (x$has_dates) format(f$date) else f$date, median = f$median,
                    `50%` = paste0(f$lower_50, "-", f$upper_50), `95%` = paste0(f$lower_95, "-", f$upper_95),
                    check.names = FALSE)
  if (!is.null(x$observed)) tab$observed <- x$observed
  print(tab, row.names = FALSE, right = TRUE)
  s <- x$scores
  if (!is.null(s))
    cat(sprintf("Scores over %d observed days: CRPS %.2f; coverage 50%% %.2f, 95%% %.2f; interval score 50%% %.1f, 95%% %.1f\n",
                s$days, s$crps, s$covered_50, s$covered_95, s$interval_score_50, s$interval_score_95))
  invisible(x)
}

# The summary table (one row per day), or with `draws = TRUE` the long table
# that scoring tools read: one row per day and draw, with the horizon in days,
# the predicted count and the observed count where one was given.
as.data.frame.vrox_forecast <- function(x, row.names = NULL, optional = FALSE, ..., draws = FALSE) {
  if (!is_flag(draws)) abort("as.data.frame", "`draws` must be TRUE or FALSE, got ", show_value(draws), ".")
  if (draws) {
    D <- x$draws
    h <- nrow(D)
    out <- data.frame(date = rep(x$forecast$date, ncol(D)), horizon = rep(seq_len(h), ncol(D)),
                      draw = rep(seq_len(ncol(D)), each = h), predicted = as.vector(D))
    if (!is.null(x$observed)) out$observed <- rep(x$observed, ncol(D))
  } else {
    out <- x$forecast
    if (!is.null(x$observed)) out <- cbind(out, observed = x$observed, x$daily_scores)
  }
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

plot.vrox_forecast <- function(x, main = NULL, ...) {
  hist <- x$history
  f <- x$forecast
  xl <- range(hist$date, f$date)
  ylim <- range(0, hist$cases, f$upper_95, x$observed, na.rm = TRUE)
  op <- graphics::par(mar = c(4, 4.5, 2.5, 1), mgp = c(2.6, 0.7, 0))
  on.exit(graphics::par(op))
  date_panel(xl, ylim, "Cases per day", dated = inherits(f$date, "Date"),
             main = if (is.null(main)) sprintf("Forecast %d days ahead (\"%s\")", x$horizon, x$method) else main)
  miss <- draw_incidence(hist$date, hist$cases)
  draw_fan(x)
  graphics::abline(v = as.numeric(f$date[1L]) - 0.5, lty = 3, col = "grey40")
  key <- list(l = c("cases", "forecast median", "forecast 50%", "forecast 95%"), lwd = c(4, 2, NA, NA),
              col = c(.pal$cases, .pal$fc, NA, NA), pch = NA, fill = c(NA, NA, .pal$fc50, .pal$fc95))
  if (!is.null(x$observed)) key <- list(l = c(key$l, "observed later"), lwd = c(key$lwd, NA), col = c(key$col, "black"),
                                        pch = c(rep(NA, 4), 19), fill = c(key$fill, NA))
  if (miss) key <- list(l = c(key$l, "missing report"), lwd = c(key$lwd, NA), col = c(key$col, .pal$missing),
                        pch = c(rep_len(key$pch, length(key$l)), 4), fill = c(key$fill, NA))
  legend_key(key, "topleft")
  invisible(x)
}
