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
# With a legend `key`, the panel keeps room for it at its top: the y range is
# raised until the `occupied` points (x, y: bar tops, band edges) that lie
# under the legend are below it.
date_panel <- function(xlim, ylim, ylab, main, dated, xlab = if (dated) "Date" else "Day", key = NULL,
                       where = "topright", occupied = NULL) {
  graphics::plot.new()
  graphics::plot.window(xlim, ylim)
  if (!is.null(key) && !is.null(occupied)) {
    ylim <- legend_headroom(ylim, legend_key(key, where, plot = FALSE)$rect, occupied)
    graphics::plot.window(xlim, ylim)
  }
  if (dated) {
    tk <- date_ticks(xlim)
    graphics::axis.Date(1, at = tk$at, labels = tk$labels, padj = 0.5, cex.axis = 0.85)
    graphics::abline(v = tk$at, col = "grey92", lwd = 0.8)
  } else {
    graphics::axis(1)
  }
  at <- pretty(ylim)
  at <- at[at >= ylim[1L] & at <= ylim[2L] * 1.04]
  graphics::axis(2, at = at, labels = count_labels(at), las = 1)
  graphics::box()
  graphics::title(main = main, xlab = xlab)
  graphics::title(ylab = ylab, line = graphics::par("mar")[2L] - 1.2)
}

# The y range raised so that the legend (its rect in user coordinates, at
# the top of the panel) clears every occupied point under it, with a small gap.
# The legend keeps its size in inches, so its share h of the panel's height
# stays when the range grows: a point y clears it when
# y <= lo + (1 - h - gap) (hi - lo) on the panel's extended axis.
legend_headroom <- function(ylim, rect, occupied, gap = 0.03) {
  usr <- graphics::par("usr")
  h <- rect$h / diff(usr[3:4])
  x <- as.numeric(occupied$x); y <- occupied$y
  under <- is.finite(y) & x >= rect$left - 0.5 & x <= rect$left + rect$w + 0.5
  if (!any(under) || h >= 0.6) return(ylim)
  top <- max(y[under])
  # with the axis' 4% extension on either side, lo and hi of the extended
  # axis are ylim -/+ 0.04 d, d = ylim[2] - ylim[1]
  ext <- function(hi) c(ylim[1L] - 0.04 * (hi - ylim[1L]), hi + 0.04 * (hi - ylim[1L]))
  e <- ext(ylim[2L])
  if (top <= e[1L] + (1 - h - gap) * diff(e)) return(ylim)
  # solve top = lo + (1 - h - gap)(hi - lo) for ylim[2], lo and hi both linear in it
  k <- (1 - h - gap) * 1.08 - 0.04
  c(ylim[1L], ylim[1L] + (top - ylim[1L]) / k)
}

# Tick labels of counts with thousands separators; the fraction digits only
# where the ticks need them.
count_labels <- function(at) {
  if (all(abs(at - round(at)) < 1e-9)) return(format(round(at), big.mark = ",", scientific = FALSE, trim = TRUE))
  format(at, big.mark = ",", scientific = FALSE, trim = TRUE, drop0trailing = TRUE)
}

# Lines of left margin that the widest tick label of any of the y ranges
# needs, with room for the axis title beside it (at least the usual 4.5).
left_margin <- function(ylims) {
  labs <- unlist(lapply(Filter(Negate(is.null), ylims), function(yl) count_labels(pretty(yl))))
  if (!length(labs)) return(4.5)
  w <- max(graphics::strwidth(labs, units = "inches", cex = graphics::par("cex") * graphics::par("cex.axis")))
  max(4.5, w / graphics::par("csi") + 2.8)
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

# Bars of daily counts about as wide as a day (at least 1 device unit), so that
# a long series is not a comb of hairlines and a short one not a row of pins.
bar_width <- function(dates) {
  day_in <- graphics::par("pin")[1L] / max(1, diff(graphics::par("usr")[1:2]))   # inches per day
  max(1, min(12, 0.8 * 96 * day_in))                                            # lwd 1 is about 1/96 inch
}

draw_incidence <- function(dates, cases) {
  graphics::lines(dates, cases, type = "h", lwd = bar_width(dates), col = .pal$cases, lend = 1)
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
