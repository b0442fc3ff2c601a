# A reporting delay estimated from the data that show it: a line list with two
# dates per case, a reporting triangle (counts by reference date and delay),
# or several snapshots of the same series taken on different days.
#
# Right truncation. At the day the data are known (`as_of`, T), a case with
# reference date s and delay d is seen only if s + d <= T. The delays seen
# among recent reference dates are therefore short ones, and their plain
# distribution is biased towards short delays exactly where it matters. The
# estimator used here corrects for that: with F the distribution function of
# the delay (F(D) = 1 at the longest delay D), the likelihood of the cases of
# reference date s, given that they were seen, is prod f(d) / F(T - s), and
# it factorises over the reverse hazards
#   r_d = F(d - 1) / F(d) = P(delay <= d - 1 | delay <= d),   d = 1 .. D,
# each a binomial in the cases whose reference date could show a delay of d
# (s <= T - d): of those with a delay of at most d, the ones with at most
# d - 1. Its maximum is the nonparametric (Lynden-Bell) estimate; with a
# Beta(1/2, 1/(2D)) prior on each r_d the posterior is a product of
# independent Betas, from which the delay's uncertainty is drawn exactly.
# (The prior's second parameter is small because every r_d below 1 moves
# mass to longer delays: a Jeffreys Beta(1/2, 1/2) on each of D reverse
# hazards would put about D / (2 N) of the mass, N cases, beyond delays no
# case has shown, a fifth of it for 30 cases and a month of lags.)
#
# Snapshots taken less often than daily tell only that a case appeared
# between two snapshots, an interval of delays. Then the delay is estimated
# by EM (Turnbull's self-consistency with truncation: within an interval the
# cases are spread by the current delay, and the cases not yet seen are added
# by F(T - s)), and the reverse hazards are drawn from the completed counts.
#
# Which reference dates, and how much each weighs. Reporting speeds up and
# slows down over an epidemic (a new laboratory, a backlog), and the delay of
# the last days is that of recent cases. So only recent reference dates are
# used (the last 4 weeks, longer for long delays, widened a week at a time
# until they hold 200 cases, or all the data), and within them the counts of
# reference date s enter the reverse hazards with the weight
# 2^(-(T - s) / half_life), a discounted likelihood: cases reported fast in
# the last days move the short delays at once, while the long delays, which
# only older dates can show, still come from those.

estimate_delay <- function(linelist = NULL, triangle = NULL, snapshots = NULL, from = "onset", to = "report",
                           count_col = "cases", date_col = "date", as_of = NULL, window = NULL,
                           half_life = 14, max_delay = 60, draws = 200) {
  fun <- "estimate_delay"
  given <- c(linelist = !is.null(linelist), triangle = !is.null(triangle), snapshots = !is.null(snapshots))
  if (sum(given) != 1L)
    abort(fun, "give exactly one of `linelist` (two dates per case), `triangle` (counts by reference date and ",
          "delay) or `snapshots` (the series as known on several days).")
  for (a in c("from", "to", "count_col", "date_col")) {
    v <- get(a)
    if (!is.character(v) || length(v) != 1L || is.na(v)) abort(fun, "`", a, "` must be a single column name, got ",
                                                               show_value(v), ".")
  }
  if (!is.null(as_of)) {
    if (length(as_of) != 1L || is.na(as_of)) abort(fun, "`as_of` must be a single date, got ", show_value(as_of), ".")
    as_of <- as_dates(as_of, "`as_of`", fun)
  }
  if (!is.null(window)) window <- check_count(window, fun, "window", " of days")
  if (!is.numeric(half_life) || length(half_life) != 1L || is.na(half_life) || half_life <= 0)
    abort(fun, "`half_life` must be a positive number of days (Inf: every reference date weighs the same), got ",
          show_value(half_life), ".")
  max_delay <- check_count(max_delay, fun, "max_delay", " of days")
  if (max_delay > delay_max_lag) abort(fun, "`max_delay` must be at most ", delay_max_lag, " days, got ", max_delay, ".")
  draws <- check_count(draws, fun, "draws", " of posterior draws")
  if (draws > 10000L) abort(fun, "`draws` must be at most 10000, got ", draws, ".")
  obs <- if (given[["linelist"]]) delay_records_linelist(linelist, from, to, as_of, fun)
         else if (given[["triangle"]]) delay_records_triangle(triangle, from, to, count_col, as_of, fun)
         else delay_records_snapshots(snapshots, date_col, count_col, as_of, fun)
  rec <- obs$records
  if (!nrow(rec) || !(sum(rec$n) > 0)) abort(fun, "the data hold no case with its delay.")
  T_day <- as.numeric(obs$as_of)
  kappa <- if (all(rec$lo == rec$hi)) day_concentration(rec, T_day) else Inf
  win <- if (is.null(window)) auto_window(rec, T_day) else window
  rec <- rec[rec$ref > T_day - win, , drop = FALSE]
  if (sum(rec$n) < 1) abort(fun, "no case falls in the last ", win, " days of reference dates before ",
                            format_day(obs$as_of), ".")
  D <- min(max_delay, max(rec$hi[rec$n > 0]))
  if (any(rec$lo > D & rec$n > 0))
    message(fun, ": ", sum(rec$n[rec$lo > D]), " case(s) with a delay above ", D, " days counted at ", D, " days.")
  rec$lo <- pmin(rec$lo, D); rec$hi <- pmin(rec$hi, D)
  refs <- sort(unique(rec$ref))
  trunc <- pmin(T_day - refs, D)
  exact <- all(rec$lo == rec$hi)
  tri <- if (exact) exact_triangle(rec, refs, D) else em_triangle(rec, refs, trunc, D)
  P <- reverse_hazard_draws(tri * 2^(-(T_day - refs) / half_life), trunc, D, draws)
  out <- new_delay(rowMeans(P), family = "discrete", source = obs$source, cases = sum(rec$n), as_of = obs$as_of,
                   window = win, interval_data = !exact, concentration = kappa)
  out$set <- lapply(seq_len(ncol(P)), function(j) P[, j])
  out
}

# How much the share of a day's cases reported by a given delay varies from
# day to day beyond the binomial: reports come in batches (a laboratory run,
# a weekend), so a day's share reported by d days is modelled as
# Beta(kappa F(d), kappa (1 - F(d))). With p_s the share of day s reported
# by d and N_s its cases, var(p_s) = F (1 - F) (1 / N_s + (1 - 1 / N_s) r),
# r = 1 / (kappa + 1); r by moments over the days of the last 13 weeks whose
# cases are nearly all in (at least the 99th percentile of the delays
# before the day the data are known), at the quartiles of the delay.
# Inf (no extra variation) when fewer than 10 such days hold 5 cases.
day_concentration <- function(rec, T_day) {
  o <- order(rec$lo)
  q99 <- rec$lo[o][which(cumsum(rec$n[o]) >= 0.99 * sum(rec$n))[1L]]
  old <- rec[rec$ref <= T_day - q99 & rec$ref > T_day - 91 - q99, , drop = FALSE]
  if (!nrow(old)) return(Inf)
  tot <- tapply(old$n, old$ref, sum)
  days <- as.numeric(names(tot))[tot >= 5]
  if (length(days) < 10L) return(Inf)
  old <- old[old$ref %in% days, , drop = FALSE]
  Ns <- as.numeric(tot[as.character(days)])
  o <- order(old$lo)
  cum <- cumsum(old$n[o]) / sum(old$n)
  r <- vapply(c(0.25, 0.5, 0.75), function(p) {
    d <- old$lo[o][which(cum >= p)[1L]]
    ps <- as.numeric(tapply(old$n * (old$lo <= d), factor(old$ref, levels = days), sum)) / Ns
    Fd <- sum(ps * Ns) / sum(Ns)
    v <- Fd * (1 - Fd)
    if (!(v > 0)) return(NA_real_)
    (sum((ps - Fd)^2) - sum(v / Ns)) / sum(v * (1 - 1 / Ns))
  }, 0)
  r <- mean(r, na.rm = TRUE)
  if (!is.finite(r) || r <= 0) return(Inf)
  1 / min(r, 0.5) - 1
}

# Reference dates from the last 4 weeks (at least twice the 95th percentile
# of the delays seen, so that long delays have reference dates to show
# them), widened a week at a time until they hold 500 cases.
auto_window <- function(rec, T_day) {
  span <- T_day - min(rec$ref) + 1
  o <- order(rec$lo)
  q95 <- rec$lo[o][which(cumsum(rec$n[o]) >= 0.95 * sum(rec$n))[1L]]
  w <- max(28, 2 * q95)
  while (w < span && sum(rec$n[rec$ref > T_day - w]) < 200) w <- w + 7
  min(w, span)
}

# Counts by reference date (rows, in `refs`) and delay 0..D (columns).
exact_triangle <- function(rec, refs, D) {
  tri <- matrix(0, length(refs), D + 1L)
  i <- match(rec$ref, refs)
  for (k in seq_len(nrow(rec))) tri[i[k], rec$lo[k] + 1L] <- tri[i[k], rec$lo[k] + 1L] + rec$n[k]
  tri
}

# Interval data: the delay by EM, then the counts of each interval spread over
# its days by it.
em_triangle <- function(rec, refs, trunc, D) {
  p <- rep(1 / (D + 1), D + 1L)
  i <- match(rec$ref, refs)
  n_ref <- as.numeric(tapply(rec$n, factor(i, levels = seq_along(refs)), sum))
  n_ref[is.na(n_ref)] <- 0
  range_sum <- function(v, lo, hi) { cs <- c(0, cumsum(v)); cs[hi + 2L] - cs[lo + 1L] }
  spread <- function(coef, lo, hi) {            # sum of coef over the ranges that hold each day
    a <- tabulate_w(lo + 1L, coef, D + 2L) - tabulate_w(hi + 2L, coef, D + 2L)
    cumsum(a)[seq_len(D + 1L)]
  }
  for (it in seq_len(5000L)) {
    Pi <- pmax(range_sum(p, rec$lo, rec$hi), 1e-300)
    seen <- p * spread(rec$n / Pi, rec$lo, rec$hi)
    Fs <- pmax(cumsum(p)[trunc + 1L], 1e-300)
    # Cases of reference dates whose longer delays are not seen yet.
    short <- trunc < D
    ghost <- p * spread((n_ref / Fs)[short], trunc[short] + 1L, rep(D, sum(short)))
    new <- seen + ghost
    new <- new / sum(new)
    done <- max(abs(new - p)) < 1e-10
    p <- new
    if (done) break
  }
  tri <- matrix(0, length(refs), D + 1L)
  Pi <- pmax(range_sum(p, rec$lo, rec$hi), 1e-300)
  for (k in seq_len(nrow(rec))) {
    d <- rec$lo[k]:rec$hi[k]
    tri[i[k], d + 1L] <- tri[i[k], d + 1L] + rec$n[k] * p[d + 1L] / Pi[k]
  }
  tri
}

tabulate_w <- function(idx, w, n) {
  out <- numeric(n)
  s <- tapply(w, factor(idx, levels = seq_len(n)), sum)
  out[!is.na(s)] <- s[!is.na(s)]
  out
}

# Posterior draws (columns) of the delay over lags 0..D from the reverse
# hazards: r_d ~ Beta(1/2 + cases with delay <= d - 1, 1/(2D) + cases with
# delay d), both among the reference dates that could show a delay of d; then
# F(D) = 1, F(d - 1) = r_d F(d).
reverse_hazard_draws <- function(tri, trunc, D, draws) {
  if (D == 0L) return(matrix(1, 1L, draws))
  cum <- t(apply(tri, 1L, cumsum))
  if (D + 1L == 1L || is.null(dim(cum))) cum <- matrix(cum, nrow(tri))
  P <- matrix(0, D + 1L, draws)
  Fd <- matrix(1, D + 1L, draws)          # row d + 1: F(d)
  for (d in D:1) {
    el <- trunc >= d
    below <- sum(cum[el, d])               # delay <= d - 1
    at <- sum(cum[el, d + 1L]) - below     # delay == d
    r <- stats::rbeta(draws, below + 0.5, at + 0.5 / D)
    Fd[d, ] <- r * Fd[d + 1L, ]
  }
  P[1L, ] <- Fd[1L, ]
  P[-1L, ] <- Fd[-1L, , drop = FALSE] - Fd[-(D + 1L), , drop = FALSE]
  pmax(P, 0)
}

# --- Input forms, each to records (ref, lo, hi, n): n cases of reference day
# `ref` whose delay lies in lo..hi days, and the day the data are known. ---

delay_records_linelist <- function(x, from, to, as_of, fun) {
  if (!is.data.frame(x)) abort(fun, "`linelist` must be a data frame with one row per case, got ", class(x)[1L], ".")
  miss <- setdiff(c(from, to), names(x))
  if (length(miss))
    abort(fun, "`linelist` has no column ", paste0("\"", miss, "\"", collapse = " and no column "), " (its columns: ",
          paste0("\"", names(x), "\"", collapse = ", "), "); name the two dates with `from` and `to`.")
  a <- as_dates(x[[from]], paste0("`linelist$", from, "`"), fun, allow_na = TRUE)
  b <- as_dates(x[[to]], paste0("`linelist$", to, "`"), fun, allow_na = TRUE)
  if (inherits(a, "Date") != inherits(b, "Date"))
    abort(fun, "`linelist$", from, "` and `linelist$", to, "` must both be dates or both be day numbers.")
  ok <- !is.na(a) & !is.na(b)
  if (sum(!ok)) message(fun, ": ", sum(!ok), " case(s) without both dates left out.")
  a <- a[ok]; b <- b[ok]
  if (is.null(as_of)) as_of <- max(b)
  known <- b <= as_of
  a <- a[known]; b <- b[known]
  d <- as.numeric(b) - as.numeric(a)
  if (any(abs(d - round(d)) > 1e-8)) abort(fun, "the dates of `linelist` must be whole days.")
  if (any(d < 0)) {
    message(fun, ": ", sum(d < 0), " case(s) whose `", to, "` comes before `", from, "` left out.")
    a <- a[d >= 0]; d <- d[d >= 0]
  }
  if (!length(d)) abort(fun, "`linelist` holds no case with both dates known by ", format_day(as_of), ".")
  agg <- stats::aggregate(list(n = rep(1, length(d))), list(ref = as.numeric(a), lo = round(d)), sum)
  list(records = data.frame(ref = agg$ref, lo = agg$lo, hi = agg$lo, n = agg$n), as_of = as_of, source = "a line list")
}

delay_records_triangle <- function(x, from, to, count_col, as_of, fun) {
  if (is.data.frame(x) && all(c(from, to) %in% names(x))) {
    if (!count_col %in% names(x)) abort(fun, "`triangle` in long form needs a count column \"", count_col, "\".")
    a <- as_dates(x[[from]], paste0("`triangle$", from, "`"), fun)
    b <- as_dates(x[[to]], paste0("`triangle$", to, "`"), fun)
    n <- count_column(x[[count_col]], paste0("`triangle$", count_col, "`"), fun)
    if (anyNA(n) || any(n < 0)) abort(fun, "`triangle$", count_col, "` must hold non-negative counts.")
    if (is.null(as_of)) as_of <- max(b)
    keep <- b <= as_of & n > 0
    d <- as.numeric(b) - as.numeric(a)
    if (any(d[keep] < 0)) abort(fun, "`triangle` has counts reported before their reference date.")
    rec <- data.frame(ref = as.numeric(a[keep]), lo = round(d[keep]), hi = round(d[keep]), n = n[keep])
    return(list(records = rec, as_of = as_of, source = "a reporting triangle"))
  }
  if (is.data.frame(x)) {
    first <- x[[1L]]
    if (inherits(first, c("Date", "character", "factor", "POSIXt"))) {
      refs <- as_dates(first, "the first column of `triangle`", fun)
      x <- x[-1L]
    } else refs <- NULL
    x <- as.matrix(x)
  } else if (is.matrix(x)) {
    refs <- if (!is.null(rownames(x))) tryCatch(as_dates(rownames(x), "the row names of `triangle`", fun),
                                                 error = function(e) NULL)
  } else {
    abort(fun, "`triangle` must be a matrix (rows: reference dates; columns: delays 0, 1, ...) or a data frame, got ",
          class(x)[1L], ".")
  }
  if (!is.numeric(x) || ncol(x) < 1L || nrow(x) < 1L)
    abort(fun, "`triangle` must hold counts, one row per reference date and one column per delay 0, 1, ...")
  if (is.null(refs)) refs <- seq_len(nrow(x))
  if (is.null(as_of)) as_of <- max(refs)
  D <- ncol(x) - 1L
  cells <- which(!is.na(x) & x != 0, arr.ind = TRUE)
  if (any(x[!is.na(x)] < 0)) abort(fun, "`triangle` must hold non-negative counts.")
  s <- as.numeric(refs)[cells[, 1L]]
  d <- cells[, 2L] - 1L
  if (any(s + d > as.numeric(as_of)))
    abort(fun, "`triangle` holds counts reported after ", format_day(as_of), " (reference date plus delay); give `as_of`.")
  rec <- data.frame(ref = s, lo = d, hi = d, n = x[cells])
  list(records = rec, as_of = as_of, source = "a reporting triangle")
}

delay_records_snapshots <- function(x, date_col, count_col, as_of, fun) {
  if (is.data.frame(x)) {
    if (!all(c("as_of", date_col, count_col) %in% names(x)))
      abort(fun, "`snapshots` as a data frame needs the columns \"as_of\", \"", date_col, "\" and \"", count_col, "\".")
    a <- as_dates(x$as_of, "`snapshots$as_of`", fun)
    x <- split(x[c(date_col, count_col)], as.numeric(a))
    names(x) <- NULL
    x <- stats::setNames(x, sort(unique(as.numeric(a))))
    stamp <- sort(unique(a))
  } else if (is.list(x) && length(x) >= 2L && !is.null(names(x)) && all(nzchar(names(x)))) {
    stamp <- if (all(grepl("^[0-9]+$", names(x)))) as.numeric(names(x))   # day numbers
             else as_dates(names(x), "the names of `snapshots`", fun)
  } else {
    abort(fun, "`snapshots` must be a list of at least two series named by the day each was known, or a data frame ",
          "with columns \"as_of\", \"", date_col, "\" and \"", count_col, "\".")
  }
  if (length(x) < 2L) abort(fun, "`snapshots` must hold at least two snapshots.")
  o <- order(as.numeric(stamp))
  x <- x[o]; stamp <- stamp[o]
  if (anyDuplicated(as.numeric(stamp))) abort(fun, "two `snapshots` carry the same day.")
  series <- lapply(seq_along(x), function(k) snapshot_series(x[[k]], date_col, count_col, k, fun))
  if (is.null(as_of)) as_of <- stamp[length(stamp)]
  keep <- as.numeric(stamp) <= as.numeric(as_of)
  series <- series[keep]; stamp <- as.numeric(stamp[keep])
  if (length(series) < 2L) abort(fun, "fewer than two `snapshots` were taken by ", format_day(as_of), ".")
  refs <- sort(unique(unlist(lapply(series, `[[`, "ref"))))
  C <- vapply(series, function(s) { v <- numeric(length(refs)); v[match(s$ref, refs)] <- s$n; v }, numeric(length(refs)))
  C <- matrix(C, length(refs))
  out <- list()
  neg <- 0
  for (k in seq_along(stamp)) {
    seen <- refs <= stamp[k]
    prev <- if (k == 1L) rep(NA_real_, length(refs)) else C[, k - 1L]
    first <- seen & (k == 1L | refs > c(-Inf, stamp)[k])
    inc <- ifelse(first, C[, k], C[, k] - prev)
    neg <- neg + sum(pmin(inc[seen], 0))
    lo <- ifelse(first, 0, stamp[max(1L, k - 1L)] - refs + 1)
    out[[k]] <- data.frame(ref = refs[seen], lo = lo[seen], hi = stamp[k] - refs[seen], n = pmax(inc[seen], 0))
  }
  if (neg < 0) message(fun, ": counts that went down between snapshots (", -neg, " in all) were read as no new reports.")
  rec <- do.call(rbind, out)
  rec <- rec[rec$n > 0, , drop = FALSE]
  if (!nrow(rec)) abort(fun, "`snapshots` hold no case.")
  list(records = rec, as_of = as_of, source = "snapshots")
}

# One snapshot as reference days and counts: a data frame with the date and
# count columns, or a vector of counts of days 1, 2, ...
snapshot_series <- function(s, date_col, count_col, k, fun) {
  what <- paste0("snapshot ", k, " of `snapshots`")
  if (is.numeric(s) && is.null(dim(s))) return(data.frame(ref = seq_along(s), n = ifelse(is.na(s), 0, s)))
  if (!is.data.frame(s) || !all(c(date_col, count_col) %in% names(s)))
    abort(fun, what, " must be a vector of daily counts or a data frame with columns \"", date_col, "\" and \"",
          count_col, "\".")
  n <- count_column(s[[count_col]], paste0("the counts of ", what), fun)
  if (any(n < 0, na.rm = TRUE)) abort(fun, "the counts of ", what, " must be non-negative.")
  data.frame(ref = as.numeric(as_dates(s[[date_col]], paste0("the dates of ", what), fun)), n = ifelse(is.na(n), 0, n))
}
