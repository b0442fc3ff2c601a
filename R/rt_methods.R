# print, summary, as.data.frame and plot for "vrox_rt".

print.vrox_rt <- function(x, ...) {
  r <- x$rt
  last <- r[nrow(r), ]
  span <- if (x$has_dates) paste0(" (", format_day(r$date[1L]), " to ", format_day(last$date), ")") else ""
  cat(sprintf("<vrox_rt> Rt by \"%s\" from %d days%s, %s cases\n", x$method, nrow(r), span,
              format(sum(r$cases), big.mark = ",")))
  si <- x$serial_interval
  cat(sprintf("Serial interval: %s%s\n", describe_si(si), if (isTRUE(x$day_of_week)) "; weekday effects" else ""))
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
                 scores = object$scores, elapsed = object$elapsed, has_dates = object$has_dates),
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
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# Two panels: incidence on top (with the forecast fan when one is given), Rt
# below with its median, 50% and 95% bands and a line at 1.
plot.vrox_rt <- function(x, forecast = NULL, main = NULL, ...) {
  if (!is.null(forecast) && !inherits(forecast, "vrox_forecast"))
    abort("plot", "`forecast` must come from predict() on a fit, got ", show_value(forecast), ".")
  r <- x$rt
  op <- graphics::par(mfrow = c(2L, 1L), mar = c(2.5, 4.5, 2.5, 1), oma = c(1.5, 0, 0, 0))
  on.exit(graphics::par(op))
  xl <- range(r$date, if (!is.null(forecast)) forecast$forecast$date)
  ylim <- range(0, r$cases, if (!is.null(forecast)) c(forecast$forecast$upper_95, forecast$observed), na.rm = TRUE)
  draw_incidence(r$date, r$cases, xlim = xl, ylim = ylim,
                 main = if (is.null(main)) sprintf("Daily cases (Rt by \"%s\")", x$method) else main)
  if (!is.null(forecast)) draw_fan(forecast)
  yr <- range(0, 1, r$Rt_lower_95, r$Rt_upper_95, finite = TRUE)
  yr[2] <- min(yr[2], max(3, 1.2 * max(r$Rt_upper_50, na.rm = TRUE)))
  graphics::plot(r$date, r$Rt_median, type = "n", xlim = xl, ylim = yr, xlab = "", ylab = "Rt", main = "Reproduction number")
  band(r$date, r$Rt_lower_95, r$Rt_upper_95, grDevices::adjustcolor("steelblue", 0.25))
  band(r$date, r$Rt_lower_50, r$Rt_upper_50, grDevices::adjustcolor("steelblue", 0.5))
  graphics::lines(r$date, r$Rt_median, lwd = 2, col = "navy")
  graphics::abline(h = 1, lty = 2)
  graphics::legend("topright", c("median", "50%", "95%"), lwd = c(2, 8, 8), bty = "n",
                   col = c("navy", grDevices::adjustcolor("steelblue", 0.5), grDevices::adjustcolor("steelblue", 0.25)))
  invisible(x)
}

band <- function(x, lo, hi, col) {
  ok <- is.finite(lo) & is.finite(hi)
  graphics::polygon(c(x[ok], rev(x[ok])), c(lo[ok], rev(hi[ok])), col = col, border = NA)
}

draw_incidence <- function(dates, cases, xlim, ylim, main) {
  graphics::plot(dates, cases, type = "n", xlim = xlim, ylim = ylim, xlab = "", ylab = "cases per day", main = main)
  graphics::lines(dates, cases, type = "h", lwd = 2, col = "grey45", lend = 1)
}

draw_fan <- function(fc) {
  f <- fc$forecast
  band(f$date, f$lower_95, f$upper_95, grDevices::adjustcolor("darkorange", 0.25))
  band(f$date, f$lower_50, f$upper_50, grDevices::adjustcolor("darkorange", 0.5))
  graphics::lines(f$date, f$median, lwd = 2, col = "darkorange3")
  if (!is.null(fc$observed)) graphics::points(f$date, fc$observed, pch = 19, cex = 0.7)
}
