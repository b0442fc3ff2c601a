# Validation of every engine behind estimate_rt() on data the package did not
# generate: a panel of renewal-process outbreaks simulated in plain R
# (bench/common/panel.R) whose true Rt is known, and the real outbreak series
# bundled with the package, where the truth is unknown and the engines are
# checked against a conjugate sliding window and against each other.
#
# Run from the package root after `make install`:
#
#   R_LIBS=.lib Rscript bench/validate_rt.R
#
# Environment variables, to make a quick run:
#   VROX_ENGINES    comma-separated engine names (default: all of vrox_methods())
#   VROX_SEEDS      simulated series per scenario (default 3)
#   VROX_SCENARIOS  comma-separated scenarios (default: all)
#   VROX_REAL       0 to skip the real series
#
# On the panel, for each engine and scenario: coverage of the true Rt by the
# 95% band over days (the first 10 days left out, as they carry the seeding;
# days an engine marks as not informed left out too), median absolute error of
# the posterior median, mean band width, and seconds per fit. The sliding
# window ("window") is scored on the same days. It estimates the average Rt
# over the week ending on each day, so it lags a true Rt that moves.
suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")

engines <- env_list("VROX_ENGINES", vrox_methods())
bad <- setdiff(engines, vrox_methods())
if (length(bad) > 0L) stop("unknown engines: ", paste(bad, collapse = ", "))
nseed <- as.integer(Sys.getenv("VROX_SEEDS", "3"))
scenarios <- env_list("VROX_SCENARIOS", panel_scenarios)
do_real <- Sys.getenv("VROX_REAL", "1") != "0"

# Fits one engine, never stopping the bench: an error becomes a NULL fit and
# its message, kept for the failure count.
fit_engine <- function(df, si_mean, si_sd, method) {
  t0 <- proc.time()[["elapsed"]]
  fit <- tryCatch(estimate_rt(df, serial_interval(mean = si_mean, sd = si_sd), method = method, scores = FALSE),
                  error = function(e) structure(conditionMessage(e), class = "bench_error"))
  list(fit = if (inherits(fit, "bench_error")) NULL else fit,
       error = if (inherits(fit, "bench_error")) as.character(fit) else NA_character_,
       seconds = proc.time()[["elapsed"]] - t0)
}

# The days a band is scored on: past the seeding, informed where the engine
# says so, and with finite bounds.
score_days <- function(n, rt = NULL, skip = 10L) {
  keep <- seq_len(n) > skip
  if (!is.null(rt) && "informed" %in% names(rt)) keep <- keep & as.logical(rt$informed) %in% TRUE
  keep
}

band_metrics <- function(truth, med, lo, hi, keep) {
  keep <- keep & is.finite(med) & is.finite(lo) & is.finite(hi)
  list(hit = (truth >= lo & truth <= hi)[keep], err = abs(med - truth)[keep], width = (hi - lo)[keep])
}

# ---- simulated panel ------------------------------------------------------
acc <- list()
add <- function(engine, scenario, m, seconds = NA_real_, failed = FALSE) {
  key <- paste(engine, scenario, sep = "\r")
  a <- acc[[key]]
  if (is.null(a)) a <- list(engine = engine, scenario = scenario, hit = NULL, err = NULL, width = NULL,
                            seconds = NULL, fits = 0L, fails = 0L)
  a$fits <- a$fits + 1L
  if (failed) a$fails <- a$fails + 1L
  if (!is.null(m)) { a$hit <- c(a$hit, m$hit); a$err <- c(a$err, m$err); a$width <- c(a$width, m$width) }
  if (is.finite(seconds)) a$seconds <- c(a$seconds, seconds)
  acc[[key]] <<- a
}

errors <- character(0)
for (sc in scenarios) {
  for (seed in seq_len(nseed)) {
    p <- panel_simulate(sc, 1000L + seed)
    n <- length(p$cases)
    df <- data.frame(date = p$date, cases = p$cases)
    sw <- sliding_window_rt(p$cases, p$w)
    add("window", sc, band_metrics(p$R, sw$median, sw$lower, sw$upper, score_days(n)))
    for (m in engines) {
      r <- fit_engine(df, p$si[["mean"]], p$si[["sd"]], m)
      if (is.null(r$fit)) {
        add(m, sc, NULL, r$seconds, failed = TRUE)
        errors <- c(errors, sprintf("%s / %s seed %d: %s", m, sc, seed, r$error))
        next
      }
      rt <- r$fit$rt
      add(m, sc, band_metrics(p$R, rt$Rt_median, rt$Rt_lower_95, rt$Rt_upper_95, score_days(n, rt)), r$seconds)
    }
  }
}

# Cross-check of the sliding window against EpiEstim's estimate_R given the same
# discrete serial interval (a weight 0 on day 0, then ours) and its default
# Gamma(1, scale 5) prior: the two should agree to rounding (they did exactly
# when this bench was written).
if (requireNamespace("EpiEstim", quietly = TRUE)) {
  p <- panel_simulate("wave", 1001L); n <- length(p$cases)
  sw <- sliding_window_rt(p$cases, p$w)
  cfg <- EpiEstim::make_config(list(si_distr = c(0, p$w), t_start = 2:(n - 6), t_end = 8:n))
  er <- suppressWarnings(EpiEstim::estimate_R(p$cases, method = "non_parametric_si", config = cfg))$R
  cat(sprintf("Sliding window vs EpiEstim::estimate_R (wave, seed 1001): max |diff| median %.2g, 2.5%% %.2g, 97.5%% %.2g\n\n",
              max(abs(er[["Median(R)"]] - sw$median[8:n])), max(abs(er[["Quantile.0.025(R)"]] - sw$lower[8:n])),
              max(abs(er[["Quantile.0.975(R)"]] - sw$upper[8:n]))))
}

summarise <- function(a) {
  data.frame(engine = a$engine, scenario = a$scenario,
             cover95 = if (length(a$hit)) mean(a$hit) else NA_real_,
             mae = if (length(a$err)) stats::median(a$err) else NA_real_,
             width = if (length(a$width)) mean(a$width) else NA_real_,
             sec_fit = if (length(a$seconds)) mean(a$seconds) else NA_real_,
             fails = a$fails, fits = a$fits, stringsAsFactors = FALSE)
}
tab <- do.call(rbind, lapply(acc, summarise))
rownames(tab) <- NULL
tab <- tab[order(match(tab$engine, c(engines, "window")), match(tab$scenario, scenarios)), ]

cat(sprintf("Simulated panel: %d scenarios x %d seeds, engines %s\n\n", length(scenarios), nseed,
            paste(engines, collapse = ", ")))
fmt <- function(d) {
  d$cover95 <- sprintf("%.2f", d$cover95); d$mae <- sprintf("%.3f", d$mae); d$width <- sprintf("%.2f", d$width)
  d$sec_fit <- ifelse(is.na(d$sec_fit), "-", sprintf("%.2f", d$sec_fit))
  d
}
print(fmt(tab), row.names = FALSE)

cat("\nOverall (days pooled over scenarios and seeds):\n")
overall <- do.call(rbind, lapply(c(engines, "window"), function(e) {
  a <- acc[vapply(acc, function(x) x$engine == e, NA)]
  data.frame(engine = e,
             cover95 = mean(unlist(lapply(a, `[[`, "hit"))),
             mae = stats::median(unlist(lapply(a, `[[`, "err"))),
             width = mean(unlist(lapply(a, `[[`, "width"))),
             sec_fit = if (e == "window") NA_real_ else mean(unlist(lapply(a, `[[`, "seconds"))),
             fails = sum(vapply(a, `[[`, 0L, "fails")), fits = sum(vapply(a, `[[`, 0L, "fits")))
}))
print(fmt(overall), row.names = FALSE)
if (length(errors) > 0L) { cat("\nFailures:\n"); cat(paste0("  ", errors), sep = "\n") }

# ---- real series ----------------------------------------------------------
# Serial intervals as given on each data set's help page.
real_series <- list(
  hagelloch = c(11.7, 2),
  mers_korea_2015 = c(12.6, 2.8),
  mers_saudi_2014 = c(6.8, 4.1),
  ebola_kikwit_1995 = c(15.3, 9.3),
  covid_calls_england_2020 = c(4.7, 2.9),
  sars_canada_2003 = c(8.4, 3.8),
  ebola_sierraleone_2014 = c(15.3, 9.3),
  flu_baltimore_1918 = c(2.6, 1.5),
  smallpox_kosovo_1972 = c(22.4, 6.1),
  sars_hongkong_2003 = c(8.4, 3.8),
  zika_girardot_2015 = c(20, 7.4)
)

if (do_real) {
  cat("\nReal series: last-day Rt, median [95% band]\n")
  overlap_ok <- 0L; overlap_n <- 0L; pair_ok <- 0L; pair_n <- 0L; lead_ok <- 0L; lead_n <- 0L
  lead_bad <- character(0); real_fail <- 0L
  for (nm in names(real_series)) {
    e <- new.env(); utils::data(list = nm, package = "vrox", envir = e); x <- e[[nm]]
    si <- real_series[[nm]]
    n <- nrow(x)
    w <- panel_si_weights(si[1], si[2])
    sw <- sliding_window_rt(x$cases + if (is.null(x$imported)) 0 else x$imported, w, imported = x$imported)
    last <- data.frame(engine = "window", median = sw$median[n], lower = sw$lower[n], upper = sw$upper[n])
    zeros <- data.frame(date = x$date[1] - (10:1), cases = 0L)
    padded <- rbind(zeros, x[, c("date", "cases")])
    for (m in engines) {
      r <- fit_engine(x, si[1], si[2], m)
      if (is.null(r$fit)) { real_fail <- real_fail + 1L; cat(sprintf("  %s / %s failed: %s\n", nm, m, r$error)); next }
      rt <- r$fit$rt
      last <- rbind(last, data.frame(engine = m, median = rt$Rt_median[n], lower = rt$Rt_lower_95[n],
                                     upper = rt$Rt_upper_95[n]))
      # (iii) Ten days without a case before the first: nothing is known about
      # transmission then, so no engine should be confident either way.
      rp <- fit_engine(padded, si[1], si[2], m)
      lead_n <- lead_n + 1L
      if (is.null(rp$fit)) { lead_bad <- c(lead_bad, sprintf("%s/%s failed", nm, m)); next }
      p1 <- rp$fit$rt$prob_above_1[1:10]
      if (all(is.finite(p1)) && all(p1 >= 0.1 & p1 <= 0.9)) lead_ok <- lead_ok + 1L
      else lead_bad <- c(lead_bad, sprintf("%s/%s P(Rt>1) %.2f-%.2f", nm, m, min(p1), max(p1)))
    }
    cat(sprintf("  %s (%d days, last %s):\n", nm, n, format(x$date[n])))
    cat(sprintf("    %-7s %6.2f [%5.2f, %6.2f]\n", last$engine, last$median, last$lower, last$upper), sep = "")
    # (i) every engine's last-day band meets the sliding window's.
    eng <- last[last$engine != "window", ]
    ov <- eng$lower <= last$upper[1] & eng$upper >= last$lower[1]
    overlap_ok <- overlap_ok + sum(ov); overlap_n <- overlap_n + nrow(eng)
    if (any(!ov)) cat("    no overlap with the window:", paste(eng$engine[!ov], collapse = ", "), "\n")
    # (ii) every engine's median inside every other engine's band.
    for (i in seq_len(nrow(eng))) for (j in seq_len(nrow(eng))) if (i != j) {
      pair_n <- pair_n + 1L
      if (eng$median[i] >= eng$lower[j] && eng$median[i] <= eng$upper[j]) pair_ok <- pair_ok + 1L
    }
  }
  cat(sprintf("\n(i)   last-day band overlaps the sliding window's: %d/%d\n", overlap_ok, overlap_n))
  cat(sprintf("(ii)  engine median inside another engine's band (ordered pairs): %d/%d\n", pair_ok, pair_n))
  cat(sprintf("(iii) 10 leading zero days with 0.1 <= P(Rt > 1) <= 0.9 throughout: %d/%d\n", lead_ok, lead_n))
  if (length(lead_bad)) cat(paste0("      ", lead_bad), sep = "\n")
  cat(sprintf("      failed fits on real series: %d\n", real_fail))
}
