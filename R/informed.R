# Which days the counts inform, and which cases the infectiousness cannot
# explain.
#
# A day's Rt is reported from the fit where the counts near it say something
# about it, and as the prior (uninformed_prior()) where they do not: before
# the first case, in the silence after an outbreak has died out, and in the
# first days after an index case whose serial interval is long. How much the
# counts say is measured, not assumed from the size of the infectiousness:
# the prior of Rt is updated with the counts of the week ending on day t as
# if Rt were constant over that week,
#   y_s ~ NB(mean = s_s R Lambda_s, size rho),  t - 6 <= s <= t,
# (Poisson for the Poisson model; s the weekday reporting factor, Lambda the
# infectiousness), and the day is informed when that posterior has moved from
# the prior by at least `min_information` nats, its Kullback-Leibler
# divergence from the prior. The divergence counts both a shift (a case on a
# day with almost no infectiousness: Rt must be large) and a narrowing (a
# hundred cases where a hundred were expected), and it is zero where the
# likelihood is flat (zeros where nothing was expected). 0.1 nats is about
# what a week of zero counts says when one case was expected in it at Rt = 1
# (Lambda summed over the week of 1; half that gives 0.04), or what one case
# says on a day with almost no infectiousness. The week ends on the day, as
# the instantaneous Rt of a day is what that day's count and the days before
# measure: the first cases of a new wave do not make the silent days before
# them informed. The flag depends only on the counts of that week, so a
# longer series does not flip it.
#
# A day without a case is informed only where its own zero says something:
# the counts of a week can be informative through the cases of its first days
# (a day with cases but almost no infectiousness says Rt is large), and a
# silent day after them must not borrow that. A zero on day t carries the
# information of a zero where Lambda_t cases per unit Rt were expected; that
# of a week (0.1 nats) spread over its seven days is 0.014 nats a day, which a
# zero reaches at Lambda_t of about a quarter.
min_information <- 0.1

# Quadrature of the uninformed prior: psi at G equally likely quantiles.
prior_nodes <- function(gain, G = 32L) {
  pr <- uninformed_prior(gain)
  gain_fun(gain)(pr$mean + pr$sd * stats::qnorm(stats::ppoints(G)))
}

# Information (nats) about Rt in the week ending on each day, as above.
# `y` the counts (NA where missing), `lam` the infectiousness, `scale` the
# reporting factors, `rho` the negative-binomial size (Inf: Poisson).
day_information <- function(y, lam, scale, gain, rho, window = 7L) {
  n <- length(y)
  R <- prior_nodes(gain)
  G <- length(R)
  ok <- !is.na(y)
  mu <- outer(ifelse(ok, scale * lam, 0), R)
  # (counts of a model without a count distribution, rounded: what a week of
  # them says is measured on the count scale all the same)
  yy <- ifelse(ok, pmax(round(y), 0), 0)
  ll <- if (is.finite(rho)) stats::dnbinom(yy, size = rho, mu = mu, log = TRUE)
        else stats::dpois(yy, mu, log = TRUE)
  ll <- matrix(ll, n, G)
  # A count the model cannot produce at any Rt (cases where the
  # infectiousness is exactly zero) carries no information about Rt.
  ll[!ok | !is.finite(rowSums(ll)), ] <- 0
  own <- kl_from_prior(ll, G)
  # Window sums of the log likelihood by cumulative sums over days.
  cs <- rbind(0, apply(ll, 2L, cumsum))
  lo <- pmax(1L, seq_len(n) - window + 1L)
  hi <- seq_len(n)
  W <- cs[hi + 1L, , drop = FALSE] - cs[lo, , drop = FALSE]
  info <- kl_from_prior(W, G)
  # (a silent day needs information of its own)
  silent <- ok & yy == 0
  info[silent & own < min_information / window] <- 0
  info
}

# Kullback-Leibler divergence (nats) from the prior of the posterior of every
# row of log likelihoods over the G equally likely prior nodes.
kl_from_prior <- function(ll, G) {
  ll <- ll - apply(ll, 1L, max)
  P <- exp(ll)
  P <- P / rowSums(P)
  rowSums(P * log(pmax(P * G, .Machine$double.xmin)))
}

# Days (after the first fitted one) whose cases the infectiousness cannot
# explain at any plausible Rt: the count is above what Rt = 20 would give.
# Rt there is very large, or those cases came from elsewhere.
unexplained_days <- function(y, lam, scale, start) {
  idx <- seq_along(y)
  which(idx > start & !is.na(y) & y >= 1 & y > 20 * scale * lam)
}

# Remarks about a fit that a user should see next to its headline: cases the
# infectiousness cannot explain, and a last count far below what the days
# before it predicted (a report still coming in drags the latest Rt down).
core_alerts <- function(core, d) {
  out <- character(0)
  un <- core$unexplained
  if (length(un)) {
    out <- c(out, sprintf(paste0("%d day%s with cases that earlier cases can hardly have infected (%s%s): Rt there ",
                                 "is very large, or those cases came from elsewhere; give them as imported cases ",
                                 "(an `imported` column) if they did."),
                          length(un), if (length(un) > 1L) "s" else "", format_day(d$dates[un[1L]]),
                          if (length(un) > 1L) paste0(" to ", format_day(d$dates[un[length(un)]])) else ""))
  }
  edge <- core$scales$edge
  if (length(edge) && any(nzchar(edge))) {
    what <- c(W = "how fast Rt changes (W)", rho = "how noisy the counts are (the size rho)")
    k <- names(edge)[nzchar(edge)]
    out <- c(out, sprintf(paste0("The evidence for %s peaks at the %s end of the range searched: the fit may ",
                                 "understate the uncertainty; check the serial interval and the data."),
                          paste(what[k], collapse = " and "), paste(unique(edge[k]), collapse = " and ")))
  }
  # (a fit by date of infection completes the last days itself: its nowcast)
  low <- if (is.null(core$delays)) last_count_check(core, d) else NULL
  if (!is.null(low))
    out <- c(out, sprintf(paste0("The last count (%s on %s) is far below its one-day-ahead predictive band ",
                                 "(%s to %s): it may be an incomplete report, and the latest Rt then runs low. ",
                                 "Drop the day or give it as NA until its reports are complete."),
                          format(low$y), format_day(low$date), format(low$lower), format(low$upper)))
  out
}

# The last day's count against its one-day-ahead prediction: the infectiousness
# of the last day times the Rt of the day before and the weekday factor, with
# the negative-binomial size of the best-supported scales. NULL unless the count lies
# below the prediction's 0.5% quantile.
last_count_check <- function(core, d) {
  post <- core$post
  n_all <- length(d$cases)
  y_T <- d$cases[n_all]
  if (is.null(post) || is.na(y_T) || n_all - core$start < 2L || !core$informed[n_all - 1L]) return(NULL)
  # (only a count model has a predictive band of counts to hold a count against)
  if (!model_keyword(core$mod, "obs_dist", "nbinom", "estimate_rt") %in% count_families) return(NULL)
  lam <- core$lambda[n_all]
  if (is.null(lam) || is.na(lam)) return(NULL)
  s <- core$scale[n_all]
  if (!(lam > 0)) return(NULL)
  R <- post$R[nrow(post$R) - 1L, ]
  mu <- pmax(s * lam * R, 1e-12)
  # (the size of the scales that carry the whole series: locally, a single
  # low count is also what a very overdispersed stretch would explain)
  size <- count_size(core$mod)
  cdf <- function(k) mean(if (all(is.finite(size))) stats::pnbinom(k, size = size, mu = mu) else stats::ppois(k, mu))
  if (cdf(y_T) >= 0.005) return(NULL)
  # Quantiles of the mixture by bisection on the whole numbers.
  q <- function(p) {
    lo <- -1; hi <- max(1, ceiling(max(mu) * 10 + 100))
    while (hi - lo > 1) {
      mid <- floor((lo + hi) / 2)
      if (cdf(mid) >= p) hi <- mid else lo <- mid
    }
    hi
  }
  list(y = y_T, date = d$dates[n_all], lower = q(0.025), upper = q(0.975))
}

# Runs of at most `k` uninformed days with informed days on both sides count
# as informed: over a few days the random walk's interpolation between the
# days around them is what the data say (a sparse series would otherwise
# flicker between informed and not from one day to the next). Longer
# silences, and those at the ends of the series, stay uninformed.
close_gaps <- function(informed, k) {
  r <- rle(informed)
  inner <- seq_along(r$values) > 1L & seq_along(r$values) < length(r$values)
  r$values[!r$values & r$lengths <= k & inner] <- TRUE
  inverse.rle(r)
}
