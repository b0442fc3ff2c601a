# Forecasts of the coming days from a fit.
#
# The default forecast is a pool of members (see forecast_opts()):
# - "renewal", the core: the renewal projection from every posterior path's
#   own last-day state, its Rt moving as the fit's random walk with the
#   path's W, its counts drawn with the path's size (forecast_renewal.R);
# - "damped": the same projection with log Rt shrunk towards 0 over the
#   horizon, for series whose growth stalls within days;
# - "persistence" and "smoothed": a local level with a damped trend, from the
#   last week's mean or from exponential smoothing (forecast_persistence.R).
# Each member's share of the draws is its weight, earned by the series' own
# past: the members forecast from rolling origins before the last day and the
# weights minimise the CRPS of the pool there (forecast_stack.R). The pool's
# draws are whole paths of one member each, so sums over days keep their
# joint spread. The CRPS of a pool is at most the mean of its members' CRPS,
# and stacking chooses the pool; where the fit's Rt carries the series (a
# sustained growth or decline), the renewal member earns the weight and the
# forecast follows the fit.
#
# "cohort" gives the library's own forecaster: each cohort keeps its own
# reproduction number from the fit, and psi moves as the undamped random walk.
#
# Order of random draws: stacking first (the Rt draws of every past origin,
# latest first; the persistence members, each for every origin at once; the
# renewal members of every origin in one projection; the bootstrap
# reweightings), then the members of the forecast in the order of
# forecast_opts()'s members.

predict.vrox_rt <- function(object, horizon = 7, observed = NULL, ndraws = 2000,
                            projection = c("instantaneous", "cohort"), damping, blend, opts = forecast_opts(), ...) {
  fun <- "predict"
  projection <- check_choice(projection, c("instantaneous", "cohort"), fun, "projection")
  h <- check_count(horizon, fun, "horizon", " of days")
  if (h > 365L) abort(fun, "`horizon` must be at most 365 days, got ", h, ".")
  nd <- check_count(ndraws, fun, "ndraws", " of forecast draws")
  if (!inherits(opts, "vrox_forecast_opts"))
    abort(fun, "`opts` must come from forecast_opts(), got ", show_value(opts), ".")
  opts <- legacy_opts(opts, if (missing(damping)) NULL else damping, if (missing(blend)) NULL else blend, fun)
  # A fit by date of infection forecasts the counts by their own dates (R/nowcast_forecast.R).
  if (!is.null(object$delay_state)) return(predict_delayed(object, h, observed, nd, projection, opts, fun))
  obs <- model_keyword(object$model, "obs_dist", "nbinom", fun)
  if (!obs %in% count_families)
    abort(fun, "forecasts need a count observation model (\"nbinom\", \"nbinomp\" or \"poisson\"), not \"", obs, "\".")
  r <- object$rt
  n <- nrow(r)
  dates <- r$date[n] + seq_len(h)
  y_obs <- read_observed(observed, h, dates, object, fun)
  post <- object$posterior
  if (is.null(post)) abort(fun, "the fit holds no posterior of Rt: the series has no day after its first case to fit.")

  stack <- NULL
  if (projection == "instantaneous" && !is.null(post$R_last) && renewal_projectable(object$model)) {
    # The draws, the lagged infectors of every draw and the sorted copy the
    # quantiles take, with room for the temporaries of one day's step.
    L <- length(lag_weights_of(object$serial_interval, object$model))
    check_forecast_size(8 * (3 * h + L + 8) * nd, fun, opts$max_gb)
    ctx <- forecast_context(object, max(h, opts$stack_horizon))
    members <- usable_members(ctx, opts)
    if (identical(opts$weights, "stacked")) {
      # (a past the stacking cannot score leaves the prior's weights)
      stack <- tryCatch(stack_weights(ctx, members, opts), error = function(e) NULL)
      w <- if (!is.null(stack)) stack$weights else prior_weights(opts, members)
    } else {
      w <- opts$weights[members]
      w <- if (sum(w) > 0) w / sum(w) else prior_weights(opts, members)
    }
    counts <- stats::setNames(allocate_draws(w, nd), names(w))
    D <- member_draws(ctx, post, members, counts, h, opts)
    label <- rep(members, counts)
  } else {
    D <- library_forecast(object, rf = routine_fit(post), h, nd, projection, fun, opts)
    members <- "cohort"
    w <- c(cohort = 1)
    label <- rep("cohort", ncol(D))
  }
  Q <- count_quantiles(D, rt_probs)
  tab <- data.frame(date = dates, median = Q[, 3], lower_50 = Q[, 2], upper_50 = Q[, 4],
                    lower_95 = Q[, 1], upper_95 = Q[, 5], mean = rowMeans(D))
  w_all <- stats::setNames(w[members], members)
  out <- list(forecast = tab, draws = D, observed = y_obs, scores = NULL, daily_scores = NULL,
              history = utils::tail(r[, c("date", "cases")], max(28L, 3L * h)), horizon = h,
              method = object$method, has_dates = object$has_dates, projection = projection,
              weights = w_all, member = label, stacking = stack, opts = opts,
              blend = sum(w_all[intersect(names(w_all), c("persistence", "smoothed"))]),
              last_week = utils::tail(r$cases, 7L), prob_above_1 = r$prob_above_1[n])
  if (!is.null(y_obs)) {
    daily <- forecast_scores(D, Q, y_obs)
    out$daily_scores <- daily
    ok <- !is.na(y_obs)
    out$scores <- c(list(days = sum(ok)), lapply(daily[ok, , drop = FALSE], mean))
  }
  structure(out, class = "vrox_forecast")
}

# What the members read from a fit: the counts and infectors of every day,
# the reporting factors of every day and of the h days after, the fitted
# series and its model (for the fits at past origins), the lag weights and
# the model's scales. `h`: how many days after the last the reporting factors
# reach.
forecast_context <- function(object, h) {
  r <- object$rt
  n <- nrow(r)
  wd <- if (!is.null(object$weekday_effects)) weekday_index(c(r$date, r$date[n] + seq_len(h)), object$has_dates)
  mod <- object$model
  x <- object$infectors
  list(cases = object$data$cases, fit_start = object$fit_start, fitted = object$fitted_counts, model = mod,
       infectors = if (is.null(x)) impute_missing(object$data$cases) else x,
       scale = if (is.null(wd)) rep(1, n + h) else exp(object$weekday_effects[wd + 1L]),
       phi = lag_weights_of(object$serial_interval, mod), gain = object$gain, type = object$type,
       pois = model_keyword(mod, "obs_dist", "nbinom", "predict") == "poisson",
       W = mod$param$err$par1, rho = mod$param$obs[2], lba_settings = resolve_method("lba", "predict")$defaults)
}

# The members that can forecast this series: the persistence members need a
# count in the last week to stand on.
usable_members <- function(ctx, opts) {
  m <- opts$members
  if (!any(!is.na(utils::tail(ctx$cases, opts$level_days)))) m <- setdiff(m, c("persistence", "smoothed"))
  if (!length(m)) m <- "renewal"
  m
}

prior_weights <- function(opts, members) {
  p <- opts$stack_prior[members]
  p[is.na(p)] <- 0
  if (sum(p) > 0) p / sum(p) else stats::setNames(rep(1 / length(members), length(members)), members)
}

# The forecast's draws: counts[m] paths of each member m, in order.
member_draws <- function(ctx, post, members, counts, h, opts) {
  n <- length(ctx$cases)
  sc <- ctx$scale[n + seq_len(h)]
  parts <- lapply(members, function(m) {
    k <- counts[[m]]
    if (k == 0L) return(matrix(0, h, 0L))
    switch(m,
           renewal = , damped = {
             i <- path_index(length(post$R_last), k)
             renewal_draws(post$R_last[i], post$W[i], post$rho[i], ctx$phi, ctx$infectors, h, sc, ctx$gain, ctx$pois,
                           member_damping(m, opts))
           },
           persistence = , smoothed = persistence_draws(ctx$cases, h, k, ctx$scale[seq_len(n)], sc,
                                                        level = if (m == "smoothed") "smoothed" else "week",
                                                        opts = opts))
  })
  do.call(cbind, parts)
}

# The library's forecaster (vrox_forecast) on the fit's psi paths: for
# projection = "cohort", and for models the renewal members do not cover. For
# the instantaneous projection each path's last cohorts start at its
# instantaneous Rt of the last day.
library_forecast <- function(object, rf, h, nd, projection, fun, opts) {
  post <- object$posterior
  r <- object$rt
  n <- nrow(r)
  if (projection == "instantaneous" && !is.null(post$R_last)) {
    nl <- min(length(lag_weights_of(object$serial_interval, object$model)), nrow(rf$psi_stored))
    rows <- nrow(rf$psi_stored) - seq_len(nl) + 1L
    rf$psi_stored[rows, ] <- rep(gain_inverse(object$gain)(post$R_last), each = nl)
  }
  if (ncol(rf$psi_stored) > nd) {
    # Fewer draws asked for than there are paths: an evenly spaced subset.
    keep <- unique(round(seq(1, ncol(rf$psi_stored), length.out = nd)))
    rf <- list(psi_stored = rf$psi_stored[, keep, drop = FALSE], W = rf$W[keep], rho = rf$rho[keep])
  }
  nrep <- max(1L, as.integer(ceiling(nd / ncol(rf$psi_stored))))
  y_fit <- object$fitted_counts
  # The forecaster keeps draws, means and variances for every day, past ones
  # included, and every path.
  check_forecast_size(24 * (length(y_fit) + h) * nrep * ncol(rf$psi_stored), fun, opts$max_gb)
  mod <- object$model
  # The reporting factors continue over the forecast days.
  if (!is.null(object$weekday_effects)) {
    wd <- weekday_index(c(r$date[object$fit_start:n], r$date[n] + seq_len(h)), object$has_dates)
    mod$obs_scale <- exp(object$weekday_effects[wd + 1L])
    # (the cases behind a count infect: its inverse for the transfer)
    if (!is.null(mod$infector_scale)) mod$infector_scale <- 1 / mod$obs_scale
  }
  vrox_forecast(rf, mod, y_fit, nrep, h, NULL, FALSE, TRUE, FALSE)$ypred_samples
}

# A forecast that would keep more than `max_gb` GB is refused before it starts.
check_forecast_size <- function(bytes, fun, max_gb = 4) {
  gb <- bytes / 1e9
  if (gb > max_gb) abort(fun, "this forecast would keep about ", format(signif(gb, 2)), " GB of draws; lower `ndraws`.")
  invisible()
}

# The arguments `damping` and `blend` of earlier versions: still honoured,
# with a warning, as fixed weights. `blend` is the persistence share (split
# evenly between the two persistence members), the rest goes to the renewal
# projection, damped by `damping` where it is below 1.
legacy_opts <- function(opts, damping, blend, fun) {
  if (is.null(damping) && is.null(blend)) return(opts)
  if (!is.null(damping) && (!is.numeric(damping) || length(damping) != 1L || is.na(damping) || damping < 0 || damping > 1))
    abort(fun, "`damping` must be a number from 0 to 1 (1: the undamped random walk), got ", show_value(damping), ".")
  if (!is.null(blend) && (!is.numeric(blend) || length(blend) != 1L || is.na(blend) || blend < 0 || blend > 1))
    abort(fun, "`blend` must be a number from 0 to 1 (the share of the persistence forecast; 0: none), got ",
          show_value(blend), ".")
  warning("predict: `damping` and `blend` are deprecated; use `opts = forecast_opts(...)` ",
          "(members, weights, damping).", call. = FALSE)
  d <- if (is.null(damping)) 0.7 else damping
  b <- if (is.null(blend)) 0.7 else blend
  core <- if (d < 1) "damped" else "renewal"
  w <- c(stats::setNames(1 - b, core), persistence = b / 2, smoothed = b / 2)
  w <- w[w > 0]
  if (!length(w)) w <- stats::setNames(1, core)
  args <- utils::modifyList(unclass(opts), list(members = names(w), weights = w, damping = d,
                                                damping_decline = d^(1 / 3), stack_prior = NULL))
  do.call(forecast_opts, args)
}
