# Fitting and scoring helpers of bench/thin.R: one guarded front-door fit, and
# the measures computed from the Rt tables of many fits.

# Counts as the front door takes them: date, local cases and, where any day
# has them, imported cases (which infect but are not explained by Rt).
front_frame <- function(date, local, imported = NULL) {
  df <- data.frame(date = date, cases = local)
  if (!is.null(imported) && any(imported > 0, na.rm = TRUE)) df$imported <- imported
  df
}

# One estimate_rt() fit at the engine's defaults, never stopping the bench:
# an error, or a fit running past `limit` seconds, is recorded as a failure.
# Warnings are collected (a warning about the draws is the fit saying its own
# Rt is unreliable), messages dropped. Returns the Rt table's columns the
# bench reads, the diagnostics and the time.
thin_fit <- function(df, si, method, seed, limit = 600, scores = FALSE) {
  warns <- character(0)
  set.seed(seed)
  t0 <- proc.time()[["elapsed"]]
  # The engines check for interrupts through Rcpp, which turns the time
  # limit's error into an interrupt: past the limit, an interrupt is the time
  # limit; before it, the user's, which ends the bench.
  guard <- function(expr) tryCatch(expr, error = function(e) { setTimeLimit(elapsed = Inf); e },
                                   interrupt = function(e) {
                                     setTimeLimit(elapsed = Inf)
                                     if (proc.time()[["elapsed"]] - t0 >= limit) simpleError("reached the fit's time limit")
                                     else structure(list(), class = "thin_interrupt")
                                   })
  fit <- guard(guard({
    setTimeLimit(elapsed = limit, transient = TRUE)
    withCallingHandlers(
      suppressMessages(estimate_rt(df, serial_interval(mean = si[1], sd = si[2]), method = method, scores = scores)),
      warning = function(w) { warns <<- c(warns, conditionMessage(w)); invokeRestart("muffleWarning") })
  }))
  setTimeLimit(elapsed = Inf)
  if (inherits(fit, "thin_interrupt")) stop("bench interrupted", call. = FALSE)
  seconds <- proc.time()[["elapsed"]] - t0
  if (inherits(fit, "error"))
    return(list(ok = FALSE, error = conditionMessage(fit), seconds = seconds, warnings = warns))
  r <- fit$rt
  dg <- fit$diagnostics
  num <- function(x) if (is.numeric(x) && length(x) == 1L) as.numeric(x) else NA_real_
  list(ok = TRUE, error = NA_character_, seconds = seconds, warnings = warns,
       warned_draws = any(grepl("converge|effective|R-hat|draws", warns, ignore.case = TRUE)),
       rt = data.frame(median = r$Rt_median, lower = r$Rt_lower_95, upper = r$Rt_upper_95, p1 = r$prob_above_1,
                       informed = as.logical(r$informed)),
       ess_min = num(dg$ess_min), rhat_max = num(dg$rhat_max), sampled = isTRUE(fit$posterior$sampled))
}

# An Rt table of n days that covers nothing: the stand-in of a failed fit, so
# that its days count against the engine rather than vanish.
failed_rt <- function(n) data.frame(median = rep(NA_real_, n), lower = NA_real_, upper = NA_real_, p1 = NA_real_,
                                    informed = NA)

# Per-day scores of one fit against the truth: on every scored day, whether
# the 95% band holds the true Rt (a missing band does not), the absolute
# error of the median, the band's width and whether the day is marked
# uninformed (NA where the fit failed); beside the sliding window's own on the days it is defined.
day_scores <- function(truth, rt, sw, scored) {
  hit <- truth >= rt$lower & truth <= rt$upper
  hit[is.na(hit)] <- FALSE
  sw_ok <- is.finite(sw$median)
  data.frame(day = which(scored), truth = truth[scored], hit = hit[scored],
             err = abs(rt$median - truth)[scored], width = (rt$upper - rt$lower)[scored],
             uninformed = ifelse(is.na(rt$informed), NA, !rt$informed)[scored],
             sw_def = sw_ok[scored], sw_hit = (sw_ok & truth >= sw$lower & truth <= sw$upper)[scored],
             sw_err = abs(sw$median - truth)[scored])
}

# Share of days on which two 95% bands overlap; a missing band overlaps
# nothing.
band_overlap <- function(a, b, days = seq_len(nrow(a))) {
  ov <- a$lower[days] <= b$upper[days] & b$lower[days] <= a$upper[days]
  ov[is.na(ov)] <- FALSE
  ov
}

# Runs of at least `len` consecutive days without a case (a missing count
# breaks a run): a data frame of first and last day.
zero_runs <- function(cases, len = 7L) {
  z <- !is.na(cases) & cases == 0
  r <- rle(z)
  ends <- cumsum(r$lengths)
  starts <- ends - r$lengths + 1L
  keep <- r$values & r$lengths >= len
  data.frame(first = starts[keep], last = ends[keep])
}

# The quiet-stretch and busy-day checks of one fit: for each run of >= 7
# days without a case, the largest P(Rt > 1) inside it; and the days with at
# least 5 cases that the fit marks uninformed.
quiet_checks <- function(cases, rt) {
  runs <- zero_runs(cases)
  pmax1 <- if (nrow(runs)) vapply(seq_len(nrow(runs)), function(i) {
    p <- rt$p1[runs$first[i]:runs$last[i]]
    if (all(is.na(p))) NA_real_ else max(p, na.rm = TRUE)
  }, 0) else numeric(0)
  busy <- which(!is.na(cases) & cases >= 5)
  list(runs = cbind(runs, p_max = pmax1), busy_uninformed = busy[!(rt$informed[busy] %in% TRUE)],
       busy = length(busy))
}

fmt_num <- function(x, d = 2) ifelse(is.finite(x), formatC(x, digits = d, format = "f"), "-")
mark <- function(ok) ifelse(is.na(ok), "  ", ifelse(ok, "ok", "NO"))
