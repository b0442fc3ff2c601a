# Print, summary, tables and plot of a forecast.

print.vrox_forecast <- function(x, ...) {
  f <- x$forecast
  cat(sprintf("<vrox_forecast> %d days ahead from a \"%s\" fit, %d draws per day\n", x$horizon, x$method, ncol(x$draws)))
  if (!is.null(x$weights) && !identical(names(x$weights), "cohort"))
    cat(sprintf("Members (share of the draws): %s; %s\n", member_text(x$weights),
                if (!is.null(x$stacking)) sprintf("weights earned at %d past origins", nrow(x$stacking$origins))
                else if (identical(x$opts$weights, "stacked")) "the prior's weights (no past origin to score)"
                else "fixed weights"))
  tab <- data.frame(date = if (x$has_dates) format(f$date) else f$date, median = f$median,
                    `50%` = paste0(f$lower_50, "-", f$upper_50), `95%` = paste0(f$lower_95, "-", f$upper_95),
                    check.names = FALSE)
  if (!is.null(x$observed)) tab$observed <- x$observed
  print(tab, row.names = FALSE, right = TRUE)
  print_scores(x$scores)
  invisible(x)
}

member_text <- function(w) paste(sprintf("%s %.0f%%", names(w), 100 * w), collapse = ", ")

print_scores <- function(s) {
  if (!is.null(s))
    cat(sprintf("Scores over %d observed days: CRPS %.2f; coverage 50%% %.2f, 95%% %.2f; interval score 50%% %.1f, 95%% %.1f\n",
                s$days, s$crps, s$covered_50, s$covered_95, s$interval_score_50, s$interval_score_95))
}

# What a forecast is made of: the members' weights and what earned them (each
# member's CRPS at the past origins, relative to the level of each origin's
# last week), the growth the forecast implies, and the scores where counts
# came.
summary.vrox_forecast <- function(object, ...) {
  w <- object$weights
  st <- object$stacking
  members <- data.frame(member = names(w), weight = as.numeric(w), stringsAsFactors = FALSE)
  if (!is.null(st)) {
    members$stacked <- as.numeric(st$stacked[names(w)])
    members$prior <- as.numeric(st$prior[names(w)])
    members$past_crps <- as.numeric(st$score[names(w)])
  }
  D <- object$draws
  growth <- list(prob_above_1 = object$prob_above_1)
  if (nrow(D) >= 7L && length(object$last_week) == 7L && !anyNA(object$last_week))
    growth$prob_next_week_up <- mean(colSums(D[1:7, , drop = FALSE]) > sum(object$last_week))
  structure(list(horizon = object$horizon, method = object$method, draws = ncol(D), members = members,
                 origins = if (!is.null(st)) st$origins, pool_crps = if (!is.null(st)) st$score_pool,
                 prior_origins = object$opts$stack_prior_origins, scale = if (!is.null(st)) st$scale,
                 growth = growth, forecast = object$forecast, scores = object$scores),
            class = "summary.vrox_forecast")
}

print.summary.vrox_forecast <- function(x, ...) {
  cat(sprintf("Forecast %d days ahead from a \"%s\" fit, %d draws per day\n", x$horizon, x$method, x$draws))
  cat("\nMembers:\n")
  m <- x$members
  num <- vapply(m, is.numeric, NA)
  m[num] <- lapply(m[num], round, 3)
  print(m, row.names = FALSE)
  if (!is.null(x$origins)) {
    o <- x$origins
    cat(sprintf("\nWeights earned at %d past origins (%d forecast days scored). past_crps: each member's mean\n",
                nrow(o), sum(o$days)))
    cat(sprintf("CRPS there, relative to %s, recent origins weighing more; the pool %.3f.\n",
                if (identical(x$scale, "level")) "each origin's last-week level" else "the members' mean (1)", x$pool_crps))
    cat(sprintf("The stacked weights are pulled towards the prior as if it had been earned at %s origins.\n",
                format(x$prior_origins)))
  } else if (!identical(x$members$member, "cohort")) {
    cat("\nNo weights earned: fixed in forecast_opts(), or the prior's where no past origin could be scored.\n")
  }
  g <- x$growth
  cat(sprintf("\nGrowth: P(Rt > 1) on the last day %s", if (is.null(g$prob_above_1) || is.na(g$prob_above_1)) "NA"
              else sprintf("%.2f", g$prob_above_1)))
  if (!is.null(g$prob_next_week_up))
    cat(sprintf("; P(the next 7 days exceed the last 7) %.2f", g$prob_next_week_up))
  cat("\n")
  print_scores(x$scores)
  invisible(x)
}

# The summary table (one row per day), or with `draws = TRUE` the long table
# that scoring tools read: one row per day and draw, with the horizon in days,
# the predicted count and the observed count where one was given.
as.data.frame.vrox_forecast <- function(x, row.names = NULL, optional = FALSE, ..., draws = FALSE) {
  if (!is_flag(draws)) abort("as.data.frame", "`draws` must be TRUE or FALSE, got ", show_value(draws), ".")
  if (draws) {
    D <- x$draws
    h <- nrow(D)
    out <- data.frame(date = rep(x$forecast$date, ncol(D)), horizon = rep(seq_len(h), ncol(D)),
                      draw = rep(seq_len(ncol(D)), each = h), predicted = as.vector(D))
    if (!is.null(x$observed)) out$observed <- rep(x$observed, ncol(D))
  } else {
    out <- x$forecast
    if (!is.null(x$observed)) out <- cbind(out, observed = x$observed, x$daily_scores)
  }
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

plot.vrox_forecast <- function(x, main = NULL, ...) {
  hist <- x$history
  f <- x$forecast
  xl <- range(hist$date, f$date)
  ylim <- range(0, hist$cases, f$upper_95, x$observed, na.rm = TRUE)
  left <- left_margin(list(ylim))
  op <- graphics::par(mar = c(4, left, 2.5, 1), mgp = c(2.6, 0.7, 0))
  on.exit(graphics::par(op))
  key <- forecast_key(x, anyNA(hist$cases))
  date_panel(xl, ylim, "Cases per day", dated = inherits(f$date, "Date"),
             main = if (is.null(main)) sprintf("Forecast %d days ahead (\"%s\")", x$horizon, x$method) else main,
             key = key, where = "topleft", occupied = list(x = c(hist$date, f$date, if (!is.null(x$observed)) f$date),
                                                           y = c(hist$cases, f$upper_95, x$observed)))
  miss <- draw_incidence(hist$date, hist$cases)
  draw_fan(x)
  graphics::abline(v = as.numeric(f$date[1L]) - 0.5, lty = 3, col = "grey40")
  legend_key(key, "topleft")
  invisible(x)
}

forecast_key <- function(x, miss) {
  key <- list(l = c("cases", "forecast median", "forecast 50%", "forecast 95%"), lwd = c(4, 2, NA, NA),
              col = c(.pal$cases, .pal$fc, NA, NA), pch = NA, fill = c(NA, NA, .pal$fc50, .pal$fc95))
  if (!is.null(x$observed)) key <- list(l = c(key$l, "observed later"), lwd = c(key$lwd, NA), col = c(key$col, "black"),
                                        pch = c(rep(NA, 4), 19), fill = c(key$fill, NA))
  if (miss) key <- list(l = c(key$l, "missing report"), lwd = c(key$lwd, NA), col = c(key$col, .pal$missing),
                        pch = c(rep_len(key$pch, length(key$l)), 4), fill = c(key$fill, NA))
  key
}
