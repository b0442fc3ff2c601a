# Shared pieces of the base-graphics plots: date axes whose ticks fit the
# span, shading of the days on which Rt is not yet informed by the data, and
# the colours every plot uses.

.pal <- list(cases = "grey45", rt = "navy", band50 = grDevices::adjustcolor("steelblue", 0.5),
             band95 = grDevices::adjustcolor("steelblue", 0.25), fc = "darkorange3",
             fc50 = grDevices::adjustcolor("darkorange", 0.5), fc95 = grDevices::adjustcolor("darkorange", 0.25),
             uninformed = grDevices::adjustcolor("grey60", 0.3), missing = "firebrick")

# Tick positions and labels for a date range: days, weeks, months (with the
# year on January and on the first tick), quarters or years, whichever gives
# a readable number of ticks.
date_ticks <- function(xlim) {
  xlim <- as.Date(xlim, origin = "1970-01-01")
  span <- as.numeric(diff(xlim))
  month_start <- function(d) as.Date(format(d, "%Y-%m-01"))
  if (span <= 14) {
    at <- seq(xlim[1L], xlim[2L], by = "day"); lab <- format(at, "%d %b")
  } else if (span <= 70) {
    at <- seq(xlim[1L], xlim[2L], by = "week"); lab <- format(at, "%d %b")
  } else if (span <= 800) {
    by <- if (span <= 430) "month" else "2 months"
    at <- seq(month_start(xlim[1L]), xlim[2L] + 31, by = by)
    at <- at[at >= xlim[1L] - 1 & at <= xlim[2L]]
    if (length(at) < 2L) at <- seq(xlim[1L], xlim[2L], by = "2 weeks")
    lab <- format(at, "%b")
    yr <- format(at, "%m") == "01" | seq_along(at) == 1L
    lab[yr] <- format(at[yr], "%b\n%Y")
  } else if (span <= 365 * 4) {
    at <- seq(month_start(xlim[1L]), xlim[2L] + 92, by = "3 months")
    at <- at[at >= xlim[1L] - 1 & at <= xlim[2L]]
    lab <- format(at, "%b\n%Y")
  } else {
    at <- seq(as.Date(format(xlim[1L], "%Y-01-01")), xlim[2L] + 366, by = "year")
    at <- at[at >= xlim[1L] - 1 & at <= xlim[2L]]
    lab <- format(at, "%Y")
  }
  list(at = at, labels = lab)
}

# An empty panel with a date (or day-number) x axis, labelled axes and a grid.
date_panel <- function(xlim, ylim, ylab, main, dated, xlab = if (dated) "Date" else "Day") {
  graphics::plot(xlim, ylim, type = "n", xlim = xlim, ylim = ylim, xaxt = "n", xlab = xlab, ylab = ylab, main = main,
                 las = 1)
  if (dated) {
    tk <- date_ticks(xlim)
    graphics::axis.Date(1, at = tk$at, labels = tk$labels, padj = 0.5, cex.axis = 0.85)
    graphics::abline(v = tk$at, col = "grey92", lwd = 0.8)
  } else {
    graphics::axis(1)
  }
}

# Runs of days with `informed` FALSE, as start and end dates.
uninformed_runs <- function(r) {
  if (!"informed" %in% names(r)) return(NULL)
  u <- !is.na(r$informed) & !r$informed
  if (!any(u)) return(NULL)
  k <- rle(u)
  ends <- cumsum(k$lengths)
  starts <- ends - k$lengths + 1L
  keep <- k$values
  list(from = r$date[starts[keep]], to = r$date[ends[keep]])
}

shade_uninformed <- function(runs) {
  if (is.null(runs)) return(invisible())
  usr <- graphics::par("usr")
  graphics::rect(as.numeric(runs$from) - 0.5, usr[3L], as.numeric(runs$to) + 0.5, usr[4L], col = .pal$uninformed,
                 border = NA)
}

band <- function(x, lo, hi, col) {
  ok <- is.finite(lo) & is.finite(hi)
  if (!any(ok)) return(invisible())
  # one polygon per run of finite values, so that a gap is not bridged
  run <- cumsum(c(TRUE, diff(ok) != 0))
  for (g in unique(run[ok])) {
    i <- which(run == g)
    graphics::polygon(c(x[i], rev(x[i])), c(lo[i], rev(hi[i])), col = col, border = NA)
  }
}

draw_incidence <- function(dates, cases) {
  graphics::lines(dates, cases, type = "h", lwd = 2, col = .pal$cases, lend = 1)
  miss <- is.na(cases)
  if (any(miss)) graphics::points(dates[miss], rep(0, sum(miss)), pch = 4, cex = 0.6, col = .pal$missing)
  invisible(any(miss))
}

draw_fan <- function(fc) {
  f <- fc$forecast
  band(f$date, f$lower_95, f$upper_95, .pal$fc95)
  band(f$date, f$lower_50, f$upper_50, .pal$fc50)
  graphics::lines(f$date, f$median, lwd = 2, col = .pal$fc)
  if (!is.null(fc$observed)) graphics::points(f$date, fc$observed, pch = 19, cex = 0.7)
}

# The serial interval's daily weights as bars; the candidates of a set as thin
# lines over them.
draw_si <- function(si) {
  w <- si_weights(si)
  L <- length(w)
  others <- lapply(si$set, si_weights)
  ymax <- max(w, unlist(others), na.rm = TRUE)
  graphics::plot(c(0.5, L + 0.5), c(0, ymax * 1.1), type = "n", xlab = "Days between onsets of infector and infectee",
                 ylab = "Probability", main = sprintf("Serial interval: %s", describe_si(si)), las = 1, xaxs = "i")
  graphics::rect(seq_len(L) - 0.4, 0, seq_len(L) + 0.4, w, col = "grey70", border = "grey40")
  for (o in others) graphics::lines(seq_along(o), o, col = grDevices::adjustcolor("darkred", 0.5))
  if (length(others) > 0L)
    graphics::legend("topright", c("centre", "candidates"), fill = c("grey70", NA), border = c("grey40", NA),
                     lty = c(NA, 1), col = c(NA, grDevices::adjustcolor("darkred", 0.5)), bty = "n")
}
