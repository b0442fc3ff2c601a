# ggplot2 versions of the plots, for users who build on ggplot2. ggplot2 is
# only suggested: these methods are registered when ggplot2 is loaded (see
# .onLoad in zzz.R), and each returns a ggplot object to add layers to.

utils::globalVariables(c("date", "cases", "lo", "hi", "mid", "panel", "band", "region", "Rt_median", "Rt_lower_50",
                         "Rt_upper_50", "Rt_lower_95", "Rt_upper_95", "from", "to", "what", "observed", "median",
                         "lower_50", "upper_50", "lower_95", "upper_95", "run"))

need_ggplot2 <- function() {
  if (!requireNamespace("ggplot2", quietly = TRUE))
    abort("autoplot", "the ggplot2 package is needed for autoplot(); install it, or use plot().")
}

autoplot.vrox_rt <- function(object, which = c("both", "rt", "incidence"), forecast = NULL, ...) {
  need_ggplot2()
  if (!is.character(which) || length(which) < 1L || anyNA(which) || !which[1L] %in% c("both", "rt", "incidence"))
    abort("autoplot", "`which` must be \"both\", \"rt\" or \"incidence\", got ", show_value(which), ".")
  which <- which[1L]
  if (!is.null(forecast) && !inherits(forecast, "vrox_forecast"))
    abort("autoplot", "`forecast` must come from predict() on a fit, got ", show_value(forecast), ".")
  gg <- asNamespace("ggplot2")
  r <- object$rt
  panels <- c(if (which != "rt") "Cases per day", if (which != "incidence") "Rt")
  lev <- function(p) factor(p, levels = panels)
  p <- ggplot2::ggplot()
  runs <- uninformed_runs(r)
  if (!is.null(runs)) {
    sh <- data.frame(from = as.numeric(runs$from) - 0.5, to = as.numeric(runs$to) + 0.5)
    sh <- merge(sh, data.frame(panel = lev(panels)))
    if (inherits(r$date, "Date")) { sh$from <- as.Date(sh$from, origin = "1970-01-01"); sh$to <- as.Date(sh$to, origin = "1970-01-01") }
    p <- p + ggplot2::geom_rect(ggplot2::aes(xmin = from, xmax = to, ymin = -Inf, ymax = Inf,
                                             fill = uninformed_label), data = sh, inherit.aes = FALSE)
  }
  if ("Cases per day" %in% panels) {
    inc <- data.frame(date = r$date, cases = r$cases, panel = lev("Cases per day"))
    p <- p + ggplot2::geom_col(ggplot2::aes(x = date, y = cases), data = inc[!is.na(inc$cases), ], fill = "grey45",
                               width = 1)
    if (!is.null(forecast)) {
      f <- forecast$forecast
      fd <- rbind(data.frame(date = f$date, lo = f$lower_95, hi = f$upper_95, band = "forecast 95%"),
                  data.frame(date = f$date, lo = f$lower_50, hi = f$upper_50, band = "forecast 50%"))
      fd$panel <- lev("Cases per day")
      p <- p + ggplot2::geom_ribbon(ggplot2::aes(x = date, ymin = lo, ymax = hi, fill = band), data = fd) +
        ggplot2::geom_line(ggplot2::aes(x = date, y = median, colour = "forecast median"), linewidth = 0.9,
                           data = data.frame(date = f$date, median = f$median, panel = lev("Cases per day")))
      if (!is.null(forecast$observed))
        p <- p + ggplot2::geom_point(ggplot2::aes(x = date, y = observed),
                                     data = data.frame(date = f$date, observed = forecast$observed,
                                                       panel = lev("Cases per day")), na.rm = TRUE)
    }
  }
  if ("Rt" %in% panels) p <- p + rt_layers(r, lev("Rt"))
  fills <- c("Rt 95%" = .pal$band95, "Rt 50%" = .pal$band50, "forecast 95%" = .pal$fc95,
             "forecast 50%" = .pal$fc50, stats::setNames(.pal$uninformed, uninformed_label))
  p + ggplot2::facet_wrap(ggplot2::vars(panel), ncol = 1, scales = "free_y", strip.position = "left") +
    ggplot2::scale_fill_manual(NULL, values = fills) +
    ggplot2::scale_colour_manual(NULL, values = c("Rt median" = .pal$rt, "forecast median" = .pal$fc)) +
    ggplot2::scale_linetype_manual(NULL, values = c("Rt = 1" = 2)) +
    ggplot2::labs(x = if (inherits(r$date, "Date")) "Date" else "Day", y = NULL,
                  title = sprintf("Rt by \"%s\"", object$method)) +
    ggplot2::theme_bw() +
    ggplot2::theme(strip.placement = "outside", strip.background = ggplot2::element_blank(), legend.position = "top")
}

# The Rt panel's layers. No Rt on the days the data do not inform (shaded):
# each run of informed days is its own ribbon and line.
rt_layers <- function(r, panel) {
  rs <- rt_shown(r)
  run <- cumsum(c(TRUE, diff(is.na(rs$Rt_median)) != 0))
  ok <- !is.na(rs$Rt_median)
  rd <- rbind(data.frame(date = r$date, lo = rs$Rt_lower_95, hi = rs$Rt_upper_95, band = "Rt 95%", run = run),
              data.frame(date = r$date, lo = rs$Rt_lower_50, hi = rs$Rt_upper_50, band = "Rt 50%", run = run))[c(ok, ok), ]
  rd$panel <- panel
  md <- data.frame(date = r$date, Rt_median = rs$Rt_median, run = run, panel = panel)[ok, ]
  list(ggplot2::geom_ribbon(ggplot2::aes(x = date, ymin = lo, ymax = hi, fill = band, group = interaction(band, run)),
                            data = rd),
       ggplot2::geom_line(ggplot2::aes(x = date, y = Rt_median, colour = "Rt median", group = run), linewidth = 0.9,
                          data = md),
       ggplot2::geom_hline(ggplot2::aes(yintercept = 1, linetype = "Rt = 1"), data = data.frame(panel = panel[1L])))
}

autoplot.vrox_forecast <- function(object, ...) {
  need_ggplot2()
  h <- object$history
  f <- object$forecast
  fd <- rbind(data.frame(date = f$date, lo = f$lower_95, hi = f$upper_95, band = "forecast 95%"),
              data.frame(date = f$date, lo = f$lower_50, hi = f$upper_50, band = "forecast 50%"))
  p <- ggplot2::ggplot() +
    ggplot2::geom_col(ggplot2::aes(x = date, y = cases), data = h[!is.na(h$cases), ], fill = "grey45", width = 1) +
    ggplot2::geom_ribbon(ggplot2::aes(x = date, ymin = lo, ymax = hi, fill = band), data = fd) +
    ggplot2::geom_line(ggplot2::aes(x = date, y = median, colour = "forecast median"), data = f, linewidth = 0.9)
  if (!is.null(object$observed))
    p <- p + ggplot2::geom_point(ggplot2::aes(x = date, y = observed, colour = "observed later"),
                                 data = data.frame(date = f$date, observed = object$observed), na.rm = TRUE)
  p + ggplot2::scale_fill_manual(NULL, values = c("forecast 95%" = .pal$fc95, "forecast 50%" = .pal$fc50)) +
    ggplot2::scale_colour_manual(NULL, values = c("forecast median" = "darkorange3", "observed later" = "black")) +
    ggplot2::labs(x = if (inherits(f$date, "Date")) "Date" else "Day", y = "Cases per day",
                  title = sprintf("Forecast %d days ahead (\"%s\")", object$horizon, object$method)) +
    ggplot2::theme_bw() + ggplot2::theme(legend.position = "top")
}

autoplot.vrox_rt_many <- function(object, ...) {
  need_ggplot2()
  l <- summary(object)$latest
  if (nrow(l) == 0L) abort("autoplot", "no region was fitted.")
  prior <- is_uninformed(l)
  l$what <- ifelse(prior, "prior: not informed by the data", "estimate")
  l$region <- ifelse(prior, paste(l$region, "(prior)"), l$region)
  l$region <- factor(l$region, levels = l$region[order(l$Rt_median)])
  failed <- object$errors$region
  ggplot2::ggplot(l, ggplot2::aes(y = region)) +
    ggplot2::geom_vline(xintercept = 1, linetype = 2) +
    ggplot2::geom_linerange(ggplot2::aes(xmin = Rt_lower_95, xmax = Rt_upper_95), colour = "lightsteelblue3",
                            linewidth = 1) +
    ggplot2::geom_linerange(ggplot2::aes(xmin = Rt_lower_50, xmax = Rt_upper_50), colour = "steelblue3",
                            linewidth = 2.5) +
    ggplot2::geom_point(ggplot2::aes(x = Rt_median, shape = what, colour = what), size = 2) +
    ggplot2::scale_shape_manual(NULL, values = c(estimate = 19, "prior: not informed by the data" = 1)) +
    ggplot2::scale_colour_manual(NULL, values = c(estimate = .pal$rt, "prior: not informed by the data" = "grey40")) +
    ggplot2::expand_limits(x = 0) +
    ggplot2::labs(x = "Rt on the last day (median, 50% and 95% bands)", y = NULL, title = "Latest Rt by region",
                  subtitle = latest_date_text(l$date),
                  caption = if (length(failed) > 0L) failed_text(failed) else NULL) +
    ggplot2::theme_bw() + ggplot2::theme(legend.position = "top")
}

autoplot.vrox_forecast_many <- function(object, ...) {
  need_ggplot2()
  f <- object$forecast
  if (nrow(f) == 0L) abort("autoplot", "no region has a forecast to plot.")
  h <- do.call(rbind, lapply(names(object$forecasts), function(g)
    data.frame(region = g, object$forecasts[[g]]$history)))
  fd <- rbind(data.frame(region = f$region, date = f$date, lo = f$lower_95, hi = f$upper_95, band = "forecast 95%"),
              data.frame(region = f$region, date = f$date, lo = f$lower_50, hi = f$upper_50, band = "forecast 50%"))
  ggplot2::ggplot() +
    ggplot2::geom_col(ggplot2::aes(x = date, y = cases), data = h[!is.na(h$cases), ], fill = "grey45", width = 1) +
    ggplot2::geom_ribbon(ggplot2::aes(x = date, ymin = lo, ymax = hi, fill = band), data = fd) +
    ggplot2::geom_line(ggplot2::aes(x = date, y = median, colour = "forecast median"), data = f, linewidth = 0.8) +
    ggplot2::facet_wrap(ggplot2::vars(region), scales = "free_y") +
    ggplot2::scale_fill_manual(NULL, values = c("forecast 95%" = .pal$fc95, "forecast 50%" = .pal$fc50)) +
    ggplot2::scale_colour_manual(NULL, values = c("forecast median" = .pal$fc)) +
    ggplot2::labs(x = if (inherits(f$date, "Date")) "Date" else "Day", y = "Cases per day",
                  title = sprintf("Forecasts %d days ahead", object$horizon)) +
    ggplot2::theme_bw() + ggplot2::theme(legend.position = "top")
}
