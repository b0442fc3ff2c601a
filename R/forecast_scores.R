# Scoring forecasts against the counts that came, and the count quantiles
# of a forecast.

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
