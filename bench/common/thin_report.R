# The tables of bench/thin.R: one per section, then the targets per engine.
# Every figure printed is also a row of the long summary (section, engine,
# scope, metric, value, target, pass) written to thin_summary.csv, so that
# runs before and after a change can be compared line by line.

summary_env <- new.env()
summary_env$rows <- list()
rec <- function(section, engine, scope, metric, value, target = NA_character_, pass = NA) {
  summary_env$rows[[length(summary_env$rows) + 1L]] <- data.frame(
    section = section, engine = engine, scope = scope, metric = metric, value = as.numeric(value),
    target = target, pass = pass, stringsAsFactors = FALSE)
}

panel_agg <- function(x) {
  w <- x$sw_def
  inf <- x$uninformed %in% FALSE
  data.frame(days = nrow(x), cover = mean(x$hit), uninf = mean(x$uninformed, na.rm = TRUE),
             cover_inf = if (any(inf)) mean(x$hit[inf]) else NA_real_,
             mae = stats::median(x$err, na.rm = TRUE), mae_w = stats::median(x$err[w], na.rm = TRUE),
             win_mae = stats::median(x$sw_err[w]), win_cover = mean(x$sw_hit[w]), win_def = mean(w),
             width = mean(x$width, na.rm = TRUE))
}

report_panel <- function(pn, engines) {
  d <- pn$days
  scen <- unique(d$scenario)
  cat("== 1. Simulated panel: 95% coverage of the true Rt and median absolute error (MAE)\n")
  cat("   Scored: every day from day 2 whose true infectiousness is > 0; uninformed days are scored with the\n",
      "  band printed (uninf = their share); a failed fit's days are misses. mae_w and window: on the days\n",
      "  the 7-day window is defined (win_cov is its coverage there).\n\n", sep = "")
  cat(sprintf("%-6s %-19s %5s %6s %6s %7s %6s %6s %6s %7s %6s %6s %4s\n", "engine", "scenario", "days", "cover", "uninf",
              "cov_inf", "mae", "mae_w", "window", "win_cov", "width", "s/fit", "fail"))
  for (m in engines) {
    for (sc in scen) {
      x <- d[d$engine == m & d$scenario == sc, ]
      a <- panel_agg(x)
      sec <- pn$secs[pn$secs$engine == m & pn$secs$scenario == sc, ]
      fails <- sum(sec$failed)
      ok_c <- a$cover >= 0.85; ok_m <- a$mae_w <= a$win_mae
      cat(sprintf("%-6s %-19s %5d %4s%s %6s %7s %6s %4s%s %6s %7s %6s %6s %4d\n", m, sc, a$days, fmt_num(a$cover),
                  mark(ok_c), fmt_num(a$uninf), fmt_num(a$cover_inf), fmt_num(a$mae, 3), fmt_num(a$mae_w, 3),
                  mark(ok_m), fmt_num(a$win_mae, 3), fmt_num(a$win_cover), fmt_num(a$width), fmt_num(mean(sec$seconds)),
                  fails))
      rec("panel", m, sc, "cover95", a$cover, ">= 0.85", ok_c)
      rec("panel", m, sc, "uninformed_share", a$uninf)
      rec("panel", m, sc, "cover95_informed", a$cover_inf)
      rec("panel", m, sc, "mae", a$mae)
      rec("panel", m, sc, "mae_window_days", a$mae_w, "<= window", ok_m)
      rec("panel", "window", sc, "mae_window_days", a$win_mae)
      rec("panel", m, sc, "width95", a$width)
      rec("panel", m, sc, "seconds_per_fit", mean(sec$seconds))
      rec("panel", m, sc, "failed_fits", fails, "0", fails == 0)
    }
  }
  cat("\n  The window alone (its 95% coverage on the days it is defined, and the share of scored days it defines):\n")
  for (sc in scen) {
    x <- d[d$engine == engines[1] & d$scenario == sc, ]
    cat(sprintf("    %-19s cover %s on %s of the days, MAE %s\n", sc, fmt_num(mean(x$sw_hit[x$sw_def])),
                fmt_num(mean(x$sw_def)), fmt_num(stats::median(x$sw_err[x$sw_def]), 3)))
    rec("panel", "window", sc, "cover95_defined_days", mean(x$sw_hit[x$sw_def]))
  }
  cat(sprintf("\n%-6s %5s %6s %6s %6s %-28s %s\n", "engine", "days", "cover", "uninf", "mae", "worst scenario (cover)",
              "MAE <= window in"))
  for (m in engines) {
    x <- d[d$engine == m, ]
    a <- panel_agg(x)
    per <- vapply(scen, function(sc) mean(x$hit[x$scenario == sc]), 0)
    wins <- vapply(scen, function(sc) { y <- x[x$scenario == sc, ]; panel_agg(y)$mae_w <= panel_agg(y)$win_mae }, NA)
    cat(sprintf("%-6s %5d %4s%s %6s %6s %-28s %d of %d%s\n", m, a$days, fmt_num(a$cover), mark(a$cover >= 0.9),
                fmt_num(a$uninf), fmt_num(a$mae, 3), sprintf("%s (%s)", scen[which.min(per)], fmt_num(min(per))),
                sum(wins, na.rm = TRUE), length(scen),
                if (any(!wins %in% TRUE)) paste0(" (not: ", paste(scen[!wins %in% TRUE], collapse = ", "), ")") else ""))
    rec("panel", m, "all", "cover95", a$cover, ">= 0.90", a$cover >= 0.9)
    rec("panel", m, "all", "min_scenario_cover95", min(per), ">= 0.85", min(per) >= 0.85)
    rec("panel", m, "all", "scenarios_mae_le_window", sum(wins, na.rm = TRUE), paste("=", length(scen)),
        all(wins %in% TRUE))
    rec("panel", m, "all", "uninformed_share", a$uninf)
  }
  cat("\n")
}

# Every pair's overlap on every day of every real series, pooled.
report_real <- function(rl, engines) {
  cat("== 2. Real series, every day: share of days on which two engines' 95% bands overlap\n\n")
  pairs <- if (length(engines) >= 2L) utils::combn(engines, 2L, simplify = FALSE) else list()
  tot <- list(); tot30 <- list()
  for (pr in pairs) { tot[[paste(pr, collapse = "~")]] <- c(0, 0); tot30[[paste(pr, collapse = "~")]] <- c(0, 0) }
  cat(sprintf("%-26s %5s %-9s %-24s %-24s %s\n", "series", "days", "source", "worst pair, all days", "worst pair, days 1-30",
              "overlap with window (min over engines)"))
  for (s in rl$series) {
    fs <- Filter(function(f) f$series == s$name, rl$fits)
    rts <- lapply(fs, function(f) if (f$r$ok) f$r$rt else failed_rt(f$n))
    names(rts) <- vapply(fs, `[[`, "", "engine")
    n <- length(s$total); first <- seq_len(min(30L, n))
    worst <- c(Inf, NA); worst30 <- c(Inf, NA)
    for (pr in pairs) {
      key <- paste(pr, collapse = "~")
      ov <- band_overlap(rts[[pr[1]]], rts[[pr[2]]])
      tot[[key]] <- tot[[key]] + c(sum(ov), n)
      tot30[[key]] <- tot30[[key]] + c(sum(ov[first]), length(first))
      if (mean(ov) < worst[1]) worst <- c(mean(ov), key)
      if (mean(ov[first]) < worst30[1]) worst30 <- c(mean(ov[first]), key)
    }
    sw <- fs[[1]]$sw
    wdef <- which(is.finite(sw$median))
    wov <- vapply(rts, function(rt) mean(band_overlap(rt, sw, wdef)), 0)
    show <- function(w) if (is.na(w[2])) "-" else sprintf("%s %s", fmt_num(as.numeric(w[1])), w[2])
    cat(sprintf("%-26s %5d %-9s %-24s %-24s %s (%s)\n", s$name, n, s$source, show(worst), show(worst30),
                fmt_num(min(wov)), names(wov)[which.min(wov)]))
    for (m in names(wov)) rec("real", m, s$name, "overlap_with_window", wov[[m]])
  }
  if (length(pairs)) {
    cat("\n  Pooled over all series (all days | days 1-30 of each series); target >= 0.95 on all days:\n")
    M <- matrix("", length(engines), length(engines), dimnames = list(engines, engines))
    for (pr in pairs) {
      key <- paste(pr, collapse = "~")
      v <- tot[[key]][1] / tot[[key]][2]; v30 <- tot30[[key]][1] / tot30[[key]][2]
      M[pr[1], pr[2]] <- sprintf("%s%s", fmt_num(v, 3), if (v >= 0.95) "" else "*")
      M[pr[2], pr[1]] <- fmt_num(v30, 3)
      for (m in pr) {
        rec("real", m, key, "pair_overlap_all_days", v, ">= 0.95", v >= 0.95)
        rec("real", m, key, "pair_overlap_days_1_30", v30)
      }
    }
    diag(M) <- "-"
    cat("  (upper triangle: all days, * below target; lower triangle: days 1-30)\n")
    print(noquote(M))
  }
  cat("\n")
}

report_draws <- function(rl, engines) {
  cat("== 5. Draws at the defaults on the bundled series (silent: ESS < 100 or R-hat >= 1.05 without a warning)\n\n")
  cat(sprintf("%-6s %6s %7s %7s %9s %9s  %s\n", "engine", "series", "silent", "warned", "min ESS", "max Rhat", "silent on"))
  for (m in engines) {
    fs <- Filter(function(f) f$engine == m && f$source == "bundled" && f$r$ok, rl$fits)
    ess <- vapply(fs, function(f) f$r$ess_min, 0); rh <- vapply(fs, function(f) f$r$rhat_max, 0)
    warned <- vapply(fs, function(f) isTRUE(f$r$warned_draws), NA)
    sampled <- vapply(fs, function(f) isTRUE(f$r$sampled), NA)
    badly <- sampled & ((is.finite(ess) & ess < 100) | (is.finite(rh) & rh >= 1.05))
    silent <- badly & !warned
    nm <- vapply(fs, `[[`, "", "series")
    cat(sprintf("%-6s %6d %5d%s %7d %9s %9s  %s\n", m, length(fs), sum(silent), mark(sum(silent) == 0), sum(warned),
                fmt_num(suppressWarnings(min(ess, na.rm = TRUE)), 1), fmt_num(suppressWarnings(max(rh, na.rm = TRUE)), 2),
                paste(nm[silent], collapse = ", ")))
    for (i in seq_along(fs)) {
      rec("draws", m, nm[i], "ess_min", ess[i]); rec("draws", m, nm[i], "rhat_max", rh[i])
      rec("draws", m, nm[i], "warned", warned[i], "ESS >= 100 and R-hat < 1.05, or a warning", !silent[i])
    }
    rec("draws", m, "bundled", "silent_fits", sum(silent), "0", sum(silent) == 0)
  }
  cat("\n")
}

report_quiet <- function(engines) {
  cat("== 4. Quiet stretches (runs of >= 7 days without a case) and busy days (>= 5 cases) marked uninformed\n\n")
  cat("   busy: days with >= 5 cases; uninf.: those marked uninformed (day1: of which the series' first day, which\n",
      "  has no past cases at all); in brackets the series with such days after their first.\n\n", sep = "")
  cat(sprintf("%-6s %-9s %5s %9s %8s  %-34s %6s %9s %5s\n", "engine", "series", "runs", "P>0.95", "max P", "worst run",
              "busy", "uninf.", "day1"))
  for (m in engines) for (kind in c("real", "simulated")) {
    qs <- Filter(function(q) q$engine == m && q$kind == kind, quiet_rows)
    if (!length(qs)) next
    runs <- do.call(rbind, lapply(qs, function(q) if (nrow(q$runs)) cbind(series = q$series, q$runs)))
    nr <- if (is.null(runs)) 0L else nrow(runs)
    over <- if (nr) sum(runs$p_max > 0.95, na.rm = TRUE) else 0L
    worst <- if (nr) runs[which.max(runs$p_max), ] else NULL
    busy <- sum(vapply(qs, `[[`, 0L, "busy")); bu <- sum(vapply(qs, function(q) length(q$busy_uninformed), 0L))
    bu1 <- sum(vapply(qs, function(q) sum(q$busy_uninformed == 1L), 0L))
    bu_where <- unique(unlist(lapply(qs, function(q) if (any(q$busy_uninformed > 1L)) q$series)))
    if (length(bu_where) > 4L) bu_where <- c(bu_where[1:4], sprintf("%d more", length(bu_where) - 4L))
    cat(sprintf("%-6s %-9s %5d %7d%s %8s  %-34s %6d %7d%s %5d %s\n", m, kind, nr, over, mark(over == 0),
                if (nr) fmt_num(max(runs$p_max, na.rm = TRUE)) else "-",
                if (nr) sprintf("%s, days %d-%d", worst$series, worst$first, worst$last) else "",
                busy, bu, mark(bu == 0), bu1,
                if (length(bu_where)) paste0("(after day 1: ", paste(bu_where, collapse = ", "), ")") else ""))
    rec("quiet", m, kind, "zero_runs", nr)
    rec("quiet", m, kind, "runs_p_above_0.95", over, "0", over == 0)
    rec("quiet", m, kind, "max_p_in_runs", if (nr) max(runs$p_max, na.rm = TRUE) else NA)
    rec("quiet", m, kind, "busy_days_uninformed", bu, "0", bu == 0)
    rec("quiet", m, kind, "busy_days_uninformed_first_day", bu1)
  }
  cat("\n")
}

report_edits <- function(ed, engines) {
  s <- ed$series
  cat(sprintf("== 3. Edits of %s (%d days, %s; serial interval %.1f / %.1f): mean |change of the Rt median|\n",
              s$name, length(s$total), s$source, s$si[1], s$si[2]))
  cat(sprintf("   on the days more than %.1f days (two mean serial intervals) from the edit, and on those of them among\n", ed$far),
      "  days 5-60; noise: a refit of the unedited series under another seed, on the same far days. Target <= 0.1.\n\n",
      sep = "")
  tab <- ed$table
  if (is.null(tab)) { cat("   (no fit)\n\n"); return(invisible()) }
  cat(sprintf("%-6s %-9s %-7s %5s %11s %13s %10s %7s\n", "engine", "edit", "where", "day", "mean|d|", "days 5-60",
              "max|d|", "noise"))
  for (i in seq_len(nrow(tab))) {
    x <- tab[i, ]
    ok <- is.finite(x$mean_delta) && x$mean_delta <= 0.1
    ok_e <- is.na(x$early_delta) || x$early_delta <= 0.1
    cat(sprintf("%-6s %-9s %-7s %5d %9s%s %11s%s %10s %7s\n", x$engine, x$edit, x$where, x$day, fmt_num(x$mean_delta, 3),
                mark(ok), fmt_num(x$early_delta, 3), mark(ok_e), fmt_num(x$max_delta, 3), fmt_num(x$noise, 3)))
    rec("edits", x$engine, paste(x$edit, x$where), "mean_abs_delta_median", x$mean_delta, "<= 0.1", ok)
    rec("edits", x$engine, paste(x$edit, x$where), "mean_abs_delta_median_days_5_60", x$early_delta, "<= 0.1", ok_e)
    rec("edits", x$engine, paste(x$edit, x$where), "max_abs_delta_median", x$max_delta)
    rec("edits", x$engine, paste(x$edit, x$where), "refit_noise", x$noise)
  }
  cat("\n")
}

report_time <- function(tm, engines) {
  cat(sprintf("== 6. Time: estimate_rt() with every default (scores included) on %d days\n\n", tm$days))
  for (i in seq_len(nrow(tm$table))) {
    x <- tm$table[i, ]
    ok <- is.finite(x$seconds) && x$seconds <= 30
    cat(sprintf("  %-6s %8s s %s\n", x$engine, fmt_num(x$seconds, 2), mark(ok)))
    rec("time", x$engine, "365 days", "seconds", x$seconds, "<= 30", ok)
  }
  lba <- tm$table$seconds[tm$table$engine == "lba"]
  cat(sprintf("\n  %s on the same series: %s s", tm$epiestim_how, fmt_num(tm$epiestim, 3)))
  if (length(lba) && is.finite(lba) && is.finite(tm$epiestim)) cat(sprintf("; \"lba\" takes %.1f times as long", lba / tm$epiestim))
  cat("\n\n")
  rec("time", "EpiEstim", "365 days", "seconds", tm$epiestim)
}

# Targets per engine, one line each, from the summary rows.
report_targets <- function(engines) {
  S <- do.call(rbind, summary_env$rows)
  get <- function(sec, m, metric, scope = NULL, f = max) {
    x <- S[S$section == sec & S$engine == m & S$metric %in% metric & (is.null(scope) | S$scope %in% scope), ]
    if (!nrow(x) || all(is.na(x$value))) return(c(NA, if (nrow(x)) FALSE else NA))
    c(f(x$value, na.rm = TRUE), all(x$pass %in% TRUE))
  }
  cat("== Targets per engine (ok / NO; - where the section was not run)\n\n")
  cat(sprintf("%-6s %-10s %-10s %-9s %-11s %-10s %-8s %-10s %-8s %-8s\n", "engine", "cover all", "min scen", "MAE<=win",
              "pair ovl", "edit |d|", "quiet P", "busy un", "silent", "365 d s"))
  busy_cell <- function(v, v1) if (is.na(v[1])) "-" else sprintf("%d/%d %s", as.integer(v[1]), as.integer(v1[1]),
                                                                   mark(as.logical(v[2])))
  for (m in engines) {
    cell <- function(v, d = 2) if (is.na(v[1]) || !is.finite(v[1])) "-" else sprintf("%s %s", fmt_num(v[1], d), mark(as.logical(v[2])))
    cat(sprintf("%-6s %-10s %-10s %-9s %-11s %-10s %-8s %-10s %-8s %-8s\n", m,
                cell(get("panel", m, "cover95", "all"), 3), cell(get("panel", m, "min_scenario_cover95"), 3),
                cell(get("panel", m, "scenarios_mae_le_window"), 0),
                cell(get("real", m, "pair_overlap_all_days", f = min), 3), cell(get("edits", m, c("mean_abs_delta_median", "mean_abs_delta_median_days_5_60")), 3),
                cell(get("quiet", m, "runs_p_above_0.95", f = sum), 0), busy_cell(get("quiet", m, "busy_days_uninformed", f = sum), get("quiet", m, "busy_days_uninformed_first_day", f = sum)),
                cell(get("draws", m, "silent_fits", "bundled"), 0), cell(get("time", m, "seconds"), 1)))
  }
  cat("  (pair ovl: the worst pair including the engine; edit |d|: the worst edit, all far days or days 5-60; quiet P: runs with P(Rt > 1) > 0.95;\n",
      "   busy un: days with >= 5 cases marked uninformed / of which first days; silent: bundled fits with poor draws and no warning)\n", sep = "")
  S
}

report_all <- function(res, engines, quiet_rows, failures) {
  if (!is.null(res$panel)) report_panel(res$panel, engines)
  if (!is.null(res$real)) report_real(res$real, engines)
  if (!is.null(res$edits)) report_edits(res$edits, engines)
  if (length(quiet_rows)) report_quiet(engines)
  if (!is.null(res$real)) report_draws(res$real, engines)
  if (!is.null(res$time)) report_time(res$time, engines)
  if (length(failures)) {
    cat(sprintf("Failed fits (%d):\n", length(failures)))
    cat(paste0("  ", failures), sep = "\n")
    cat("\n")
  }
  for (m in engines) rec("all", m, "all", "failed_fits", sum(grepl(paste0(" ", m, "( |:)"), failures)), "0")
  report_targets(engines)
}

# The real series' bands, one row per engine and day, beside the window's.
real_days <- function(rl) {
  do.call(rbind, lapply(rl$fits, function(f) {
    s <- rl$series[[f$series]]
    rt <- if (f$r$ok) f$r$rt else failed_rt(f$n)
    data.frame(series = f$series, engine = f$engine, day = seq_len(f$n), date = as.character(s$date), local = s$local,
               imported = s$imported, rt, window_median = f$sw$median, window_lower = f$sw$lower,
               window_upper = f$sw$upper)
  }))
}
