# Delays between an infection and the date a surveillance series counts it:
# the incubation period (infection to symptom onset) and the reporting delay
# (onset, or whatever date the series counts by, to the day the case became
# known). Like serial_interval(), a delay is given as a mean and sd, as daily
# probabilities (lag 0 first: unlike a serial interval, a delay can be zero
# days), or with its uncertainty (ranges of mean and sd, several probability
# vectors, or the posterior draws of an estimate, see estimate_delay()).
#
# Discretisation. A continuous delay X (days) between two events, each known
# only to the day, is recorded as D = floor(X + U) whole days, U uniform on
# (0, 1) the time of day of the first event. So
#   P(D = d) = int_0^1 [F(d + 1 - u) - F(d - u)] du = I(d + 1) - 2 I(d) + I(d - 1),
# with F the distribution function of X and I(x) = int_0^x F(y) dy (0 for
# x <= 0). Its mean is exactly E X (E floor(x + U) = x for every x), which
# the usual "day d holds (d, d + 1]" rule would shift by half a day. The
# weights are cut where 99.9% of the mass is reached (at most delay_max_lag
# days) and renormalised.

delay_max_lag <- 60L

delay <- function(mean, sd, family = c("lognorm", "gamma"), pmf = NULL, n_grid = 3) {
  fun <- "delay"
  if (!is.null(pmf)) {
    if (!missing(mean) || !missing(sd)) abort(fun, "give either `mean` and `sd` or `pmf`, not both.")
    return(delay_from_pmf(pmf, fun))
  }
  if (missing(mean) || missing(sd))
    abort(fun, "give the delay's `mean` and `sd` in days, or its daily probabilities as `pmf` (lag 0 first).")
  if (!is.character(family) || length(family) < 1L || anyNA(family) || !family[1L] %in% c("lognorm", "gamma"))
    abort(fun, "`family` must be \"lognorm\" or \"gamma\", got ", show_value(family), ".")
  family <- family[1L]
  g <- mean_sd_grid(mean, sd, n_grid, fun)
  if (is.null(g)) return(delay_parametric(mean, sd, family, fun))
  set <- lapply(seq_len(nrow(g)), function(i) delay_parametric(g$mean[i], g$sd[i], family, fun)$pmf)
  out <- delay_parametric(base::mean(range(mean)), base::mean(range(sd)), family, fun)
  out$set <- set
  out$range <- list(mean = range(mean), sd = range(sd))
  out
}

# Checks a mean and an sd in days, each a single value or a range
# c(low, high); NULL for single values, else the grid of candidates: every
# combination of n_grid evenly spaced values of each range.
mean_sd_grid <- function(mean, sd, n_grid, fun) {
  for (a in c("mean", "sd")) {
    v <- get(a)
    if (!is.numeric(v) || !length(v) %in% 1:2 || !all(is.finite(v)) || any(v <= 0))
      abort(fun, "`", a, "` must be a single positive number of days, or a range c(low, high) of two, got ",
            show_value(v), ".")
    if (length(v) == 2L && v[1L] > v[2L])
      abort(fun, "the range `", a, "` must be given as c(low, high), got ", show_value(v), ".")
  }
  if (length(mean) == 1L && length(sd) == 1L) return(NULL)
  n_grid <- check_count(n_grid, fun, "n_grid", " of values per range")
  if (n_grid < 2L) abort(fun, "`n_grid` must be at least 2 to span a range, got ", n_grid, ".")
  grid_of <- function(v) if (length(v) == 2L && v[1L] < v[2L]) seq(v[1L], v[2L], length.out = n_grid) else v[1L]
  expand.grid(mean = grid_of(mean), sd = grid_of(sd))
}

# I(x) = int_0^x F(y) dy = x F(x) - E[X; X <= x] for the gamma and the
# lognormal, from their partial expectations.
delay_integrated_cdf <- function(x, family, p1, p2) {
  out <- numeric(length(x))
  ok <- x > 0
  z <- x[ok]
  out[ok] <- if (family == "gamma") {
    z * stats::pgamma(z, p1, p2) - (p1 / p2) * stats::pgamma(z, p1 + 1, p2)
  } else {
    z * stats::plnorm(z, p1, p2) - exp(p1 + p2^2 / 2) * stats::pnorm((log(z) - p1 - p2^2) / p2)
  }
  out
}

delay_parametric <- function(mean, sd, family, fun) {
  m <- as.numeric(mean); s <- as.numeric(sd)
  if (family == "gamma") {
    p1 <- (m / s)^2; p2 <- m / s^2                       # shape, rate
    q <- stats::qgamma(0.999, p1, p2)
    cdf <- function(x) stats::pgamma(x, p1, p2)
  } else {
    p2 <- sqrt(log1p((s / m)^2)); p1 <- log(m) - p2^2 / 2   # meanlog, sdlog
    q <- stats::qlnorm(0.999, p1, p2)
    cdf <- function(x) stats::plnorm(x, p1, p2)
  }
  K <- as.integer(min(delay_max_lag, max(1, ceiling(q) + 1)))
  I <- delay_integrated_cdf(-1:(K + 1), family, p1, p2)
  w <- pmax(I[3:(K + 3)] - 2 * I[2:(K + 2)] + I[1:(K + 1)], 0)   # lags 0..K
  mass <- sum(w)
  if (mass < 0.95)
    abort(fun, sprintf("the %d daily lags a delay may have hold only %.1f%% of this delay's probability; ",
                       delay_max_lag, 100 * mass), "give a shorter delay, or its daily probabilities as `pmf`.")
  new_delay(w / mass, family = family, params = c(p1, p2), given = c(mean = m, sd = s))
}

# A delay from one probability vector (lag 0 first), or a set of them (a list,
# or a matrix with one vector per column) whose average is the centre.
delay_from_pmf <- function(pmf, fun) {
  if (is.data.frame(pmf)) pmf <- as.list(pmf)
  if (is.matrix(pmf)) pmf <- if (ncol(pmf) == 1L) as.vector(pmf) else lapply(seq_len(ncol(pmf)), function(j) pmf[, j])
  if (is.list(pmf)) {
    if (length(pmf) == 0L) abort(fun, "`pmf` holds no probability vector.")
    ws <- lapply(seq_along(pmf), function(j) delay_weights(pmf[[j]], paste0("`pmf` (vector ", j, ")"), fun))
    out <- new_delay(pad_mean(ws), family = "discrete")
    out$set <- ws
    return(out)
  }
  new_delay(delay_weights(pmf, "`pmf`", fun), family = "discrete")
}

delay_weights <- function(p, what, fun) {
  if (!is.numeric(p) || (!is.null(dim(p)) && length(dim(p)) > 1L) || length(p) < 1L)
    abort(fun, what, " must be a numeric vector of daily probabilities starting at lag 0, got ", show_value(p), ".")
  p <- as.numeric(p)
  bad <- which(!is.finite(p) | p < 0)
  if (length(bad))
    abort(fun, what, " must hold non-negative finite probabilities; element ", bad[1L], " (lag ", bad[1L] - 1L, ") is ",
          show_value(p[bad[1L]]), ".")
  if (!(sum(p) > 0)) abort(fun, what, " puts no weight on any lag.")
  p <- p[seq_len(max(which(p > 0)))]
  if (length(p) > delay_max_lag + 1L) {
    cut <- sum(p[-seq_len(delay_max_lag + 1L)]) / sum(p)
    if (cut > 0.05)
      abort(fun, what, sprintf(" puts %.1f%% of its weight beyond lag %d, the longest delay allowed.", 100 * cut,
                               delay_max_lag))
    p <- p[seq_len(delay_max_lag + 1L)]
  }
  p / sum(p)
}

# The average of probability vectors of different lengths.
pad_mean <- function(ws) {
  L <- max(lengths(ws))
  rowMeans(vapply(ws, function(w) c(w, numeric(L - length(w))), numeric(L)))
}

new_delay <- function(pmf, family, params = NULL, given = NULL, source = "given", ...) {
  l <- seq_along(pmf) - 1L
  m <- sum(l * pmf)
  structure(c(list(pmf = as.numeric(pmf), mean = m, sd = sqrt(sum((l - m)^2 * pmf)), family = family,
                   params = params, given = given, source = source, set = NULL), list(...)),
            class = "vrox_delay")
}

print.vrox_delay <- function(x, ...) {
  what <- switch(x$family, lognorm = "lognormal", gamma = "gamma", discrete = "discrete", x$family)
  src <- if (identical(x$source, "given")) "" else paste0(", estimated from ", x$source)
  cat(sprintf("Delay (%s%s): mean %s days, sd %s days, lags 0-%d\n", what, src, format(signif(x$mean, 3)),
              format(signif(x$sd, 3)), length(x$pmf) - 1L))
  if (length(x$set) > 0L) {
    ms <- vapply(x$set, function(p) sum((seq_along(p) - 1) * p), numeric(1))
    cat(sprintf("  %d candidates (uncertainty): mean %s-%s days\n", length(x$set), format(signif(min(ms), 3)),
                format(signif(max(ms), 3))))
  }
  if (!is.null(x$cases)) cat(sprintf("  from %s cases", format(round(x$cases), big.mark = ",")),
                             if (!is.null(x$as_of)) paste0(" known by ", format_day(x$as_of)), "\n", sep = "")
  shown <- paste(formatC(utils::head(x$pmf, 10L), digits = 3, format = "g"), collapse = " ")
  cat(sprintf("  P(lag 0..%d): %s%s\n", min(9L, length(x$pmf) - 1L), shown, if (length(x$pmf) > 10L) " ..." else ""))
  invisible(x)
}

# Distribution of the sum of two independent delays.
convolve_pmf <- function(a, b) {
  out <- numeric(length(a) + length(b) - 1L)
  for (i in seq_along(a)) out[i - 1L + seq_along(b)] <- out[i - 1L + seq_along(b)] + a[i] * b
  out
}

# --- What the dates of a series are, and the delays that lead to them --------

delays <- function(dates = c("onset", "report", "infection"), incubation = NULL, reporting = NULL, as_of = NULL,
                   imputations = NULL) {
  fun <- "delays"
  if (!is.character(dates) || length(dates) < 1L || anyNA(dates) || !dates[1L] %in% c("onset", "report", "infection"))
    abort(fun, "`dates` must be \"onset\", \"report\" or \"infection\" (what the dates of the counts are), got ",
          show_value(dates), ".")
  dates <- dates[1L]
  for (a in c("incubation", "reporting")) {
    v <- get(a)
    if (!is.null(v) && !inherits(v, "vrox_delay"))
      abort(fun, "`", a, "` must be built by delay() or estimate_delay(), got ", show_value(v), ".")
  }
  if (dates == "infection" && !is.null(incubation))
    abort(fun, "counts dated by infection have no incubation period to undo; leave `incubation` out.")
  if (dates == "report" && !is.null(incubation) && is.null(reporting))
    abort(fun, "counts dated by report are infections delayed by the incubation period and then the reporting ",
          "delay; give `reporting` too.")
  if (!is.null(as_of) && (length(as_of) != 1L || is.na(as_of) || !(is.numeric(as_of) || inherits(as_of, "Date") ||
                                                                    is.character(as_of))))
    abort(fun, "`as_of` must be a single date (the day the counts were extracted), got ", show_value(as_of), ".")
  if (is.character(as_of)) as_of <- as_dates(as_of, "`as_of`", fun)
  if (!is.null(imputations)) {
    imputations <- check_count(imputations, fun, "imputations", " of imputed infection series")
    if (imputations < 2L || imputations > 200L)
      abort(fun, "`imputations` must be from 2 to 200, got ", imputations, ".")
  }
  # Counts dated by report are complete once the day is over; any other
  # date is known only after the reporting delay (the last days are short).
  truncation <- if (dates == "report") NULL else reporting
  rt_date <- switch(dates, infection = "infection", onset = if (is.null(incubation)) "onset" else "infection",
                    report = if (!is.null(incubation)) "infection" else if (!is.null(reporting)) "onset" else "report")
  structure(list(dates = dates, incubation = incubation, reporting = reporting, as_of = as_of,
                 imputations = imputations, truncation = truncation, rt_date = rt_date),
            class = "vrox_delays")
}

print.vrox_delays <- function(x, ...) {
  cat(sprintf("Counts dated by %s; Rt by date of %s\n", x$dates, x$rt_date))
  if (!is.null(x$incubation)) { cat("Incubation period: "); print(x$incubation) }
  if (!is.null(x$reporting)) {
    cat(if (x$dates == "report") "Reporting delay: " else "Reporting delay (the last days are completed by it): ")
    print(x$reporting)
  }
  if (!is.null(x$as_of)) cat("Known as of", format_day(x$as_of), "\n")
  invisible(x)
}

# One draw of the delays for an imputation: a candidate of each delay (a
# random one where the delay carries candidates), then the delay from
# infection to the date of the counts (lag 0 with probability 1 for counts
# dated by infection) and the reporting delay that truncates the last days.
draw_delays <- function(dl) {
  pick <- function(x) if (is.null(x)) NULL else if (length(x$set) == 0L) x$pmf else x$set[[sample.int(length(x$set), 1L)]]
  inc <- pick(dl$incubation)
  rep <- pick(dl$reporting)
  to_date <- switch(dl$dates, infection = 1, onset = if (is.null(inc)) 1 else inc,
                    report = convolve_pmf(if (is.null(inc)) 1 else inc, if (is.null(rep)) 1 else rep))
  list(g = to_date, f = if (dl$dates == "report") NULL else rep)
}
