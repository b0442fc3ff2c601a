# Forecasts of the counts by their own dates (onset or report) from a fit by
# date of infection. The infections are projected as for any fit (see
# predict.vrox_rt), from the imputed infection series; the count of a coming
# day T + k is then Poisson with mean
#   w_{T+k} (sum_{s <= T} gamma_s g_{T+k-s} + sum_{s = T+1}^{T+k} g_{T+k-s} I_s),
# the first sum the cases still to come from infections that have already
# happened (the intensities gamma of the nowcast, so the forecast starts from
# it), the second those of the projected infections I, w the weekday factor.
# A projection draw is paired with a nowcast draw at random: the two are
# drawn given the same posterior, not jointly.
predict_delayed <- function(object, h, observed, nd, projection, opts, fun) {
  st <- object$delay_state
  inner <- object
  inner[c("delays", "delay_state", "nowcast")] <- list(NULL)
  inner$data <- new_df(date = object$rt$date, cases = object$rt$cases)
  K <- nrow(st$g) - 1L
  dates <- st$last + seq_len(h)
  w <- if (is.null(st$weekday)) rep(1, h) else exp(st$weekday[weekday_index(dates, object$has_dates) + 1L])
  # Counts dated by infection: the projection is the forecast itself, with
  # the counts' own weekday factors.
  inner$weekday_effects <- if (K == 0L) st$weekday else NULL
  fi <- predict.vrox_rt(inner, horizon = h, observed = NULL, ndraws = nd, projection = projection, opts = opts)
  D <- fi$draws
  if (K > 0L) {
    S <- ncol(st$future)
    j <- if (S >= ncol(D)) sample.int(S, ncol(D)) else sample.int(S, ncol(D), replace = TRUE)
    G <- st$g[, st$imputation[j], drop = FALSE]
    mu <- matrix(0, h, ncol(D))
    for (k in seq_len(h)) {
      m <- if (k <= K) st$future[k, j] else numeric(ncol(D))
      for (u in max(1L, k - K):k) m <- m + G[k - u + 1L, ] * D[u, ]
      mu[k, ] <- w[k] * m
    }
    D <- matrix(stats::rpois(length(mu), mu), h)
  }
  Q <- count_quantiles(D, rt_probs)
  tab <- data.frame(date = dates, median = Q[, 3], lower_50 = Q[, 2], upper_50 = Q[, 4],
                    lower_95 = Q[, 1], upper_95 = Q[, 5], mean = rowMeans(D))
  y_obs <- read_observed(observed, h, dates, object, fun)
  out <- fi
  out[c("forecast", "draws", "observed", "scores", "daily_scores")] <- list(tab, D, y_obs, NULL, NULL)
  out$history <- utils::tail(new_df(date = object$data$date, cases = object$data$cases), max(28L, 3L * h))
  out$dates_of <- object$delays$dates
  if (!is.null(y_obs)) {
    daily <- forecast_scores(D, Q, y_obs)
    out$daily_scores <- daily
    ok <- !is.na(y_obs)
    out$scores <- c(list(days = sum(ok)), lapply(daily[ok, , drop = FALSE], mean))
  }
  out
}
