# Rt from a count series in one call.
#
# The library's series starts at a time 0 that seeds the recursion and is never
# scored. The front door takes the user's first day as time 0: the first count
# of an outbreak has no past counts to explain it, and scoring it (as a 0 put
# in front of the series would) lets one large first count drag the latent
# state, and Rt for weeks after, far from the truth. Every day still gets its
# Rt; that of the first day is the engine's estimate of the initial state.

estimate_rt <- function(data, serial_interval, method = "lba", settings = list(), model = list(),
                        day_of_week = FALSE, date_col = "date", count_col = "cases", scores = TRUE,
                        fill_gaps = NA, date_format = NULL) {
  fun <- "estimate_rt"
  t_start <- proc.time()[["elapsed"]]
  if (missing(serial_interval))
    abort(fun, "`serial_interval` is missing; build it with serial_interval(mean = , sd = ).")
  si <- check_si(serial_interval, fun)
  if (!is_flag(day_of_week)) abort(fun, "`day_of_week` must be TRUE or FALSE, got ", show_value(day_of_week), ".")
  if (!is_flag(scores)) abort(fun, "`scores` must be TRUE or FALSE, got ", show_value(scores), ".")
  meth <- resolve_method(method, fun)
  check_keys(settings, model, meth$name, fun)
  settings <- check_settings_list(settings, "settings", fun)
  model <- check_settings_list(model, "model", fun)
  algo <- utils::modifyList(meth$defaults, settings)
  mod <- build_model(si, model, day_of_week, fun)
  d <- read_series(data, date_col, count_col, fun, fill_gaps, date_format)
  date_col <- d$columns[["date"]]; count_col <- d$columns[["cases"]]
  check_counts(d, mod, fun)
  check_store_size(algo, length(d$cases), si, fun)

  t0 <- proc.time()[["elapsed"]]
  fit <- tryCatch(vrox_infer(mod, d$cases, method, algo, NULL, FALSE)$fit,
                  error = function(e) abort(fun, "the \"", meth$name, "\" engine failed: ", conditionMessage(e)))
  t_fit <- proc.time()[["elapsed"]] - t0

  gain <- model_keyword(mod, "gain_func", "softplus", fun)
  post <- psi_posterior(fit, length(d$cases), meth$name, fun)
  rt <- rt_table(post, gain, d)
  draws <- if (post$type == "draws") gain_fun(gain)(post$psi) else NULL
  sc <- if (scores) predictive_scores(fit, post, mod, d$cases) else NULL

  structure(list(
    data = new_df(date = d$dates, cases = d$cases),
    rt = rt,
    draws = draws,
    psi = if (post$type == "gaussian") list(mean = post$mean, sd = post$sd) else NULL,
    gain = gain,
    serial_interval = si,
    method = meth$name,
    model = mod,
    settings = algo,
    fit = fit,
    diagnostics = fit_diagnostics(fit, draws),
    scores = sc,
    day_of_week = day_of_week,
    columns = c(date = date_col, cases = count_col),
    has_dates = d$has_dates,
    elapsed = c(fit = t_fit, total = proc.time()[["elapsed"]] - t_start)
  ), class = "vrox_rt")
}

check_si <- function(si, fun) {
  if (!inherits(si, "vrox_si"))
    abort(fun, "`serial_interval` must be built by serial_interval(mean = , sd = ), got ", show_value(si), ".")
  si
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
  if (day_of_week) {
    # Seven weekday effects carried in the state, so that every engine learns
    # them from the data: the effect of day t is the (t mod 7)-th element.
    base$season <- list(in_state = TRUE, period = 7L, lobnd = 1, hibnd = 10)
  }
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
check_store_size <- function(algo, n, si, fun, limit = 4e9) {
  keys <- intersect(c("num_particle", "num_smooth", "nsample"), names(algo))
  state <- si$nlag + 8                      # lags, weekday effects and a margin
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

# The posterior of psi at times 0 .. nT in one of two forms: draws (one column
# per sample or path, as the sampling engines store them), or, for an engine
# that reports a Gaussian band instead (linear Bayes), its mean and standard
# deviation. Every summary below is computed from this, the same way for every
# engine.
psi_posterior <- function(fit, n, method, fun = "estimate_rt") {
  P <- fit$psi_stored
  if (is.matrix(P) && nrow(P) >= n && ncol(P) > 0L) {
    # A particle store may have unused slices after the last time (ffbs
    # smoothing with "num_backward" > 1); time t is row t + 1.
    return(list(type = "draws", psi = P[seq_len(n), , drop = FALSE]))
  }
  band <- if (!is.null(fit$psi)) fit$psi else fit$psi_filter
  if (is.matrix(band) && nrow(band) == n && ncol(band) == 3L) {
    # Linear Bayes reports mean -/+ 2 sd; a quantile band (2.5%, 50%, 97.5%)
    # spans 2 x 1.96 sd of a Gaussian.
    half <- if (method == "lba") 2 else stats::qnorm(0.975)
    return(list(type = "gaussian", mean = band[, 2L], sd = pmax((band[, 3L] - band[, 1L]) / (2 * half), 0)))
  }
  abort(fun, "the fit of method \"", method, "\" holds no draws or band of the latent state for the ", n,
        " time points of the series.")
}

rt_probs <- c(0.025, 0.25, 0.5, 0.75, 0.975)

# Rt by date: median, 50% and 95% bands and P(Rt > 1). The gain is monotone,
# so quantiles of Rt are the gain of quantiles of psi.
rt_table <- function(post, gain, d) {
  h <- gain_fun(gain)
  if (post$type == "draws") {
    R <- h(post$psi)
    Q <- row_quantiles(R, rt_probs)
    p1 <- rowMeans(R > 1)
  } else {
    m <- post$mean; s <- post$sd
    Q <- h(m + outer(s, stats::qnorm(rt_probs)))
    p1 <- ifelse(s > 0, stats::pnorm((m - gain_at_one(gain)) / pmax(s, 1e-300)), as.numeric(h(m) > 1))
  }
  new_df(date = d$dates, cases = d$cases, Rt_median = Q[, 3], Rt_lower_50 = Q[, 2], Rt_upper_50 = Q[, 4],
         Rt_lower_95 = Q[, 1], Rt_upper_95 = Q[, 5], prob_above_1 = p1)
}

# psi paths (n x S) for the forecaster and the posterior predictive summary. A
# Gaussian posterior becomes a grid of its quantiles: path j is
# mean + sd * z_j with z_j the standard normal quantile at (j - 1/2) / S, so
# each time's marginal is represented exactly, not by three band paths.
psi_paths <- function(post, grid = 100L) {
  if (post$type == "draws") return(post$psi)
  post$mean + outer(post$sd, stats::qnorm(stats::ppoints(grid)))
}

# The part of a fit the forecaster and the summary read: psi paths, the
# per-sample static parameters that belong to them, and which of those the
# engine keeps as logarithms.
routine_fit <- function(fit, post, grid = 100L) {
  keep <- intersect(c("W", "rho", "par1", "par2", "seas", "W_forecast", "log_scale"), names(fit))
  c(list(psi_stored = psi_paths(post, grid)), fit[keep])
}

# Posterior predictive scores of the fitted days (the first day, time 0, is
# not scored): CRPS,
# coverage, width and interval score of the 95% band of replicate series.
# About 60 replicate draws per day: enough for the CRPS and the band, at a
# cost comparable to the fit itself (the draws dominate it).
predictive_scores <- function(fit, post, mod, cases) {
  if (!model_keyword(mod, "obs_dist", "nbinom", "estimate_rt") %in% count_families) return(NULL)
  rf <- routine_fit(fit, post, grid = 12L)
  nrep <- max(1L, as.integer(ceiling(60 / ncol(rf$psi_stored))))
  pp <- withCallingHandlers(vrox_posterior_predictive(rf, mod, cases, nrep, NULL, 0.95, FALSE),
                            warning = function(w) invokeRestart("muffleWarning"))
  num <- function(x) if (is.numeric(x) && length(x) == 1L) x else NA_real_
  n <- length(cases)
  # The library's CRPS averages over time 0 too, whose replicate draws are all
  # 0, so that its term is the first count itself; leave it out.
  list(crps = (num(pp$crps) * n - cases[1L]) / (n - 1), coverage_95 = num(pp$coverage_yhat), width_95 = num(pp$width_yhat),
       interval_score_95 = num(pp$interval_score_yhat), draws_per_day = nrep * ncol(rf$psi_stored))
}

# What the engine reports about its own reliability, plus the effective
# sample size and split R-hat of the Rt draws where draws exist.
fit_diagnostics <- function(fit, draws) {
  out <- list()
  scalar <- function(x) if (is.numeric(x) && length(x) == 1L && is.finite(x)) as.numeric(x) else NULL
  out$log_marginal_likelihood <- scalar(fit$log_marginal_likelihood)
  if (is.numeric(fit$eff_forward) && length(fit$eff_forward) > 1L)
    out$particle_ess_min <- min(as.numeric(fit$eff_forward)[-1L])
  if (is.numeric(fit$eff_backward) && length(fit$eff_backward) > 2L)
    out$backward_ess_min <- min(utils::head(as.numeric(fit$eff_backward)[-1L], -1L))
  if (is.list(fit$hmc)) out$hmc_acceptance <- scalar(fit$hmc$acceptance_rate)
  if (is.numeric(fit$wt_accept)) out$state_acceptance <- mean(as.numeric(fit$wt_accept)[-1L])
  if (is.numeric(fit$marglik) && length(fit$marglik) > 0L) out$final_marglik <- scalar(utils::tail(as.numeric(fit$marglik), 1L))
  if (!is.null(draws) && ncol(draws) >= 2L) {
    ess <- apply(draws, 1L, ess_cpp)
    out$ess_min <- min(ess)
    out$ess_last <- ess[length(ess)]
    if (ncol(draws) >= 4L) {
      rhat <- apply(draws, 1L, function(x) tryCatch(split_rhat_cpp(matrix(x, ncol = 1L)), error = function(e) NA_real_))
      out$rhat_max <- if (all(is.na(rhat))) NA_real_ else max(rhat, na.rm = TRUE)
      out$rhat_last <- rhat[length(rhat)]
    }
    out$draws <- ncol(draws)
  }
  out
}
