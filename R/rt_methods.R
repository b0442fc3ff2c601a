# print, summary, as.data.frame and plot for "vrox_rt".

print.vrox_rt <- function(x, ...) {
  r <- x$rt
  last <- r[nrow(r), ]
  span <- if (x$has_dates) paste0(" (", format_day(r$date[1L]), " to ", format_day(last$date), ")") else ""
  cat(sprintf("<vrox_rt> Rt by \"%s\" from %d days%s, %s\n", x$method, nrow(r), span, cases_text(r$cases)))
  si <- x$serial_interval
  cat(sprintf("Serial interval: %s%s\n", describe_si(si), if (!is.null(x$weekday_effects)) "; weekday effects" else ""))
  if (!is.null(x$rt_date)) cat(delay_line(x), "\n", sep = "")
  cat(headline_text(r), sep = "\n")
  al <- fit_alerts(x)
  if (length(al)) cat("Alerts:\n", paste0("  ! ", al, "\n"), sep = "")
  cat(sprintf("Fitted in %s; see summary(), plot(), as.data.frame() and predict().\n", seconds_text(x$elapsed[["fit"]])))
  invisible(x)
}

# "188 cases", or "188 cases (2 days missing)": missing reports are not
# counted, and said so.
cases_text <- function(cases) {
  miss <- sum(is.na(cases))
  paste0(format(sum(cases, na.rm = TRUE), big.mark = ","), " cases",
         if (miss > 0L) sprintf(" (%d day%s missing)", miss, if (miss == 1L) "" else "s") else "")
}

seconds_text <- function(s) if (s < 10) sprintf("%.3f s", s) else sprintf("%.1f s", s)

# The remarks a fit makes about itself (`alerts`, a character vector), or none.
fit_alerts <- function(x) {
  a <- x$alerts
  if (is.null(a) || !is.character(a)) return(character(0))
  a[!is.na(a) & nzchar(a)]
}

band_text <- function(row, p = TRUE) {
  sprintf("%s [50%%: %s-%s; 95%%: %s-%s]%s", fmt(row$Rt_median), fmt(row$Rt_lower_50), fmt(row$Rt_upper_50),
          fmt(row$Rt_lower_95), fmt(row$Rt_upper_95), if (p) paste0(", P(Rt > 1) = ", fmt(row$prob_above_1)) else "")
}

is_uninformed <- function(r) "informed" %in% names(r) & !is.na(r$informed) & !r$informed

# The headline: the latest Rt, and where the data do not inform it, that it is
# the prior, with the last Rt that the data do inform.
headline_text <- function(r) {
  last <- r[nrow(r), ]
  if (!any(is_uninformed(last)))
    return(sprintf("Latest Rt (%s): %s", format_day(last$date), band_text(last)))
  inf <- which(!is_uninformed(r) & !is.na(r$Rt_median))
  c(sprintf("Latest Rt (%s): not informed by the data (too few recent cases to infect anyone), so its band is wide, half the prior: %s.",
            format_day(last$date), band_text(last)),
    if (length(inf)) sprintf("Last Rt the data inform (%s): %s", format_day(r$date[max(inf)]), band_text(r[max(inf), ]))
    else "No day's Rt is informed by the data.")
}

summary.vrox_rt <- function(object, last = 7, ...) {
  last <- check_count(last, "summary", "last", " of days")
  r <- object$rt
  tail_rows <- utils::tail(r, last)
  structure(list(method = object$method, days = nrow(r), cases = sum(r$cases, na.rm = TRUE),
                 missing = sum(is.na(r$cases)), latest = tail_rows,
                 prob_above_1 = r$prob_above_1[nrow(r)], headline = headline_text(r),
                 latest_informed = !any(is_uninformed(r[nrow(r), ])), alerts = fit_alerts(object),
                 diagnostics = object$diagnostics,
                 scores = object$scores, elapsed = object$elapsed, has_dates = object$has_dates,
                 scales = if (!is.null(object$scales)) object$scales$summary else NULL, type = object$type,
                 rt_date = object$rt_date),
            class = "summary.vrox_rt")
}

print.summary.vrox_rt <- function(x, ...) {
  cases <- paste0(format(x$cases, big.mark = ","), " cases",
                  if (isTRUE(x$missing > 0)) sprintf(" (%d day%s missing)", x$missing, if (x$missing == 1) "" else "s") else "")
  cat(sprintf("Rt by \"%s\": %d days, %s; fitted in %s (%s in all)\n\n", x$method, x$days, cases,
              seconds_text(x$elapsed[["fit"]]), seconds_text(x$elapsed[["total"]])))
  tab <- x$latest
  prior <- is_uninformed(tab)
  out <- data.frame(date = if (x$has_dates) format(tab$date) else tab$date, cases = tab$cases,
                    median = fmt(tab$Rt_median), `50%` = paste0(fmt(tab$Rt_lower_50), "-", fmt(tab$Rt_upper_50)),
                    `95%` = paste0(fmt(tab$Rt_lower_95), "-", fmt(tab$Rt_upper_95)),
                    `P(Rt>1)` = fmt(tab$prob_above_1), check.names = FALSE)
  if (any(prior)) out$note <- ifelse(prior, "prior", "")
  cat("Latest Rt:\n")
  print(out, row.names = FALSE, right = TRUE)
  if (any(prior)) cat("(prior: the data do not inform Rt on that day; its band mixes the prior with the fit's interpolation)\n")
  if (isFALSE(x$latest_informed)) cat("\n", paste0(x$headline, "\n"), sep = "")
  else cat(sprintf("\nP(Rt > 1) on the last day: %s\n", fmt(x$prob_above_1, 3)))
  if (!is.null(x$type)) cat(sprintf("Rt is the %s reproduction number%s.\n", x$type,
                                    if (is.null(x$rt_date)) "" else paste(" by date of", x$rt_date)))
  if (length(x$alerts)) cat("\nAlerts:\n", paste0("  ! ", x$alerts, "\n"), sep = "")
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

# One row per day, or with `draws = TRUE` the long table of Rt draws: one row
# per day and draw (date, draw, Rt, informed). The draws give every day's row
# of the summary table: on the days before the fit they are the prior's
# quantiles at (k - 1/2) / S, S the number of draws; on the uninformed days of
# the fit, half of them (see shown_draws()).
as.data.frame.vrox_rt <- function(x, row.names = NULL, optional = FALSE, ..., draws = FALSE) {
  if (!is_flag(draws)) abort("as.data.frame", "`draws` must be TRUE or FALSE, got ", show_value(draws), ".")
  out <- if (draws) rt_draws_long(x) else x$rt
  if (!is.null(x$rt_date)) attr(out, "rt_date") <- x$rt_date     # what `date` is: "infection", "onset", ...
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

rt_draws_long <- function(x) {
  D <- x$draws
  if (is.null(D))
    abort("as.data.frame", "the \"", x$method, "\" fit holds no draws of Rt (its posterior is a Gaussian band); ",
          "fit with an engine that samples, such as method = \"ffbs\" or \"mcmc\".")
  r <- x$rt
  n <- nrow(r); S <- ncol(D)
  R <- matrix(NA_real_, n, S)
  R[n - nrow(D) + seq_len(nrow(D)), ] <- D
  prior <- rowSums(is.na(R)) > 0
  if (any(prior)) {
    pr <- uninformed_prior(x$gain)
    R[prior, ] <- matrix(gain_fun(x$gain)(pr$mean + pr$sd * stats::qnorm(stats::ppoints(S))), sum(prior), S,
                         byrow = TRUE)
  }
  new_df(date = rep(r$date, S), draw = rep(seq_len(S), each = n), Rt = as.vector(R),
         informed = rep(!is_uninformed(r), S))
}

# Rt draws (days x draws, the last days of the series) with the days' dates as
# row names.
date_rows <- function(D, dates) {
  if (is.null(D)) return(NULL)
  rownames(D) <- format(utils::tail(dates, nrow(D)))
  D
}

# Panels sharing the date axis: incidence (with the forecast fan when one is
# given) and Rt with its median, 50% and 95% bands and a line at 1. The days on
# which the data do not inform Rt are shaded, and no Rt is drawn there: the
# prior's flat band would look like an estimate of Rt = 1, with jumps at the
# edges of the stretch. `si = TRUE` adds a panel of the serial interval.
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
  xl <- range(r$date, if (!is.null(forecast)) forecast$forecast$date)
  ylim_inc <- range(0, r$cases, if (!is.null(forecast)) c(forecast$forecast$upper_95, forecast$observed), na.rm = TRUE)
  rs <- rt_shown(r)
  yr <- range(0, 1, rs$Rt_lower_95, rs$Rt_upper_95, finite = TRUE)
  yr[2] <- min(yr[2], max(3, 1.2 * max(c(rs$Rt_upper_50, 1), na.rm = TRUE)))
  # One left margin for every panel, wide enough for the widest tick label,
  # so that the panels' date axes line up.
  left <- left_margin(list(if ("incidence" %in% panels) ylim_inc, if ("rt" %in% panels) yr))
  op <- graphics::par(mar = c(4, left, 2.5, 1), mgp = c(2.6, 0.7, 0))
  on.exit(graphics::par(op))
  graphics::layout(matrix(seq_along(panels)), heights = heights)
  on.exit(graphics::layout(1), add = TRUE)
  graphics::par(cex = 0.9)                 # layout() shrinks text on three panels
  runs <- uninformed_runs(r)
  if ("incidence" %in% panels) {
    key <- incidence_key(anyNA(r$cases), forecast, !is.null(runs))
    f <- forecast$forecast
    date_panel(xl, ylim_inc, "Cases per day", dated = dated,
               main = if (is.null(main)) sprintf("Daily cases (Rt by \"%s\")", x$method) else main,
               key = key, occupied = list(x = c(r$date, f$date), y = c(r$cases, f$upper_95)))
    shade_uninformed(runs)
    draw_incidence(r$date, r$cases)
    if (!is.null(forecast)) draw_fan(forecast)
    legend_key(key)
  }
  if ("rt" %in% panels) {
    key <- list(l = c("Rt median", "50% band", "95% band", "Rt = 1"), lwd = c(2, NA, NA, 1),
                col = c(.pal$rt, NA, NA, "black"), pch = NA, fill = c(NA, .pal$band50, .pal$band95, NA),
                lty = c(1, NA, NA, 2))
    if (!is.null(runs)) key <- list(l = c(key$l, uninformed_label), lwd = c(key$lwd, NA), col = c(key$col, NA),
                                    pch = NA, fill = c(key$fill, .pal$uninformed), lty = c(key$lty, NA))
    date_panel(xl, yr, "Rt", dated = dated, main = if (which == "rt" && !is.null(main)) main else "Reproduction number",
               key = key, occupied = list(x = rs$date, y = pmin(rs$Rt_upper_95, yr[2])))
    shade_uninformed(runs)
    band(rs$date, rs$Rt_lower_95, rs$Rt_upper_95, .pal$band95)
    band(rs$date, rs$Rt_lower_50, rs$Rt_upper_50, .pal$band50)
    graphics::lines(rs$date, rs$Rt_median, lwd = 2, col = .pal$rt)
    graphics::abline(h = 1, lty = 2)
    legend_key(key)
  }
  if ("si" %in% panels) draw_si(x$serial_interval)
  invisible(x)
}

uninformed_label <- "Rt not informed by the data"

# The legend of the incidence panel: what it draws.
incidence_key <- function(missing, forecast, uninformed) {
  key <- list(l = "cases", lwd = 4, col = .pal$cases, pch = NA, fill = NA)
  add <- function(key, l, lwd = NA, col = NA, pch = NA, fill = NA)
    list(l = c(key$l, l), lwd = c(key$lwd, lwd), col = c(key$col, col), pch = c(key$pch, pch), fill = c(key$fill, fill))
  if (missing) key <- add(key, "missing report", col = .pal$missing, pch = 4)
  if (!is.null(forecast)) {
    key <- add(key, "forecast median", lwd = 2, col = .pal$fc)
    key <- add(key, "forecast 50%", fill = .pal$fc50)
    key <- add(key, "forecast 95%", fill = .pal$fc95)
    if (!is.null(forecast$observed)) key <- add(key, "observed later", col = "black", pch = 19)
  }
  if (uninformed) key <- add(key, uninformed_label, fill = .pal$uninformed)
  key
}

# The Rt table as the plots draw it: no Rt on the days the data do not inform.
rt_shown <- function(r) {
  u <- is_uninformed(r)
  for (k in c("Rt_median", "Rt_lower_50", "Rt_upper_50", "Rt_lower_95", "Rt_upper_95")) r[[k]][u] <- NA
  r
}

# A legend from parallel vectors of labels, line widths, colours, symbols and
# fills (a fill draws a box, a line width a line), in rows across the top of
# the panel; with `plot = FALSE` only its size and place are worked out.
legend_key <- function(key, where = "topright", plot = TRUE) {
  n <- length(key$l)
  rep_n <- function(v) if (length(v) == n) v else rep(v, length.out = n)
  fill <- rep_n(key$fill)
  lty <- if (is.null(key$lty)) ifelse(is.na(rep_n(key$lwd)), NA, 1) else rep_n(key$lty)
  graphics::legend(where, legend = key$l, lwd = rep_n(key$lwd), lty = lty, col = rep_n(key$col), pch = rep_n(key$pch),
                   fill = ifelse(is.na(fill), NA, fill), border = ifelse(is.na(fill), NA, "grey50"), bty = "n",
                   cex = 0.85, seg.len = 1.5, bg = "white", ncol = if (n > 3L) ceiling(n / 2) else n, plot = plot)
}
