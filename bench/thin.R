# Rt where the information is thin: every engine behind estimate_rt(), at its
# defaults, on outbreaks the package did not generate, beside a conjugate
# 7-day sliding window, measured against the targets below.
#
#   R_LIBS=.lib Rscript bench/thin.R                  # full run (all engines, 10 seeds)
#   VROX_QUICK=1 R_LIBS=.lib Rscript bench/thin.R     # "lba" and "ffbs", 3 seeds: about a minute
#
# Environment variables:
#   VROX_QUICK      1: engines lba,ffbs and 3 seeds unless given below
#   VROX_ENGINES    comma-separated engines (default: all of vrox_methods())
#   VROX_SEEDS      simulated outbreaks per scenario (default 10)
#   VROX_SCENARIOS  comma-separated scenarios (default: all, thin_scenarios then panel_scenarios)
#   VROX_REAL       0: no real series (and so no draws check)
#   VROX_SECTIONS   comma-separated subset of panel,real,edits,time (default all)
#   VROX_FIT_LIMIT  seconds after which one fit counts as failed (default 600)
#   VROX_OUT        folder of the CSV output (default bench/out)
#
# What is measured (each section prints its table; the last table sums up):
# 1. Simulated panel (bench/common/panel.R and thin_panel.R): coverage of the
#    true Rt by the 95% band, over every scored day: every day from day 2 on
#    whose true infectiousness (from the true cases) is positive. A day the
#    engine marks uninformed is scored with the band it prints, and the share
#    of such days is shown beside; a failed fit's days are misses. Median
#    absolute error of the posterior median over the scored days, and over
#    the days where the window is defined too, beside the window's there.
#    Targets: coverage >= 0.90 over all days, >= 0.85 in every scenario;
#    error no larger than the window's in every scenario.
# 2. Real series (bundled, plus two from the CRAN package `outbreaks`), every
#    day including the first: for every pair of engines, the share of days on
#    which their 95% bands overlap. Target >= 0.95.
# 3. Edits of a 389-day Ebola line list: one missing count, or one imported
#    case, at the start, middle and end; mean |change of the Rt median| on the
#    days more than two mean serial intervals from the edit, and on those of
#    them among days 5-60. Target <= 0.1 on both (a refit of the unedited
#    series under another seed shows the Monte Carlo floor).
# 4. Quiet stretches (all fits of 1 and 2): the largest P(Rt > 1) inside every
#    run of >= 7 days without a case (target <= 0.95), and the days with >= 5
#    cases marked uninformed (target 0).
# 5. Draws (fits of 2 on the bundled series): min ESS of the days' Rt and max
#    split R-hat from fit$diagnostics; a fit is silent when ESS < 100 or
#    R-hat >= 1.05 and it did not warn about its draws. Target: none silent.
# 6. Time: estimate_rt() with all defaults on 365 days (target <= 30 s), and
#    "lba" beside EpiEstim's estimate_R (installed into bench/.lib) on the
#    same series.
suppressPackageStartupMessages(library(vrox))
for (f in c("panel.R", "thin_panel.R", "bench_lib.R", "thin_real.R", "thin_fit.R", "thin_report.R"))
  source(file.path("bench", "common", f))

quick <- Sys.getenv("VROX_QUICK", "0") == "1"
engines <- env_list("VROX_ENGINES", if (quick) c("lba", "ffbs") else vrox_methods())
bad <- setdiff(engines, vrox_methods())
if (length(bad)) stop("unknown engines: ", paste(bad, collapse = ", "))
nseed <- as.integer(Sys.getenv("VROX_SEEDS", if (quick) "3" else "10"))
scenarios <- env_list("VROX_SCENARIOS", c(thin_scenarios, panel_scenarios))
bad <- setdiff(scenarios, c(thin_scenarios, panel_scenarios))
if (length(bad)) stop("unknown scenarios: ", paste(bad, collapse = ", "))
sections <- env_list("VROX_SECTIONS", c("panel", "real", "edits", "time"))
if (Sys.getenv("VROX_REAL", "1") == "0") sections <- setdiff(sections, "real")
limit <- as.numeric(Sys.getenv("VROX_FIT_LIMIT", "600"))
out_dir <- Sys.getenv("VROX_OUT", file.path("bench", "out"))
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

# A fit's seed depends on the series and the engine only, so that a run with
# fewer engines reproduces the same fits.
fit_seed <- function(series_no, m) 1000L * series_no + match(m, vrox_methods())

t_bench <- proc.time()[["elapsed"]]
cat(sprintf("Thin-information bench: engines %s; %s\n\n", paste(engines, collapse = ", "),
            format(Sys.time(), "%Y-%m-%d %H:%M")))
failures <- character(0)
note_failure <- function(what, r) failures <<- c(failures, sprintf("%s: %s", what, r$error))
quiet_rows <- list()          # per fit: zero runs and busy uninformed days
add_quiet <- function(kind, series, m, cases, rt) {
  q <- quiet_checks(cases, rt)
  quiet_rows[[length(quiet_rows) + 1L]] <<- list(kind = kind, series = series, engine = m, runs = q$runs,
                                                 busy_uninformed = q$busy_uninformed, busy = q$busy)
}

# ---- 1. simulated panel ----------------------------------------------------
run_panel <- function() {
  days <- list(); secs <- list()
  no <- 0L
  for (sc in scenarios) for (seed in seq_len(nseed)) {
    no <- no + 1L
    p <- thin_simulate(sc, 1000L + seed)
    n <- length(p$cases)
    imp <- p$imported; imp[1] <- 0        # day 1's seeds are its counts: time 0, never scored
    df <- front_frame(p$date, p$cases - imp, imp)
    sw <- sliding_window_rt(p$cases, p$w, imported = imp)
    scored <- seq_len(n) >= 2L & p$lambda > 0
    for (m in engines) {
      r <- thin_fit(df, p$si, m, fit_seed(match(sc, c(thin_scenarios, panel_scenarios)) * 10L + seed, m), limit)
      if (!r$ok) note_failure(sprintf("panel %s seed %d %s", sc, seed, m), r)
      rt <- if (r$ok) r$rt else failed_rt(n)
      if (r$ok) add_quiet("simulated", paste(sc, seed), m, p$cases, rt)
      ds <- day_scores(p$R, rt, sw, scored)
      days[[length(days) + 1L]] <- cbind(engine = m, scenario = sc, seed = seed, ds, failed = !r$ok)
      secs[[length(secs) + 1L]] <- data.frame(engine = m, scenario = sc, seconds = r$seconds, failed = !r$ok)
    }
  }
  list(days = do.call(rbind, days), secs = do.call(rbind, secs))
}

# ---- 2. real series --------------------------------------------------------
run_real <- function() {
  series <- real_series(extra = TRUE)
  fits <- list()
  for (i in seq_along(series)) {
    s <- series[[i]]
    df <- front_frame(s$date, s$local, s$imported)
    sw <- sliding_window_rt(s$total, panel_si_weights(s$si[1], s$si[2]), imported = s$imported)
    for (m in engines) {
      r <- thin_fit(df, s$si, m, fit_seed(100L + i, m), limit)
      if (!r$ok) note_failure(sprintf("real %s %s", s$name, m), r)
      else add_quiet("real", s$name, m, s$total, r$rt)
      fits[[length(fits) + 1L]] <- list(series = s$name, source = s$source, engine = m, r = r,
                                        n = length(s$total), sw = sw)
    }
  }
  list(series = series, fits = fits)
}

# ---- 3. edits ---------------------------------------------------------------
run_edits <- function() {
  s <- edit_series()
  n <- length(s$total)
  pos <- c(start = 20L, middle = as.integer(round(n / 2)), end = n)
  far <- 2 * s$si[1]
  base_df <- front_frame(s$date, s$local, s$imported)
  rows <- list()
  for (m in engines) {
    seed <- fit_seed(200L, m)
    base <- thin_fit(base_df, s$si, m, seed, limit)
    if (!base$ok) { note_failure(sprintf("edits %s base", m), base); next }
    again <- thin_fit(base_df, s$si, m, seed + 500L, limit)
    for (kind in c("NA", "imported")) for (k in names(pos)) {
      df <- base_df
      if (kind == "NA") df$cases[pos[k]] <- NA
      else { if (is.null(df$imported)) df$imported <- 0; df$imported[pos[k]] <- df$imported[pos[k]] + 1 }
      e <- thin_fit(df, s$si, m, seed, limit)
      away <- abs(seq_len(n) - pos[k]) > far
      # (and on the far days among days 5-60, where a sparse start is most easily moved)
      early <- away & seq_len(n) >= 5L & seq_len(n) <= 60L
      dd <- if (e$ok) abs(e$rt$median - base$rt$median) else rep(NA_real_, n)
      noise <- if (again$ok) abs(again$rt$median - base$rt$median)[away] else NA_real_
      if (!e$ok) note_failure(sprintf("edits %s %s at %s", m, kind, k), e)
      rows[[length(rows) + 1L]] <- data.frame(engine = m, edit = kind, where = k, day = pos[[k]],
                                              mean_delta = mean(dd[away]), max_delta = max(dd[away]),
                                              early_delta = if (any(early)) mean(dd[early]) else NA_real_,
                                              noise = mean(noise), failed = !e$ok)
    }
  }
  list(series = s, table = do.call(rbind, rows), far = far)
}

# ---- 6. time ----------------------------------------------------------------
run_time <- function() {
  p <- thin_year(7L)
  df <- data.frame(date = p$date, cases = p$cases)
  si <- p$si
  rows <- list()
  for (m in engines) {
    reps <- if (m == "lba") 3L else 1L
    tt <- vapply(seq_len(reps), function(i) {
      r <- thin_fit(df, si, m, fit_seed(300L, m), limit, scores = TRUE)
      if (!r$ok) { note_failure(sprintf("time %s", m), r); return(NA_real_) }
      r$seconds
    }, 0)
    rows[[length(rows) + 1L]] <- data.frame(engine = m, seconds = stats::median(tt))
  }
  ee <- NA_real_; ee_how <- "EpiEstim not installed"
  if (isTRUE(bench_require("EpiEstim"))) {
    cfg <- suppressMessages(EpiEstim::make_config(list(mean_si = si[["mean"]], std_si = si[["sd"]])))
    inc <- data.frame(dates = p$date, I = p$cases)
    ee <- stats::median(vapply(1:3, function(i) system.time(
      suppressMessages(suppressWarnings(EpiEstim::estimate_R(inc, method = "parametric_si", config = cfg))))[["elapsed"]], 0))
    ee_how <- sprintf("EpiEstim %s estimate_R (parametric_si, weekly windows)", utils::packageVersion("EpiEstim"))
  }
  list(table = do.call(rbind, rows), epiestim = ee, epiestim_how = ee_how, days = length(p$cases))
}

res <- list()
runners <- list(panel = run_panel, real = run_real, edits = run_edits, time = run_time)
for (sec in intersect(names(runners), sections)) {
  t0 <- proc.time()[["elapsed"]]
  res[[sec]] <- runners[[sec]]()
  message(sprintf("bench: %s done in %.0f s", sec, proc.time()[["elapsed"]] - t0))
}

summary_rows <- report_all(res, engines, quiet_rows, failures)
utils::write.csv(summary_rows, file.path(out_dir, "thin_summary.csv"), row.names = FALSE)
if (!is.null(res$panel)) utils::write.csv(res$panel$days, file.path(out_dir, "thin_panel_days.csv"), row.names = FALSE)
if (!is.null(res$real)) utils::write.csv(real_days(res$real), file.path(out_dir, "thin_real_days.csv"), row.names = FALSE)
cat(sprintf("\nCSV written to %s (thin_summary.csv and per-day tables). Bench time %.0f s.\n", out_dir,
            proc.time()[["elapsed"]] - t_bench))
