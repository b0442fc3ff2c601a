# print, summary, as.data.frame and plot for "vrox_rt".

print.vrox_rt <- function(x, ...) {
  r <- x$rt
  last <- r[nrow(r), ]
  span <- if (x$has_dates) paste0(" (", format_day(r$date[1L]), " to ", format_day(last$date), ")") else ""
  cat(sprintf("<vrox_rt> Rt by \"%s\" from %d days%s, %s cases\n", x$method, nrow(r), span,
              format(sum(r$cases), big.mark = ",")))
  si <- x$serial_interval
  cat(sprintf("Serial interval: %s%s\n", describe_si(si), if (!is.null(x$weekday_effects)) "; weekday effects" else ""))
  if (!is.null(x$rt_date)) cat(delay_line(x), "\n", sep = "")
  cat(sprintf("Latest Rt (%s): %s [50%%: %s-%s; 95%%: %s-%s], P(Rt > 1) = %s\n", format_day(last$date),
              fmt(last$Rt_median), fmt(last$Rt_lower_50), fmt(last$Rt_upper_50), fmt(last$Rt_lower_95),
              fmt(last$Rt_upper_95), fmt(last$prob_above_1)))
  cat(sprintf("Fitted in %.3f s; see summary(), plot(), as.data.frame() and predict().\n", x$elapsed[["fit"]]))
  invisible(x)
}

summary.vrox_rt <- function(object, last = 7, ...) {
  last <- check_count(last, "summary", "last", " of days")
  r <- object$rt
  tail_rows <- utils::tail(r, last)
  structure(list(method = object$method, days = nrow(r), cases = sum(r$cases), latest = tail_rows,
                 prob_above_1 = r$prob_above_1[nrow(r)], diagnostics = object$diagnostics,
                 scores = object$scores, elapsed = object$elapsed, has_dates = object$has_dates,
                 scales = if (!is.null(object$scales)) object$scales$summary else NULL, type = object$type,
                 rt_date = object$rt_date),
            class = "summary.vrox_rt")
}

print.summary.vrox_rt <- function(x, ...) {
  cat(sprintf("Rt by \"%s\": %d days, %s cases; fitted in %.3f s (%.3f s in all)\n\n", x$method, x$days,
              format(x$cases, big.mark = ","), x$elapsed[["fit"]], x$elapsed[["total"]]))
  tab <- x$latest
  out <- data.frame(date = if (x$has_dates) format(tab$date) else tab$date, cases = tab$cases,
                    median = fmt(tab$Rt_median), `50%` = paste0(fmt(tab$Rt_lower_50), "-", fmt(tab$Rt_upper_50)),
                    `95%` = paste0(fmt(tab$Rt_lower_95), "-", fmt(tab$Rt_upper_95)),
                    `P(Rt>1)` = fmt(tab$prob_above_1), check.names = FALSE)
  cat("Latest Rt:\n")
  print(out, row.names = FALSE, right = TRUE)
  cat(sprintf("\nP(Rt > 1) on the last day: %s\n", fmt(x$prob_above_1, 3)))
  if (!is.null(x$type)) cat(sprintf("Rt is the %s reproduction number%s.\n", x$type,
                                    if (is.null(x$rt_date)) "" else paste(" by date of", x$rt_date)))
  if (!is.null(x$scales)) {
    sc <- x$scales
    cat("\nScales learned from the data (posterior over the grid, 95% interval):\n")
    lab <- c(W = "W   (variance of the daily step of psi)", rho = "rho (negative-binomial size)")
    for (i in seq_len(nrow(sc)))
      cat(sprintf("  %-40s %s [%s-%s]\n", lab[[sc$scale[i]]], format(signif(sc$estimate[i], 3)),
                  format(signif(sc$lower_95[i], 3)), format(signif(sc$upper_95[i], 3))))
  }
  d <- x$diagnostics
  if (length(d) > 0L) {
    labels <- c(log_marginal_likelihood = "log marginal likelihood", particle_ess_min = "min particle ESS (forward)",
                backward_ess_min = "min particle ESS (backward)", hmc_acceptance = "HMC acceptance rate",
                state_acceptance = "state acceptance rate", final_marglik = "final marginal likelihood estimate",
                draws = "Rt draws", ess_min = "min ESS of Rt over days", ess_last = "ESS of Rt, last day",
                rhat_max = "max split R-hat of Rt", rhat_last = "split R-hat of Rt, last day")
    cat("\nDiagnostics:\n")
    for (k in names(d)) cat(sprintf("  %-36s %s\n", if (k %in% names(labels)) labels[[k]] else k, format(signif(d[[k]], 4))))
  } else {
    cat("\nDiagnostics: none (the engine reports a Gaussian posterior, not draws)\n")
  }
  s <- x$scores
  if (!is.null(s)) {
    cat(sprintf("\nPosterior predictive scores (%d replicate draws per day):\n", s$draws_per_day))
    cat(sprintf("  CRPS %.3f; 95%% band: coverage %.2f, mean width %.1f, interval score %.2f\n",
                s$crps, s$coverage_95, s$width_95, s$interval_score_95))
  }
  invisible(x)
}

as.data.frame.vrox_rt <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$rt
  if (!is.null(x$rt_date)) attr(out, "rt_date") <- x$rt_date     # what `date` is: "infection", "onset", ...
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# Panels sharing the date axis: incidence (with the forecast fan when one is
# given) and Rt with its median, 50% and 95% bands and a line at 1; the days on
# which Rt is not yet informed by the data are shaded. `si = TRUE` adds a panel
# of the serial interval.
plot.vrox_rt <- function(x, forecast = NULL, main = NULL, which = c("both", "rt", "incidence"), si = FALSE, ...) {
  if (!is.null(forecast) && !inherits(forecast, "vrox_forecast"))
    abort("plot", "`forecast` must come from predict() on a fit, got ", show_value(forecast), ".")
  if (!is.character(which) || length(which) < 1L || anyNA(which) || !which[1L] %in% c("both", "rt", "incidence"))
    abort("plot", "`which` must be \"both\", \"rt\" or \"incidence\", got ", show_value(which), ".")
  which <- which[1L]
  if (!is_flag(si)) abort("plot", "`si` must be TRUE or FALSE, got ", show_value(si), ".")
  r <- x$rt
  dated <- inherits(r$date, "Date")
  panels <- c(if (which != "rt") "incidence", if (which != "incidence") "rt", if (si) "si")
  heights <- c(incidence = 1, rt = 1, si = 0.7)[panels]
  op <- graphics::par(mar = c(4, 4.5, 2.5, 1), mgp = c(2.6, 0.7, 0))
  on.exit(graphics::par(op))
  graphics::layout(matrix(seq_along(panels)), heights = heights)
  on.exit(graphics::layout(1), add = TRUE)
  graphics::par(cex = 0.9)                 # layout() shrinks text on three panels
  xl <- range(r$date, if (!is.null(forecast)) forecast$forecast$date)
  runs <- uninformed_runs(r)
  if ("incidence" %in% panels) {
    ylim <- range(0, r$cases, if (!is.null(forecast)) c(forecast$forecast$upper_95, forecast$observed), na.rm = TRUE)
    date_panel(xl, ylim, "Cases per day", dated = dated,
               main = if (is.null(main)) sprintf("Daily cases (Rt by \"%s\")", x$method) else main)
    shade_uninformed(runs)
    miss <- draw_incidence(r$date, r$cases)
    if (!is.null(forecast)) draw_fan(forecast)
    key <- list(l = "cases", lwd = 4, col = .pal$cases, pch = NA, fill = NA)
    add <- function(key, l, lwd = NA, col = NA, pch = NA, fill = NA)
      list(l = c(key$l, l), lwd = c(key$lwd, lwd), col = c(key$col, col), pch = c(key$pch, pch), fill = c(key$fill, fill))
    if (miss) key <- add(key, "missing report", col = .pal$missing, pch = 4)
    if (!is.null(forecast)) {
      key <- add(key, "forecast median", lwd = 2, col = .pal$fc)
      key <- add(key, "forecast 50%", fill = .pal$fc50)
      key <- add(key, "forecast 95%", fill = .pal$fc95)
      if (!is.null(forecast$observed)) key <- add(key, "observed later", col = "black", pch = 19)
    }
    if (!is.null(runs)) key <- add(key, "no infectors seen: prior", fill = .pal$uninformed)
    legend_key(key, if (is.null(forecast)) "topright" else "topleft")   # the fan is on the right
  }
  if ("rt" %in% panels) {
    yr <- range(0, 1, r$Rt_lower_95, r$Rt_upper_95, finite = TRUE)
    yr[2] <- min(yr[2], max(3, 1.2 * max(r$Rt_upper_50, na.rm = TRUE)))
    date_panel(xl, yr, "Rt", dated = dated,
               main = if (which == "rt" && !is.null(main)) main else "Reproduction number")
    shade_uninformed(runs)
    band(r$date, r$Rt_lower_95, r$Rt_upper_95, .pal$band95)
    band(r$date, r$Rt_lower_50, r$Rt_upper_50, .pal$band50)
    graphics::lines(r$date, r$Rt_median, lwd = 2, col = .pal$rt)
    graphics::abline(h = 1, lty = 2)
    key <- list(l = c("median", "50% band", "95% band", "Rt = 1"), lwd = c(2, NA, NA, 1),
                col = c(.pal$rt, NA, NA, "black"), pch = NA, fill = c(NA, .pal$band50, .pal$band95, NA),
                lty = c(1, NA, NA, 2))
    if (!is.null(runs)) key <- list(l = c(key$l, "no infectors seen: prior"), lwd = c(key$lwd, NA), col = c(key$col, NA),
                                    pch = NA, fill = c(key$fill, .pal$uninformed), lty = c(key$lty, NA))
    legend_key(key)
  }
  if ("si" %in% panels) draw_si(x$serial_interval)
  invisible(x)
}

# A legend from parallel vectors of labels, line widths, colours, symbols and
# fills (a fill draws a box, a line width a line).
legend_key <- function(key, where = "topright") {
  n <- length(key$l)
  rep_n <- function(v) if (length(v) == n) v else rep(v, length.out = n)
  fill <- rep_n(key$fill)
  lty <- if (is.null(key$lty)) ifelse(is.na(rep_n(key$lwd)), NA, 1) else rep_n(key$lty)
  graphics::legend(where, legend = key$l, lwd = rep_n(key$lwd), lty = lty, col = rep_n(key$col), pch = rep_n(key$pch),
                   fill = ifelse(is.na(fill), NA, fill), border = ifelse(is.na(fill), NA, "grey50"), bty = "n",
                   cex = 0.85, seg.len = 1.5, bg = "white")
}
