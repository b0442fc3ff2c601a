# Persistence members: forecasts from the recent counts alone, a local level
# with a damped trend and count noise. They ignore the fit; they enter the
# forecast only as members whose weight the series' own past earns (see
# forecast_stack.R). Every constant below is a field of forecast_opts().
#
# Level ("persistence"). The mean of the last `level_days` observed days, m,
# is the level of the middle of that stretch (three days before the origin
# for a week).
#
# Trend. The weekly growth rate r = log(m / m') / 7, m' the mean of the week
# before, continues with a damping of `trend_damping` a day (and
# `trend_damping_decline` for a decline): day T + k is k + 3 days from the
# middle of the last week, so its level is m exp(r d_k) with
# d_k = sum_{j=1}^{k+3} damping^j. An epidemic curve keeps some of its
# momentum from one week to the next, but a trend held for two weeks
# overshoots at every turn, and damping keeps the projection bounded; a
# decline under control persists for longer than a rise, hence its weaker
# damping. The rate is first shrunk towards 0 by its own noise,
# r <- r * r^2 / (r^2 + v_r), v_r = (1 / m + 1 / m' + 2 / size) / 343 the
# variance of the log ratio of two weekly means of negative binomial counts
# (divided by 7^2 for the rate), so that a change between two weeks of a
# handful of cases, or of noisy counts, is not read as a trend.
#
# Drift. The level also drifts on the log scale, with the variance per day
# that the last `drift_days` show: s2 / 7, s2 the mean square of the weekly
# log changes of the trailing 7-day mean. The variance of the log level of
# day T + k is v_k = s2 (k + 3) / 7, and
#   level_k = m exp(r d_k + z),  z = b_k L + log(1 - b_k^2),
# L standard Laplace (density exp(-|x|) / 2, variance 2), b_k = sqrt(v_k / 2)
# so that z has the variance v_k, and log(1 - b_k^2) keeps the mean at
# m exp(r d_k) (E exp(b L) = 1 / (1 - b^2)). b_k is capped at `drift_cap`,
# which keeps that mean finite. Laplace rather than normal: the weekly
# changes of outbreak curves are heavy-tailed (most weeks change little, a
# few change a lot), and a normal drift of the same variance gives a 50%
# band that is too wide and a 95% band that is too narrow.
#
# Count noise. Negative binomial around the level (times the day's reporting
# factor where the fit has weekday effects), with the size that matches the
# variance of the last `noise_days` counts around their centred 7-day mean:
# var(y_t - c_t) = (6 / 7) E var(y_t) for independent days, and for a
# negative binomial E var(y_t) = mean(c) + mean(c^2) / size. Around the
# centred mean rather than the plain mean, so that a trend or the weekly
# pattern is not taken for noise. Size at least 1; Poisson where the counts
# show no overdispersion.
#
# Smoothed level ("smoothed"). The level and trend of the last day come
# instead from damped-trend exponential smoothing of the last `smooth_days`
# days, its smoothing weights chosen by the one-day-ahead errors (see
# smoothed_level_trend()). The level is then the last day's own, so day
# T + k takes k days of the damped trend; drift and count noise are the
# same. How many days a level should average over depends on the series:
# where the counts are large and the level moves fast, a week's mean lags
# the turn; where they are few and lumpy, a week is too short to tell a
# level from noise.
#
# `scale_past` and `scale_future` are the reporting factors of the series'
# days and of the forecast days (NULL: none). Missing days are left out.
# Per day: nd uniform draws, then nd count draws.
persistence_draws <- function(y, h, nd, scale_past = NULL, scale_future = NULL, level = c("week", "smoothed"),
                              opts = forecast_opts()) {
  level <- match.arg(level)
  st <- persistence_state(y, scale_past, level, opts)
  persistence_sample(list(st), h, nd, matrix(if (is.null(scale_future)) 1 else scale_future, h, 1L), opts)[[1L]]
}

# What the persistence forecast of a series stands on: its level, growth
# rate, drift variance and count size (NULL: no count in the last
# `level_days` days). `sm`: the smoothed level and trend where already
# computed (see smoothed_level_trend_many()).
persistence_state <- function(y, scale_past = NULL, level = c("week", "smoothed"), opts = forecast_opts(),
                              sm = if (level == "smoothed") smoothed_level_trend(y / sp, opts)) {
  level <- match.arg(level)
  n <- length(y)
  sp <- if (is.null(scale_past)) rep(1, n) else scale_past
  adj <- y / sp                                  # counts without the weekly pattern
  lw <- opts$level_days
  lastw <- adj[max(1L, n - lw + 1L):n]
  m <- mean(lastw[!is.na(lastw)])
  if (!is.finite(m) || !(m > 0)) return(NULL)
  s2 <- drift_variance(adj, opts$drift_days)
  size <- noise_size(y, adj, sp, opts$noise_days)
  # Growth rate against the stretch before, shrunk by its noise: the
  # variance of the log of a weekly mean of negative binomial counts is
  # about (1 / m + 1 / size) / 7.
  r <- 0
  if (n >= 2L * lw) {
    prev <- adj[(n - 2L * lw + 1L):(n - lw)]
    if (any(!is.na(prev))) {
      mp <- mean(prev[!is.na(prev)])
      r <- log((m + 0.5) / (mp + 0.5)) / lw
      vr <- (1 / (m + 0.5) + 1 / (mp + 0.5) + 2 / size) / lw^3
      r <- if (r != 0) r * r^2 / (r^2 + vr) else 0
    }
  }
  base <- m
  wlead <- (lw - 1L) %/% 2L                      # the level is that of the stretch's middle
  lead <- wlead
  if (level == "smoothed" && !is.null(sm)) {
    base <- sm$level
    r <- sm$rate
    lead <- 0L
  }
  list(base = base, r = r, lead = lead, wlead = wlead, s2 = s2, size = size)
}

# Draws (h x nd each) of the persistence forecasts of several states at once,
# sf an h x K matrix of the forecast days' reporting factors (column k for
# state k). Per day: nd uniform draws per state, then the count draws
# (negative binomial for the states with a finite size, then Poisson).
persistence_sample <- function(states, h, nd, sf, opts) {
  K <- length(states)
  live <- which(!vapply(states, is.null, NA))
  out <- lapply(seq_len(K), function(k) matrix(0, h, nd))
  if (!length(live)) return(out)
  st <- states[live]
  num <- function(f) vapply(st, function(s) as.numeric(s[[f]]), 0)
  base <- num("base"); r <- num("r"); lead <- num("lead"); wlead <- num("wlead"); s2 <- num("s2"); size <- num("size")
  dd <- ifelse(r < 0, opts$trend_damping_decline, opts$trend_damping)
  # d_k = sum_{j=1}^{k+lead} damping^j, the days' worth of trend on day T + k
  trend <- function(k) dd * (1 - dd^(k + lead)) / (1 - dd) * (dd < 1) + (k + lead) * (dd >= 1)
  fin <- rep(is.finite(size), each = nd)
  D <- matrix(0, h, length(st) * nd)
  for (k in seq_len(h)) {
    # (the smoothed level drifts as far: its own error stands in for the
    # days between the week's middle and its end)
    b <- pmin(sqrt(s2 * (k + wlead) / 7 / 2), opts$drift_cap)
    u <- stats::runif(length(st) * nd) - 0.5     # Laplace by inversion, one uniform per draw
    bb <- rep(b, each = nd)
    z <- -bb * sign(u) * log1p(-2 * abs(u)) + log1p(-bb^2)
    mu <- rep(sf[k, live] * base * exp(r * trend(k)), each = nd) * exp(z)
    x <- numeric(length(mu))
    if (any(fin)) x[fin] <- stats::rnbinom(sum(fin), size = rep(size, each = nd)[fin], mu = mu[fin])
    if (any(!fin)) x[!fin] <- stats::rpois(sum(!fin), mu[!fin])
    D[k, ] <- x
  }
  for (i in seq_along(live)) out[[live[i]]] <- D[, (i - 1L) * nd + seq_len(nd), drop = FALSE]
  out
}

ma7 <- function(x, sides) if (length(x) < 7L) rep(NA_real_, length(x)) else as.numeric(stats::filter(x, rep(1 / 7, 7), sides = sides))

# Mean square of the weekly log changes of the trailing 7-day mean over the
# last `days` days (0 with fewer than three such changes).
drift_variance <- function(adj, days) {
  n <- length(adj)
  tr <- ma7(adj, 1)
  idx <- if (n >= 15L) seq.int(max(15L, n - days + 1L), n) else integer(0)
  dl <- log((tr[idx] + 0.5) / (tr[idx - 7L] + 0.5))
  dl <- dl[is.finite(dl)]
  if (length(dl) >= 3L) mean(dl^2) else 0
}

# Negative binomial size of the counts around their centred 7-day mean over
# the last `days` days (Inf: no overdispersion, Poisson).
noise_size <- function(y, adj, sp, days) {
  n <- length(y)
  ce <- ma7(adj, 2) * sp
  idx <- if (n >= 4L) seq.int(max(4L, n - days + 1L), n) else integer(0)
  ok <- idx[!is.na(y[idx]) & !is.na(ce[idx])]
  size <- Inf
  if (length(ok) >= 7L) {
    cm <- ce[ok]
    v <- mean((y[ok] - cm)^2) * 7 / 6
    if (v > mean(cm)) size <- max(1, mean(cm^2) / (v - mean(cm)))
  } else {
    # Too few days for a centred mean: the stretch's own spread.
    l <- y[max(1L, n - days + 1L):n]
    l <- l[!is.na(l)]
    v <- if (length(l) > 1L) stats::var(l) else NA_real_
    if (is.finite(v) && v > mean(l)) size <- max(1, mean(l)^2 / (v - mean(l)))
  }
  size
}

# Level and daily log growth rate of the last day of x (counts, NA where
# missing) by damped-trend exponential smoothing of the last `smooth_days`
# days:
#
#   f_t = l_{t-1} exp(p g_{t-1})                    one-day-ahead forecast
#   l_t = a x_t + (1 - a) f_t                       level
#   g_t = b log(l_t / l_{t-1}) + (1 - b) p g_{t-1}   log growth rate
#
# a missing day takes l_t = f_t. The level starts at the first week's mean,
# the rate at 0, and (a, b, p) is the point of the grid smooth_alpha x
# smooth_beta x smooth_phi with the least sum of (sqrt(x_t) - sqrt(f_t))^2
# over the days after the first week: the square root steadies the variance
# of counts, so that neither the large days nor the zeros of a small series
# set the weights alone. NULL when fewer than 14 days are observed.
smoothed_level_trend <- function(x, opts = forecast_opts()) smoothed_level_trend_many(list(x), opts)[[1L]]

# The same for several series at once (a list), one pass of the recursion
# over every grid point of every series: each series' last smooth_days days
# are aligned at their ends, and a series enters the recursion a week after
# its own first observed day.
smoothed_level_trend_many <- function(xs, opts = forecast_opts()) {
  W <- opts$smooth_days
  K <- length(xs)
  X <- matrix(NA_real_, W, K)
  for (k in seq_len(K)) {
    x <- utils::tail(xs[[k]], W)
    X[W - length(x) + seq_along(x), k] <- x
  }
  s <- apply(X, 2L, function(v) { o <- which(!is.na(v)); if (length(o) >= 14L) o[1L] else NA_integer_ })
  out <- vector("list", K)
  ok <- which(!is.na(s))
  if (!length(ok)) return(out)
  G <- expand.grid(a = opts$smooth_alpha, b = opts$smooth_beta, p = opts$smooth_phi)
  nG <- nrow(G)
  a <- rep(G$a, length(ok)); b <- rep(G$b, length(ok)); p <- rep(G$p, length(ok))
  l0 <- vapply(ok, function(k) { f <- X[s[k]:(s[k] + 6L), k]; mean(f[!is.na(f)]) + 0.1 }, 0)
  l <- rep(l0, each = nG)
  g <- loss <- numeric(length(l))
  start <- rep(s[ok] + 7L, each = nG)
  XE <- X[, rep(ok, each = nG), drop = FALSE]     # day t of every grid point's series
  for (t in seq.int(min(s[ok]) + 7L, W)) {
    act <- t >= start
    xt <- XE[t, ]
    seen <- act & !is.na(xt)
    xt[!seen] <- 0
    f <- l * exp(p * g)
    f[f < 0.05] <- 0.05
    loss <- loss + seen * (sqrt(xt) - sqrt(f))^2
    up <- a * xt + (1 - a) * f
    up[up < 0.05] <- 0.05
    ln <- f + seen * (up - f)
    gn <- b * log(ln / l) + (1 - b) * p * g
    g <- g + act * (gn - g)
    l <- l + act * (ln - l)
  }
  for (j in seq_along(ok)) {
    idx <- (j - 1L) * nG + seq_len(nG)
    i <- idx[which.min(loss[idx])]
    out[[ok[j]]] <- list(level = l[i], rate = g[i], alpha = a[i], beta = b[i], phi = p[i])
  }
  out
}
