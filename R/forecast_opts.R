# Every constant of the forecaster, in one validated object. The reasons for
# each default are on the help page (man/forecast_opts.Rd); the code reads
# them from here and states none of them again.

forecast_members <- c("renewal", "damped", "persistence", "smoothed")

forecast_opts <- function(members = c("renewal", "damped", "persistence", "smoothed"),
                          weights = "stacked",
                          renewal_damping = 1, damping = 0.7, damping_decline = damping^(1 / 3),
                          stack_origins = 8, stack_every = 7, stack_horizon = 14, stack_draws = 50,
                          stack_history = 21,
                          stack_prior = c(renewal = 0, damped = 0.3, persistence = 0.35, smoothed = 0.35),
                          stack_prior_origins = 4, stack_decay = 0.8, stack_scale = c("members", "level"),
                          stack_bootstrap = 100,
                          weight_step = 0.05,
                          level_days = 7, trend_damping = 0.8, trend_damping_decline = trend_damping^(1 / 3),
                          drift_days = 28, drift_cap = 0.7, noise_days = 28,
                          smooth_days = 56,
                          smooth_alpha = c(0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.7, 0.9),
                          smooth_beta = c(0, 0.02, 0.05, 0.1, 0.2, 0.3),
                          smooth_phi = c(0.8, 0.9, 0.95),
                          max_gb = 4) {
  fun <- "forecast_opts"
  if (!is.character(members) || length(members) < 1L || anyNA(members) || anyDuplicated(members) ||
      !all(members %in% forecast_members))
    abort(fun, "`members` must name distinct members among ", quote_list(forecast_members), ", got ",
          show_value(members), ".")
  members <- forecast_members[forecast_members %in% members]
  weights <- check_weights(weights, members, fun, "weights", allow_stacked = TRUE)
  unit <- function(x, arg, open0 = FALSE) {
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 0 || x > 1 || (open0 && x == 0))
      abort(fun, "`", arg, "` must be a number ", if (open0) "above 0 and at most 1" else "from 0 to 1", ", got ",
            show_value(x), ".")
    as.numeric(x)
  }
  count <- function(x, arg, lo = 1) {
    if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < lo || abs(x - round(x)) > 1e-8)
      abort(fun, "`", arg, "` must be a whole number of at least ", lo, ", got ", show_value(x), ".")
    as.integer(round(x))
  }
  grid <- function(x, arg) {
    if (!is.numeric(x) || length(x) < 1L || any(!is.finite(x)) || any(x < 0) || any(x > 1))
      abort(fun, "`", arg, "` must be a non-empty vector of numbers from 0 to 1, got ", show_value(x), ".")
    as.numeric(x)
  }
  ws <- unit(weight_step, "weight_step", open0 = TRUE)
  if (abs(1 / ws - round(1 / ws)) > 1e-8)
    abort(fun, "`weight_step` must divide 1 into whole steps (0.05, 0.1, 0.25, ...), got ", show_value(weight_step), ".")
  # The prior over the chosen members; where it gives them no weight, equal
  # weights.
  equal <- stats::setNames(rep(1 / length(members), length(members)), members)
  prior <- equal
  if (!is.null(stack_prior)) {
    if (!is.numeric(stack_prior) || is.null(names(stack_prior)) || any(!is.finite(stack_prior)) || any(stack_prior < 0) ||
        anyDuplicated(names(stack_prior)) || !all(names(stack_prior) %in% forecast_members))
      abort(fun, "`stack_prior` must be a named vector of non-negative weights over the members (",
            quote_list(forecast_members), "), got ", show_value(stack_prior), ".")
    p <- stack_prior[names(stack_prior) %in% members]
    if (sum(p) > 0) prior <- check_weights(p, members, fun, "stack_prior", allow_stacked = FALSE)
  }
  if (!is.numeric(stack_prior_origins) || length(stack_prior_origins) != 1L || !is.finite(stack_prior_origins) ||
      stack_prior_origins < 0)
    abort(fun, "`stack_prior_origins` must be a non-negative number, got ", show_value(stack_prior_origins), ".")
  if (!is.numeric(max_gb) || length(max_gb) != 1L || !is.finite(max_gb) || max_gb <= 0)
    abort(fun, "`max_gb` must be a positive number, got ", show_value(max_gb), ".")
  structure(list(
    members = members, weights = weights,
    renewal_damping = unit(renewal_damping, "renewal_damping"),
    damping = unit(damping, "damping"), damping_decline = unit(damping_decline, "damping_decline"),
    stack_origins = count(stack_origins, "stack_origins", 0), stack_every = count(stack_every, "stack_every"),
    stack_horizon = count(stack_horizon, "stack_horizon"), stack_draws = count(stack_draws, "stack_draws", 20),
    stack_history = count(stack_history, "stack_history", 7), stack_prior = prior,
    stack_prior_origins = as.numeric(stack_prior_origins), weight_step = ws,
    stack_scale = match.arg(stack_scale), stack_decay = unit(stack_decay, "stack_decay", open0 = TRUE),
    stack_bootstrap = count(stack_bootstrap, "stack_bootstrap", 0),
    level_days = count(level_days, "level_days"), trend_damping = unit(trend_damping, "trend_damping"),
    trend_damping_decline = unit(trend_damping_decline, "trend_damping_decline"),
    drift_days = count(drift_days, "drift_days", 14), drift_cap = unit(drift_cap, "drift_cap", open0 = TRUE),
    noise_days = count(noise_days, "noise_days", 7), smooth_days = count(smooth_days, "smooth_days", 14),
    smooth_alpha = grid(smooth_alpha, "smooth_alpha"), smooth_beta = grid(smooth_beta, "smooth_beta"),
    smooth_phi = grid(smooth_phi, "smooth_phi"), max_gb = as.numeric(max_gb)
  ), class = "vrox_forecast_opts")
}

quote_list <- function(x) paste0("\"", x, "\"", collapse = ", ")

# Fixed member weights: a named non-negative vector over the members (missing
# members get 0), normalised to sum to 1; or "stacked".
check_weights <- function(w, members, fun, arg, allow_stacked) {
  if (allow_stacked && identical(w, "stacked")) return(w)
  what <- if (allow_stacked) "\"stacked\" or a named vector" else "a named vector"
  if (!is.numeric(w) || length(w) < 1L || is.null(names(w)) || any(!is.finite(w)) || any(w < 0) ||
      anyDuplicated(names(w)) || !all(names(w) %in% members) || !(sum(w) > 0))
    abort(fun, "`", arg, "` must be ", what, " of non-negative weights over the members (", quote_list(members),
          ") with a positive sum, got ", show_value(w), ".")
  out <- stats::setNames(numeric(length(members)), members)
  out[names(w)] <- w
  out / sum(out)
}

print.vrox_forecast_opts <- function(x, ...) {
  cat("<vrox_forecast_opts>\n")
  cat("  members: ", paste(x$members, collapse = ", "), "\n", sep = "")
  if (identical(x$weights, "stacked")) {
    cat(sprintf("  weights: stacked over %d past origins %d days apart, %d-day horizon, %d draws per member\n",
                x$stack_origins, x$stack_every, x$stack_horizon, x$stack_draws))
    cat(sprintf("           prior %s, worth %s origins\n",
                paste(sprintf("%s %.2f", names(x$stack_prior), x$stack_prior), collapse = ", "),
                format(x$stack_prior_origins)))
  } else {
    cat("  weights: fixed, ", paste(sprintf("%s %.2f", names(x$weights), x$weights), collapse = ", "), "\n", sep = "")
  }
  cat(sprintf("  renewal member: log Rt x %.3f a day; damped member: x %.3f above 0, x %.3f below\n",
              x$renewal_damping, x$damping, x$damping_decline))
  cat(sprintf("  persistence: %d-day level, trend damped %.3f (rise) / %.3f (decline) a day, drift from %d days (cap %.2f), noise from %d days\n",
              x$level_days, x$trend_damping, x$trend_damping_decline, x$drift_days, x$drift_cap, x$noise_days))
  cat(sprintf("  smoothed: last %d days, %d x %d x %d grid of (alpha, beta, phi)\n", x$smooth_days,
              length(x$smooth_alpha), length(x$smooth_beta), length(x$smooth_phi)))
  invisible(x)
}
