# Rt from a count series in one call.
#
# The library's series starts at a time 0 that seeds the recursion and is never
# scored. The front door takes the user's first day as time 0: the first count
# of an outbreak has no past counts to explain it, and scoring it (as a 0 put
# in front of the series would) lets one large first count drag the latent
# state, and Rt for weeks after, far from the truth. Every day still gets its
# Rt; that of the first day is the engine's estimate of the initial state.

estimate_rt <- function(data, serial_interval, method = "lba", settings = list(), model = list(),
                        day_of_week = "auto", date_col = "date", count_col = "cases", scores = TRUE,
                        fill_gaps = NA, date_format = NULL, type = c("instantaneous", "case"),
                        learn_scales = TRUE, keep_fit = FALSE, progress = interactive(), delays = NULL) {
  fun <- "estimate_rt"
  t_start <- proc.time()[["elapsed"]]
  if (missing(serial_interval))
    abort(fun, "`serial_interval` is missing; build it with serial_interval(mean = , sd = ).")
  si <- check_si(serial_interval, fun)
  if (!is_flag(day_of_week) && !identical(day_of_week, "auto"))
    abort(fun, "`day_of_week` must be TRUE, FALSE or \"auto\", got ", show_value(day_of_week), ".")
  if (!is_flag(scores)) abort(fun, "`scores` must be TRUE or FALSE, got ", show_value(scores), ".")
  if (!is_flag(learn_scales)) abort(fun, "`learn_scales` must be TRUE or FALSE, got ", show_value(learn_scales), ".")
  if (!is_flag(keep_fit)) abort(fun, "`keep_fit` must be TRUE or FALSE, got ", show_value(keep_fit), ".")
  if (!is_flag(progress)) abort(fun, "`progress` must be TRUE or FALSE, got ", show_value(progress), ".")
  type <- check_choice(type, c("instantaneous", "case"), fun, "type")
  meth <- resolve_method(method, fun)
  check_keys(settings, model, meth$name, fun)
  settings <- check_settings_list(settings, "settings", fun)
  model <- check_settings_list(model, "model", fun)
  # The engine fills in what neither the user nor the front door sets.
  algo <- utils::modifyList(meth$front, settings)
  # (the library reads any non-zero number, NA included, as TRUE)
  if (!is.null(settings$mode_update) && !is_flag(settings$mode_update))
    abort(fun, "`settings$mode_update` must be TRUE or FALSE, got ", show_value(settings$mode_update), ".")
  # The sampling engines can run for seconds to minutes: with `progress` they
  # print their own progress lines (an engine that takes milliseconds does not).
  if (progress && !isTRUE(meth$caps$fast) && is.null(settings$verbose)) algo$verbose <- TRUE
  mod <- build_model(si, model, day_of_week, fun)
  # The warnings of the fit are kept with it (for its report) as well as raised.
  warned <- character(0)
  keep_warning <- function(w) warned <<- c(warned, conditionMessage(w))
  d <- withCallingHandlers(read_series(data, date_col, count_col, fun, fill_gaps, date_format), warning = keep_warning)
  date_col <- d$columns[["date"]]; count_col <- d$columns[["cases"]]
  check_counts(d, mod, fun)
  check_store_size(algo, length(d$cases), si, fun, front_store(algo, meth$caps, mod, type), meth$caps)

  # Counts dated by onset or report, or with the last days still incomplete:
  # Rt by date of infection and a nowcast (R/nowcast.R).
  if (!is.null(delays) && !inherits(delays, "vrox_delays"))
    abort(fun, "`delays` must be built by delays(dates = , incubation = , reporting = ), got ", show_value(delays), ".")
  t_fit <- proc.time()[["elapsed"]]
  withCallingHandlers({
    core <- if (is.null(delays)) fit_core(d, mod, meth, algo, si, learn_scales, type, fun, day_of_week)
            else fit_delayed(d, delays, mod, meth, algo, si, learn_scales, type, fun, day_of_week, model)
    if (is.null(delays)) core <- more_particles(core, d, mod, meth, algo, settings, si, learn_scales, type, fun,
                                                day_of_week)
    if (length(si$set) > 0L && !is.null(core$post) && is.null(delays))
      core <- pool_serial_intervals(core, d, model, meth, algo, si, learn_scales, type, fun, day_of_week)
    # (the fits of every candidate serial interval included)
    t_fit <- proc.time()[["elapsed"]] - t_fit
    warn_convergence(core$diagnostics, meth$name, meth$caps)
  }, warning = keep_warning)
  gain <- core$gain
  sc <- if (scores && !is.null(core$post) && is.null(delays)) predictive_scores(core$post, core$mod, core$y) else NULL

  structure(list(
    data = if (is.null(core$reported)) new_df(date = d$dates, cases = d$cases) else core$reported,
    rt = add_growth(core$rt, si),
    draws = date_rows(core$draws, core$rt$date),
    posterior = if (!is.null(core$post)) c(core$post[c("psi", "W", "rho", "sampled")],
                                           list(R_last = core$post$R[nrow(core$post$R), ])),
    gain = gain,
    type = type,
    serial_interval = si,
    method = meth$name,
    model = core$mod,
    settings = if (is.null(core$algo)) algo else core$algo,
    scales = core$scales,
    weekday_effects = core$weekday,
    fit_start = core$start,
    fitted_counts = core$y,
    infectors = core$infectors,
    fit = if (keep_fit) core$fits else NULL,
    diagnostics = core$diagnostics,
    scores = sc,
    day_of_week = day_of_week,
    columns = c(date = date_col, cases = count_col),
    has_dates = d$has_dates,
    elapsed = c(fit = t_fit, total = proc.time()[["elapsed"]] - t_start),
    warnings = unique(sub("^estimate_rt: ", "", warned)),
    alerts = core_alerts(core, d),
    # With `delays`: the completed last days, the delays used, what the
    # dates of Rt are, the imputed infections, and what predict() needs.
    nowcast = core$nowcast, delays = core$delays, rt_date = core$rt_date, infections = core$infections,
    delay_state = core$delay_state
  ), class = "vrox_rt")
}

# Draws that have not mixed, or too few distinct draws, say so when the fit
# returns, not only inside summary(): split R-hat above 1.05 or fewer than
# 100 effective draws of Rt on some day. The advice names the settings that
# buy more draws (the engine table's `more_draws`).
warn_convergence <- function(dg, method, caps) {
  bad <- c(if (!is.null(dg$rhat_max) && is.finite(dg$rhat_max) && dg$rhat_max > 1.05)
             sprintf("max split R-hat of Rt %.2f (> 1.05)", dg$rhat_max),
           if (!is.null(dg$ess_min) && is.finite(dg$ess_min) && dg$ess_min < 100)
             sprintf("min effective sample size of Rt %.0f (< 100)", dg$ess_min))
  if (length(bad))
    warning(sprintf("estimate_rt: the \"%s\" draws may be too few or not mixed: %s; raise settings %s.",
                    method, paste(bad, collapse = ", "), caps$more_draws), call. = FALSE)
  invisible()
}

# A population of particles whose fewest effective draws of a day fall short
# of 100 is refitted once with as many more particles as the shortfall asks
# (1.3 times the ratio, at most 8 times as many), where the first fit says
# the second takes at most about 20 s; the number of particles is then scaled
# to the series. Only where the user did not set it, and only for an engine
# whose draws are a population (the effective draws grow with the particles
# in proportion).
more_particles <- function(core, d, mod, meth, algo, settings, si, learn, type, fun, day_of_week) {
  caps <- meth$caps
  key <- trimws(strsplit(caps$more_draws, ",", fixed = TRUE)[[1L]][1L])
  ess <- core$diagnostics$ess_min
  if (isTRUE(caps$chains) || isTRUE(caps$fast) || !nzchar(key) || !is.null(settings[[key]]) ||
      is.null(ess) || !is.finite(ess) || ess >= 100 || is.null(core$post)) return(core)
  n0 <- algo[[key]]
  if (is.null(n0)) n0 <- meth$defaults[[key]]
  if (!is.numeric(n0) || length(n0) != 1L || !is.finite(n0)) return(core)
  factor <- min(8, 1.3 * 100 / max(ess, 1))
  # (and no more than a gigabyte of stored states, as check_store_size() counts them)
  state <- 4 + if (identical(caps$smoothing, "passes") && !isFALSE(algo$do_smoothing)) si$nlag else si$nlag + 4
  factor <- min(factor, 1e9 / (n0 * length(d$cases) * state * 8))
  if (factor <= 1.2 || core$elapsed * factor > 20) return(core)
  algo[[key]] <- as.integer(ceiling(n0 * factor))
  out <- fit_core(d, mod, meth, algo, si, learn, type, fun, day_of_week)
  out$algo <- algo
  out
}

check_si <- function(si, fun) {
  if (inherits(si, "vrox_si")) return(si)
  hint <- if (is.numeric(si) && length(si) > 2L && all(is.finite(si)) && all(si >= 0))
    " For daily probabilities (lag 0 first) use serial_interval(pmf = c(...))."
  else " Give its mean and sd, serial_interval(mean = , sd = ), or its daily probabilities, serial_interval(pmf = )."
  abort(fun, "`serial_interval` must be built by serial_interval(), got ", show_value(si), ".", hint)
}

check_settings_list <- function(x, arg, fun) {
  if (is.null(x)) return(list())
  if (!is.list(x) || is.data.frame(x) || (length(x) > 0L && (is.null(names(x)) || any(names(x) == ""))))
    abort(fun, "`", arg, "` must be a named list, got ", show_value(x), ".")
  x
}

# A keyword of the model's "model" list, lower-cased, or its default.
model_keyword <- function(mod, key, default, fun) {
  v <- mod$model[[key]]
  if (is.null(v)) return(default)
  if (!is.character(v) || length(v) != 1L || is.na(v))
    abort(fun, "`model$model$", key, "` must be a single keyword, got ", show_value(v), ".")
  tolower(v)
}

count_families <- c("nbinom", "nbinomm", "nbinomp", "poisson")

# Default model for the front door: no zero inflation, no seasonal term unless
# weekday effects are asked for, the serial interval as lag distribution; then
# the user's model settings on top, so that any of them can be changed.
build_model <- function(si, model, day_of_week, fun) {
  base <- vrox_default_model()
  base$zero$inflated <- FALSE
  # The default seasonal list adds a constant drawn at random to the linear
  # predictor; without weekday effects the front door has no seasonal term.
  base$season <- NULL
  # Weekday effects (day_of_week = TRUE, or "auto" where the counts show a
  # weekday pattern) are multiplicative reporting factors
  # estimated from the counts (see weekday_effects()), not a seasonal term.
  base <- si_model_settings(si, base)
  if (!is.null(model$model) && !is.list(model$model)) abort(fun, "`model$model` must be a list of keywords.")
  if (!is.null(model$param) && !is.list(model$param)) abort(fun, "`model$param` must be a list of parameters.")
  mod <- utils::modifyList(base, model)
  sys <- model_keyword(mod, "sys_eq", "shift", fun)
  if (!sys %in% c("shift", "nbinom"))
    abort(fun, "`model$model$sys_eq` must be \"shift\" or \"nbinom\": the autoregressive system \"", sys,
          "\" has no reproduction number.")
  if (sys == "nbinom" && si$family != "nbinom")
    abort(fun, "the \"nbinom\" system equation needs a negative binomial serial interval: ",
          "serial_interval(mean, sd, family = \"nbinom\").")
  model_keyword(mod, "obs_dist", "nbinom", fun)
  model_keyword(mod, "gain_func", "softplus", fun)
  mod
}

# The engines keep every particle, path or draw of the state at every time. A
# particle count typed with a few zeros too many would ask for more memory
# than the machine has, and the operating system would end R; refuse it here.
# Under the front door's own particle store (`store`, see front_store()) a
# particle engine keeps psi and Rt of every particle and day (each recorded,
# then returned: 4 doubles), and whole states only where its own passes read
# them: the forward particles of every day when it smooths ("ffbs", "tfs"), a
# window of a few days for "mcs".
check_store_size <- function(algo, n, si, fun, store = NULL, caps = list(), limit = 4e9) {
  keys <- intersect(c("num_particle", "num_smooth", "nsample"), names(algo))
  state <- si$nlag + 8                      # lags, weekday effects and a margin
  if (!is.null(store))
    state <- 4 + if (identical(caps$smoothing, "passes") && isTRUE(algo$do_smoothing)) si$nlag else 0
  for (k in keys) {
    v <- algo[[k]]
    if (is.numeric(v) && length(v) == 1L && is.finite(v) && v * n * state * 8 > limit)
      abort(fun, "`settings$", k, "` = ", format(v), " would keep about ", format(signif(v * n * state * 8 / 1e9, 2)),
            " GB of state draws for ", n, " days; use fewer.")
  }
  invisible()
}

# Counts are checked where they were reported; NA marks a missing report and
# is kept for the engine.
check_counts <- function(d, mod, fun) {
  y <- d$cases
  where <- function(i) {
    if (!d$has_dates) return(paste0("at position ", i))
    row <- if (is.null(d$rows)) i else d$rows[i]
    paste0("on ", format_day(d$dates[i]), if (!is.na(row)) paste0(" (row ", row, ")") else "")
  }
  bad <- which(is.infinite(y) | is.nan(y))
  if (length(bad) > 0L)
    abort(fun, d$what, " must hold finite counts (NA for a missing report); ", show_value(y[bad[1L]]), " ", where(bad[1L]), ".")
  seen <- which(!is.na(y))
  if (length(seen) == 0L) abort(fun, d$what, " holds no count (every day is missing).")
  obs <- model_keyword(mod, "obs_dist", "nbinom", fun)
  if (obs %in% count_families) {
    bad <- seen[y[seen] < 0]
    if (length(bad) > 0L)
      abort(fun, d$what, " must hold non-negative counts; ", y[bad[1L]], " ", where(bad[1L]), ".")
    bad <- seen[abs(y[seen] - round(y[seen])) > 1e-8]
    if (length(bad) > 0L)
      abort(fun, d$what, " must hold whole-number counts for the \"", obs, "\" observation model; ",
            y[bad[1L]], " ", where(bad[1L]), ".")
    if (all(y[seen] == 0)) abort(fun, d$what, " holds no cases (every count is 0), so Rt cannot be estimated.")
  }
  invisible()
}
