# What the engines see besides the counts: which days are missing, the
# infectors that Rt does not explain (imported cases), and the day-of-week
# reporting factors. The model takes them per time point:
#   E y_t = s_t * sum_l phi_l (y_{t-l} / s_{t-l} + x_{t-l}) h(psi_{t-l+1}),
# with s_t the reporting factor of day t and x_t the extra infectors of day
# t, and the likelihood of a missing day skipped. The reporting factor acts on
# reporting only: the day's count is s_t times the expected cases, and the
# cases that infect later days are the reporting-adjusted counts y / s, not
# the counts thinned or swollen by the day they were reported on.

# Multiplicative day-of-week reporting effects, estimated once from the
# counts: the difference of each log count from the centred 7-day mean of the
# log counts, averaged per weekday, centred so that the seven log effects sum
# to 0 (a week's expected total is unchanged), and shrunk towards 0 by
# w / (w + 1) with w the number of weeks, so that two weeks of data cannot
# produce large effects.
# Estimating them outside the engines keeps every engine's model the same and
# costs nothing; the price is that their uncertainty is not carried into Rt,
# which is small next to Rt's once a few weeks are observed.
weekday_effects <- function(y, weekday) {
  eff <- numeric(7)
  res <- weekday_residuals(y, weekday)
  if (is.null(res)) return(eff)
  for (k in 0:6) if (any(res$wd == k)) eff[k + 1L] <- mean(res$lr[res$wd == k])
  eff <- eff - mean(eff)
  w <- length(res$lr) / 7
  eff * w / (w + 1)
}

# Detrended log counts with their weekdays: log(y + 1/2) minus its centred
# 7-day mean, on the days where that mean exists and stands on at least one
# case a day. A centred 7-day mean holds every weekday once, so it carries no
# weekday effect, and it follows any trend that is linear in the log
# (exponential growth or decay) exactly. NULL with fewer than 14 such days.
weekday_residuals <- function(y, weekday) {
  if (length(y) < 14L) return(NULL)
  ly <- log(y + 0.5)
  ma <- stats::filter(ly, rep(1 / 7, 7), sides = 2)
  ok <- !is.na(ma) & !is.na(ly) & !is.na(y) & stats::filter(y, rep(1 / 7, 7), sides = 2) >= 1
  ok[is.na(ok)] <- FALSE
  if (sum(ok) < 14L) return(NULL)
  list(lr = ly[ok] - as.numeric(ma[ok]), wd = weekday[ok])
}

# Whether the counts show a weekday pattern: the one-way analysis of variance
# of the detrended log counts on the weekday, F = (between-weekday mean square)
# / (within-weekday mean square), significant at the 1% level. Outbreak series
# counted by date of onset have no reporting week, and effects estimated from
# their noise only add that noise to Rt and to forecasts; series counted by
# date of report (calls, notifications) usually show the pattern within three
# to five weeks. Too few days to test counts as no pattern.
weekday_pattern <- function(y, weekday, level = 0.01) {
  res <- weekday_residuals(y, weekday)
  if (is.null(res)) return(FALSE)
  g <- factor(res$wd)
  k <- nlevels(g)
  n <- length(res$lr)
  if (k < 2L || n <= k) return(FALSE)
  means <- tapply(res$lr, g, mean)
  sizes <- tapply(res$lr, g, length)
  between <- sum(sizes * (means - mean(res$lr))^2) / (k - 1)
  within <- sum((res$lr - means[as.integer(g)])^2) / (n - k)
  if (!(within > 0)) return(between > 0)
  stats::pf(between / within, k - 1, n - k, lower.tail = FALSE) < level
}

# Weekday (0 .. 6) of each day: from the calendar for dates, otherwise (a
# plain vector, or a date column of day numbers) the day number (1 for the
# first day) modulo 7.
weekday_index <- function(dates, has_dates) {
  if (has_dates && inherits(dates, "Date")) as.integer(format(dates, "%u")) %% 7L else (as.integer(round(dates)) - 1L) %% 7L
}

# Counts to stand in for missing days inside the transfer: the mean of the
# observed counts within three days on either side (or of the nearest
# observed day). They never enter the likelihood.
impute_missing <- function(y) {
  miss <- which(is.na(y))
  if (!length(miss)) return(y)
  obs <- which(!is.na(y))
  out <- y
  for (i in miss) {
    near <- obs[abs(obs - i) <= 3L]
    if (!length(near)) near <- obs[which.min(abs(obs - i))]
    out[i] <- mean(y[near])
  }
  out
}

# Cases behind the counts, for the transfer: y_t / s_t on observed days, and
# on missing days the mean of the adjusted counts within three days (see
# impute_missing()).
reported_cases <- function(y, scale) impute_missing(y / scale)

# The model entries for the fitted stretch start .. n of the series. `scale`
# multiplies each day's expected count; `infector_scale` is the part of it
# that is reporting of the day's cases (the weekday factors), whose inverse
# turns a count into the cases that infect.
series_adjustments <- function(y_all, imported_all, start, scale_all, infector_scale = scale_all) {
  idx <- start:length(y_all)
  y <- y_all[idx]
  miss <- is.na(y)
  extra <- imported_all[idx]
  filled <- reported_cases(y_all, infector_scale)[idx]
  extra[miss] <- extra[miss] + filled[miss]
  y[miss] <- 0
  list(y = y, missing = miss, extra = extra, scale = scale_all[idx], iscale = 1 / infector_scale[idx])
}

# The model settings with the adjustments, only where they do something, so
# that a plain series gives exactly the plain model. The linearised transfer
# always takes the exact gradient, so that a series gives the same
# linearisation whether or not a day is missing or a case imported.
apply_adjustments <- function(mod, adj) {
  if (any(adj$missing)) mod$missing <- adj$missing
  if (any(adj$extra != 0)) mod$extra_infectors <- adj$extra
  if (any(adj$scale != 1)) mod$obs_scale <- adj$scale
  # (the "nbinom" system's recursion runs on the counts as reported)
  if (!is.null(adj$iscale) && any(adj$iscale != 1) && model_keyword(mod, "sys_eq", "shift", "estimate_rt") == "shift")
    mod$infector_scale <- adj$iscale
  mod$exact_gradient <- TRUE
  mod$psi0 <- initial_state_prior(model_keyword(mod, "gain_func", "softplus", "estimate_rt"))
  mod
}

# Prior of the initial state psi_0, the same for every engine: N(0, 9), the
# prior the MCMC sampler holds of its own, so that Rt at the start of a
# series may lie anywhere from near 0 to about 6 (95%, softplus gain). The
# first weeks of an outbreak often hold a handful of cases on days of little
# infectiousness, which say little against a prior; a tight one (the other
# engines' own start, N(0, 1) or a point mass) then pulls the early Rt of a
# fast outbreak down to it.
initial_state_prior <- function(gain) c(0, 9)
