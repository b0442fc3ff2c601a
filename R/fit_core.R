# The fitting core of the front door: from checked counts and a model to a
# pooled posterior sample of psi paths, the Rt table and what forecasting and
# scoring need.
#
# Every engine's output is brought to one form, the "posterior":
#   psi  n x S matrix, one psi path (times 0 .. nT of the fitted series) per column
#   W    S per-path random-walk variances, natural scale
#   rho  S per-path negative-binomial sizes, natural scale
#   sampled TRUE when the columns are engine draws (ESS and R-hat make sense);
#           FALSE when they are a quantile grid of a Gaussian posterior
# so that the Rt table, the forecaster and the predictive scores read every
# engine the same way.
#
# Which days are fitted. Before the first case nothing has been observed that
# could have infected anyone, so the counts there say nothing about Rt, and a
# smoother that links those days by its random walk to an explosive start
# reports a confident Rt on days without cases. The engines therefore see the
# series from the first day with a case on (that day is time 0, which seeds
# the transfer and is never scored). The days up to and including it are
# "uninformed": their Rt band is the prior's (see rt_table()).
#
# Which Rt. In this model the count of day t is
#   E y_t = sum_l phi_l y_{t-l} h(psi_{t-l+1}),
# so h(psi_s) is the reproduction number of the cases of day s - 1 (a case
# reproduction number): it is learned from that cohort's offspring, which
# appear over the following serial interval, and is barely identified for the
# last serial interval of the series. What the counts of day t measure
# directly is the instantaneous reproduction number
#   R_t = E y_t / Lambda_t = sum_l w_{t,l} h(psi_{t-l+1}),  w_{t,l} = phi_l y_{t-l} / Lambda_t,
# with Lambda_t = sum_l phi_l y_{t-l} the infectiousness of day t. This is the
# quantity sliding-window estimators report and the one renewal-process
# simulations fix, and it is identified up to the last day; it is the default
# (`type = "instantaneous"`). `type = "case"` reports h(psi_t).

# Prior of psi on uninformed days: centred where Rt = 1 with sd 1 on the psi
# scale, i.e. a 95% band of about 0.2 to 2.6 for the softplus gain and
# P(Rt > 1) = 0.5: no direction is favoured before any infector is seen.
uninformed_prior <- function(gain) list(mean = gain_at_one(gain), sd = 1)

# How many psi paths the front door keeps (thinned evenly when an engine
# returns more). An engine whose fit takes milliseconds (linear Bayes) draws
# its paths exactly, independent of each other, by backward sampling: 500 of
# them put the Monte Carlo error of a day's median near 6% of its posterior
# sd and of P(Rt > 1) under 0.025, and drawing them is most of such a fit's
# cost.
max_paths <- 1000L
fast_paths <- 500L

# The particle store the front door asks of a particle engine, or NULL to
# leave the engine's own (the whole store) alone. Of the whole state of every
# particle at every day the front door reads only the instantaneous Rt of
# each day's state and the last day's state (for forecasting); store = "rt"
# returns exactly those (and psi) without handing R the nP x N x n cube, and
# "minimal" returns psi and the last day's state for type = "case". Only for
# the "shift" system, whose state holds the lags of psi, and only when the
# user's settings leave "store" unset.
front_store <- function(algo, caps, mod, type) {
  if (!isTRUE(caps$rt_store) || !is.null(algo$store)) return(NULL)
  if (model_keyword(mod, "sys_eq", "shift", "estimate_rt") != "shift") return(NULL)
  if (type == "case") "minimal" else "rt"
}

fit_core <- function(d, mod, meth, algo, si, learn, type, fun, day_of_week = FALSE, share = 1) {
  t0 <- proc.time()[["elapsed"]]
  sr <- prepare_series(d, mod, day_of_week, fun)
  gain <- model_keyword(mod, "gain_func", "softplus", fun)
  n_all <- length(sr$y)
  start <- sr$start
  fc <- list(scales = NULL, post = NULL, fits = NULL, y = numeric(0), mod = mod)
  if (start < n_all) fc <- fit_points(sr, mod, meth, algo, si, learn, type, fun, share)
  mod <- fc$mod
  post <- fc$post
  phi <- lag_weights_of(si, mod)
  # The imputations of a fit by date of infection pool their draws and
  # summarise them once (R/nowcast.R).
  if (isTRUE(d$draws_only))
    return(list(post = post, gain = gain, mod = mod, y = fc$y, start = start, scales = fc$scales, fits = fc$fits))
  lam_all <- infectiousness(sr$infectors, phi)
  info <- day_information(sr$y, lam_all, sr$scale, gain, count_size(mod))
  informed <- info >= min_information & seq_len(n_all) >= start & !is.null(post)
  # The first day of the fit has no past cases, so its own count says nothing
  # about its Rt; that Rt is the random walk's start, which the days its
  # cases' offspring appear on inform (the serial interval after it): it is
  # informed where one of them is. (The same for a first day of imported
  # cases only.)
  if (start < n_all && sr$infectors[start] > 0)
    informed[start] <- any(informed[start + seq_len(min(length(phi), n_all - start))])
  informed <- close_gaps(informed, 3L)
  rt <- rt_table(post, start, gain, d, informed)
  draws <- if (!is.null(post) && post$sampled) shown_draws(post$R, informed[start:n_all], gain) else NULL
  # (diagnostics on the days whose Rt the table takes from the draws)
  k <- if (!is.null(draws)) rt$informed[start:n_all]
  list(rt = rt, post = post, draws = draws, gain = gain, mod = mod, y = fc$y, start = start, scales = fc$scales,
       infectors = sr$infectors, phi = phi, lambda = lam_all, informed = informed, information = info, scale = sr$scale,
       unexplained = unexplained_days(sr$y, lam_all, sr$scale, start),
       fits = fc$fits, weekday = sr$weekday,
       diagnostics = fit_diagnostics(fc$fits, if (!is.null(draws)) post$R[k, , drop = FALSE], fc$scales,
                                     if (!is.null(draws)) post$component[k, , drop = FALSE], chains = isTRUE(post$chains),
                                     ess = if (!is.null(draws) && !is.null(post$ess)) post$ess[k],
                                     rhat = if (!is.null(draws) && !is.null(post$rhat)) post$rhat[k]),
       elapsed = proc.time()[["elapsed"]] - t0)
}

# What the fit needs of a series besides its counts: the imported cases, the
# weekday reporting factors, the infectors of each day and the first day with
# infectors (time 0 of the fit).
prepare_series <- function(d, mod, day_of_week, fun) {
  y_all <- d$cases
  n_all <- length(y_all)
  imported_all <- if (is.null(d$imported)) numeric(n_all) else ifelse(is.na(d$imported), 0, d$imported)
  wd_index <- weekday_index(d$dates, d$has_dates)
  use_weekday <- isTRUE(day_of_week) || (identical(day_of_week, "auto") && weekday_pattern(y_all, wd_index))
  weekday <- if (use_weekday) weekday_effects(y_all, wd_index) else NULL
  scale_all <- if (is.null(weekday)) rep(1, n_all) else exp(weekday[wd_index + 1L])
  # Infectors of each day: the cases behind the counts (a count reported
  # with the weekday factor s_t stands for y_t / s_t cases; missing days
  # filled in) and the imported cases.
  # (The "nbinom" system's recursion runs on the counts as reported.)
  shift <- model_keyword(mod, "sys_eq", "shift", fun) == "shift"
  wd_scale <- if (shift) scale_all else rep(1, n_all)
  infectors_all <- reported_cases(y_all, wd_scale) + imported_all
  pos <- which(infectors_all > 0 & (!is.na(y_all) | imported_all > 0))
  # A thinned series (the infections counted so far, see R/nowcast.R) is
  # observed with its counted share of each day; the share scales what is
  # observed, not the infectors (those not counted yet come as extra ones).
  if (!is.null(d$report_scale)) scale_all <- scale_all * d$report_scale
  list(y = y_all, imported = imported_all, weekday = weekday, scale = scale_all, wd_scale = wd_scale,
       infectors = infectors_all, start = if (length(pos)) pos[1L] else n_all + 1L)
}

# The engine at the grid points of the scales that carry the series (or at
# the model's own scales), and the daily mixture of their draws.
fit_points <- function(sr, mod, meth, algo, si, learn, type, fun, share) {
  start <- sr$start
  n_all <- length(sr$y)
  gain <- model_keyword(mod, "gain_func", "softplus", fun)
  adj <- series_adjustments(sr$y, sr$imported, start, sr$scale, sr$wd_scale)
  y <- adj$y
  # The "nbinom" system carries the transfer as its own recursion of past
  # counts, which has no place for infectors other than the counts.
  if (model_keyword(mod, "sys_eq", "shift", fun) == "nbinom" && (any(adj$missing) || any(adj$extra != 0)))
    abort(fun, "the \"nbinom\" system equation cannot take ",
          if (any(sr$imported[start:n_all] > 0)) "imported cases" else "missing days",
          " (its transfer is a recursion of the counts alone); use the default \"shift\" system.")
  mod <- apply_adjustments(mod, adj)
  S_total <- max(20L, as.integer(ceiling(share * if (isTRUE(meth$caps$fast)) fast_paths else max_paths)))
  scales <- NULL
  comps <- if (learn) {
    grid <- learn_scales(mod, y, fun)
    local <- local_scale_weights(grid)
    scales <- list(grid = grid[, c("W", "rho", "log_evidence", "weight")], summary = scale_summary(grid),
                   switching = local$eps, edge = attr(grid, "edge"))
    # (more grid points where a fit takes milliseconds)
    pick_components(grid, local$weights, K = if (isTRUE(meth$caps$fast)) 5L else 3L)
  } else {
    list(table = data.frame(W = mod$param$err$par1, rho = mod$param$obs[2], weight = 1),
         daily = matrix(1, length(y), 1L))
  }
  phi <- lag_weights_of(si, mod)
  # (only the shift system's state is the lags of psi that Rt reads)
  rt_info <- list(infectors = sr$infectors[start:n_all], phi = phi, gain = gain, type = type,
                  shift = model_keyword(mod, "sys_eq", "shift", fun) == "shift")
  store <- front_store(algo, meth$caps, mod, type)
  if (!is.null(store)) algo$store <- store
  tab <- comps$table
  # Each point supplies only the draws the daily mixture takes from it.
  need <- column_ranges(comps$daily, S_total)
  parts <- vector("list", nrow(tab))
  fits <- vector("list", nrow(tab))
  for (k in seq_len(nrow(tab))) {
    mk <- if (learn) with_scales(mod, tab$W[k], tab$rho[k]) else mod
    if (isTRUE(algo$verbose))
      message(sprintf("estimate_rt: \"%s\" at W = %s, rho = %s (%d of %d)", meth$name, format(signif(mk$param$err$par1, 3)),
                      format(signif(mk$param$obs[2], 3)), k, nrow(tab)))
    # An engine that gives moments draws joint paths only on request.
    ak <- algo
    if (nzchar(meth$caps$paths_setting)) ak[[meth$caps$paths_setting]] <- need$size[k]
    # A sampler that can start from a path starts from the linear Bayes
    # posterior mean at the same scales.
    if ("psi_init" %in% .extra_algo_keys[[meth$name]] && is.null(algo$psi_init)) ak$psi_init <- lba_start(mk, y)
    # A grid point the engine cannot fit (a smoother whose covariance is
    # singular at an extreme W, say) is left out and its weight goes to the
    # others; the fit fails only when every point does.
    fit <- tryCatch(vrox_infer(mk, y, meth$name, ak, NULL, FALSE)$fit,
                    error = function(e) structure(conditionMessage(e), class = "engine_error"))
    fits[[k]] <- fit
    if (!inherits(fit, "engine_error"))
      parts[[k]] <- engine_posterior(fit$posterior, length(y), meth$name, mk, need$size[k], fun, rt_info)
  }
  ok <- !vapply(parts, is.null, logical(1))
  if (!any(ok)) abort(fun, "the \"", meth$name, "\" engine failed: ", fits[[1L]])
  if (!all(ok)) {
    D <- comps$daily[, ok, drop = FALSE]
    D[rowSums(D) <= 0, ] <- 1
    comps$daily <- D / rowSums(D)
    tab <- tab[ok, , drop = FALSE]
  }
  if (learn) scales$daily <- comps$daily
  post <- mix_components(parts[ok], comps$daily, S_total, tail = length(phi))
  post$component <- post$assign
  # The model as the forecaster and the summary need it: the scales of the
  # best-supported component (each path carries its own W and rho).
  if (learn) mod <- with_scales(mod, tab$W[which.max(tab$weight)], tab$rho[which.max(tab$weight)])
  list(scales = scales, post = post, fits = fits[ok], y = y, mod = mod)
}

# The posterior mean path of psi by linear Bayes (updated at the mode), a
# cheap start for a sampler; NULL where linear Bayes cannot fit.
lba_start <- function(mod, y) {
  f <- tryCatch(vrox_infer(mod, y, "lba", list(mode_update = TRUE), NULL, FALSE)$fit, error = function(e) NULL)
  m <- if (is.matrix(f$psi) && nrow(f$psi) == length(y)) f$psi[, 2L] else NULL
  if (is.null(m) || !all(is.finite(m))) NULL else as.numeric(m)
}

# Uncertainty in the serial interval, given as a set of candidates: each
# candidate is fitted (its scales learned for it) with an equal share of the
# paths, and the Rt draws are pooled, an equal-weight mixture over the
# candidates. The candidates are the user's statement of what the serial
# interval may be; the counts say little about it, so they are not weighed by
# evidence. Forecasts and scores use the fit at the set's centre.
pool_serial_intervals <- function(core, d, model, meth, algo, si, learn, type, fun, day_of_week) {
  k <- length(si$set)
  Rs <- lapply(si$set, function(ci) {
    mi <- build_model(ci, model, day_of_week, fun)
    ck <- fit_core(d, mi, meth, algo, ci, learn, type, fun, day_of_week, share = 1 / k)
    ck$post$R
  })
  if (any(vapply(Rs, is.null, logical(1)))) return(core)
  R <- do.call(cbind, Rs)
  core$rt <- rt_table(list(R = R), core$start, core$gain, d, core$informed)
  if (!is.null(core$draws)) core$draws <- shown_draws(R, core$informed[core$start:length(core$informed)], core$gain)
  core
}

# Lag weights phi_1 .. phi_nL of the model's serial interval, as the library
# computes them.
lag_weights_of <- function(si, mod) {
  if (!is.null(mod$lag_weights)) return(as.numeric(mod$lag_weights))
  lag <- mod$param$lag
  fam <- model_keyword(mod, "lag_dist", si$family, "estimate_rt")
  w <- if (fam == "nbinom") dnbinom0(si$nlag, lag[1], lag[2]) else dlognorm0(si$nlag, lag[1], lag[2])
  as.numeric(w)
}

# One engine fit in the common form, with `S` paths, and the Rt draws of every
# day, from the fit's common format `post` (its "posterior": the library's
# fit_format.h). `rt` holds what Rt needs beyond the state: the infectors of
# the fitted days, the lag weights, the gain and the type.
#
# What the engines store differs (the format's `capabilities$draws`), and
# each gets the Rt it supports exactly:
# - "paths" of psi (backward sampling, MCMC, the hybrid engine's sampled
#   paths): Rt from each path;
# - "states": particles of the whole state theta_t = (psi_t, ...,
#   psi_{t-nL+1}) of the shift system at every t (the filters and smoothers):
#   the instantaneous Rt of day t is a function of theta_t alone, so it comes
#   from the joint particles of that day (`rt_draws`, computed by the engine
#   under the front door's store "rt"; from `particle_states` when the user
#   asked for the whole store), and the forecast starts from the joint
#   particles of the last day (`last_state`), their lags kept together;
#   (Under the "nbinom" system the state holds psi and the recursion of the
#   transfer, not lags of psi: its psi draws are read as paths, as above.)
# - "marginals", draws of each day's psi with no joint state (particle
#   learning): each day's samples are sorted, which makes comonotone paths;
#   a weighted mean over days then has the largest spread the marginals
#   allow, an upper bound on the true band.
engine_posterior <- function(post, n, method, mk, S, fun, rt) {
  caps <- post$capabilities
  P <- post$psi
  if (is.matrix(P) && nrow(P) >= n && ncol(P) > 0L) {
    # A particle store may have unused slices after the last time; time t is
    # row t + 1.
    P <- P[seq_len(n), , drop = FALSE]
    W <- per_sample(post, "W", ncol(P), mk$param$err$par1)
    rho <- per_sample(post, "rho", ncol(P), mk$param$obs[2])
    cols <- if (ncol(P) > S) unique(round(seq(1, ncol(P), length.out = S))) else seq_len(ncol(P))
    P <- P[, cols, drop = FALSE]
    S0 <- ncol(post$psi)
    Th <- post$particle_states
    Rs <- post$rt_draws
    last <- post$last_state
    states <- identical(caps$draws, "states") && isTRUE(rt$shift)
    from_cube <- states && is.array(Th) && length(dim(Th)) == 3L && dim(Th)[3L] >= n && dim(Th)[2L] == S0
    if (from_cube) {
      Th <- Th[, cols, seq_len(n), drop = FALSE]
      last <- Th[, , n]
      joint <- TRUE
    } else {
      joint <- states && is.matrix(last) && ncol(last) == S0 &&
        (rt$type == "case" || (is.matrix(Rs) && nrow(Rs) >= n && ncol(Rs) == S0))
      if (joint) last <- last[, cols, drop = FALSE]
    }
    if (joint) {
      R <- if (rt$type == "case") gain_fun(rt$gain)(P)
           else if (from_cube) inst_from_states(Th, rt$infectors, rt$phi, rt$gain)
           else Rs[seq_len(n), cols, drop = FALSE]
      # The forecast continues from the joint state of the last day.
      last <- matrix(last, ncol = length(cols))
      nl <- min(nrow(last), n, length(rt$phi))
      P[n - seq_len(nl) + 1L, ] <- last[seq_len(nl), , drop = FALSE]
    } else if (rt$type != "case" && is.matrix(Rs) && nrow(Rs) >= n && ncol(Rs) == S0) {
      # Joint paths whose Rt the engine computed (store = "rt").
      R <- Rs[seq_len(n), cols, drop = FALSE]
    } else {
      if (identical(caps$draws, "marginals")) P <- sort_rows(P)
      R <- inst_or_case(P, rt$infectors, rt$phi, rt$gain, rt$type)
    }
    # A population's effective draws of each day (copies of each distinct
    # state counted): the engine's count when every column is kept, else the
    # count of the columns kept (in the Rt of joint states, whose psi rows of
    # the last days now hold the last day's lags; in psi otherwise).
    ess <- if (!isTRUE(caps$chains)) {
      if (length(cols) == S0 && length(post$draw_ess) >= n) post$draw_ess[seq_len(n)]
      else apply(if (joint) R else P, 1L, function(x) length(x)^2 / sum(tabulate(match(x, x))^2))
    }
    return(list(psi = P, R = R, W = W[cols], rho = rho[cols], sampled = TRUE, chains = isTRUE(caps$chains),
                ess = ess))
  }
  band <- post$psi_band
  if (is.matrix(band) && nrow(band) == n && ncol(band) == 3L) {
    # A "moments" band is mean -/+ 2 sd; a quantile band (2.5%, 50%, 97.5%)
    # spans 2 x 1.96 sd of a Gaussian. The Gaussian posterior is represented
    # by a grid of its quantiles: path j is mean + sd * z_j with z_j the
    # standard normal quantile at (j - 1/2) / S, so each day's marginal is
    # represented exactly (and the paths are comonotone).
    half <- if (identical(caps$band, "moments")) 2 else stats::qnorm(0.975)
    m <- band[, 2L]
    s <- pmax((band[, 3L] - band[, 1L]) / (2 * half), 0)
    psi <- m + outer(s, stats::qnorm(stats::ppoints(S)))
    return(list(psi = psi, R = inst_or_case(psi, rt$infectors, rt$phi, rt$gain, rt$type),
                W = rep(mk$param$err$par1, S), rho = rep(mk$param$obs[2], S), sampled = FALSE, chains = FALSE))
  }
  abort(fun, "the fit of method \"", method, "\" holds no draws or band of the latent state for the ", n,
        " time points of the series.")
}

# Instantaneous Rt of every day from the joint states: row t of the result is
# sum_l phi_l y_{t-l} h(theta_t[l]) / Lambda_t over the particles of day t,
# and h(psi_t) where Lambda_t = 0.
inst_from_states <- function(Th, y, phi, gain) {
  h <- gain_fun(gain)
  n <- dim(Th)[3L]
  S <- dim(Th)[2L]
  nl <- min(dim(Th)[1L], length(phi))
  R <- matrix(0, n, S)
  for (t in seq_len(n)) {
    H <- h(matrix(Th[seq_len(nl), , t], nl, S))
    l <- seq_len(min(nl, t - 1L))
    c <- if (length(l)) phi[l] * y[t - l] else numeric(0)
    lam <- sum(c)
    R[t, ] <- if (lam > 0) colSums(c * H[l, , drop = FALSE]) / lam else H[1L, ]
  }
  R
}

# A static parameter per posterior sample on its natural scale, from the
# parameter draws of the fit's common format (one row per draw, named
# columns, natural scale); the model's fixed value where the engine carries
# none.
per_sample <- function(post, key, S, fixed) {
  pr <- post$params
  if (is.matrix(pr) && key %in% colnames(pr) && nrow(pr) >= S) {
    v <- as.numeric(pr[seq_len(S), key])
    if (all(is.finite(v))) return(v)
  }
  rep(fixed, S)
}

pool_posterior <- function(parts) {
  list(psi = do.call(cbind, lapply(parts, `[[`, "psi")), R = do.call(cbind, lapply(parts, `[[`, "R")),
       W = unlist(lapply(parts, `[[`, "W")), rho = unlist(lapply(parts, `[[`, "rho")),
       sampled = all(vapply(parts, `[[`, logical(1), "sampled")),
       chains = all(vapply(parts, `[[`, logical(1), "chains")),
       # (effective sizes add up over the components)
       ess = if (!any(vapply(parts, function(p) is.null(p$ess), logical(1))))
               Reduce(`+`, lapply(parts, `[[`, "ess")))
}

# Infectiousness Lambda_t = sum_{l <= min(t, nL)} phi_l y_{t-l} of every time
# of a series of infectors (time 0 has none).
infectiousness <- function(y, phi) {
  n <- length(y)
  lam <- numeric(n)
  if (n < 2L) return(lam)
  yy <- ifelse(is.na(y), 0, y)
  for (l in seq_len(min(length(phi), n - 1L))) {
    idx <- (l + 1L):n
    lam[idx] <- lam[idx] + phi[l] * yy[idx - l]
  }
  lam
}

# Rt paths (n x S) from psi paths: the instantaneous reproduction number, the
# infectiousness-weighted mean of h(psi) over the cohorts that infect day t, or
# the case reproduction number h(psi_t). Where the infectiousness is zero the
# two coincide.
inst_or_case <- function(psi, y, phi, gain, type) {
  H <- gain_fun(gain)(psi)
  if (type == "case") return(H)
  n <- nrow(H)
  lam <- infectiousness(y, phi)
  yy <- ifelse(is.na(y), 0, y)
  R <- matrix(0, n, ncol(H))
  # Row t gets sum_l phi_l y_{t-l} H[t - l + 1, ] / Lambda_t.
  for (l in seq_len(min(length(phi), n - 1L))) {
    idx <- (l + 1L):n
    c <- phi[l] * yy[idx - l]
    if (!any(c > 0)) next
    R[idx, ] <- R[idx, ] + c * H[idx - l + 1L, , drop = FALSE]
  }
  ok <- lam > 0
  R[ok, ] <- R[ok, , drop = FALSE] / lam[ok]
  R[!ok, ] <- H[!ok, , drop = FALSE]
  R
}

rt_probs <- c(0.025, 0.25, 0.5, 0.75, 0.975)

# Rt by date: median, 50% and 95% bands, P(Rt > 1) and whether the day is
# informed (see day_information()). Days before the fitted series take the
# prior. An uninformed day of the fitted series takes the equal mixture of
# the fit's draws and the prior: the fit's value there is the random walk's
# interpolation between informed days, which the counts of the day neither
# confirm nor contradict, so the 95% band spans at least the central 90% of
# both what the neighbours imply and what nothing known excludes, and
# P(Rt > 1) stays between 0.25 and 0.75.
rt_table <- function(post, start, gain, d, informed) {
  n_all <- length(informed)
  Q <- matrix(NA_real_, n_all, 5L)
  p1 <- rep(NA_real_, n_all)
  pr <- uninformed_prior(gain)
  h <- gain_fun(gain)
  if (!is.null(post)) {
    idx <- start:n_all
    R <- shown_draws(post$R, informed[idx], gain)
    Q[idx, ] <- row_quantiles(R, rt_probs)
    p1[idx] <- rowMeans(R > 1)
  }
  # The prior where nothing was fitted: the days before the first case.
  prior_days <- which(is.na(p1))
  if (length(prior_days)) {
    Q[prior_days, ] <- matrix(h(pr$mean + pr$sd * stats::qnorm(rt_probs)), length(prior_days), 5L, byrow = TRUE)
    p1[prior_days] <- 1 - stats::pnorm((gain_at_one(gain) - pr$mean) / pr$sd)
  }
  new_df(date = d$dates, cases = d$cases, Rt_median = Q[, 3], Rt_lower_50 = Q[, 2], Rt_upper_50 = Q[, 4],
         Rt_lower_95 = Q[, 1], Rt_upper_95 = Q[, 5], prob_above_1 = p1, informed = informed)
}

# The Rt draws as the table reports them: on uninformed days the equal
# mixture of the fit's draws (every other one) and the prior's quantiles at
# (k - 1/2) / m, so that the S draws of every day give that day's row.
shown_draws <- function(R, informed, gain) {
  un <- which(!informed)
  S <- ncol(R)
  if (!length(un) || S < 2L) return(R)
  pr <- uninformed_prior(gain)
  m <- S %/% 2L
  prior_draws <- gain_fun(gain)(pr$mean + pr$sd * stats::qnorm(stats::ppoints(m)))
  keep <- seq(1L, S, by = 2L)[seq_len(S - m)]
  R[un, ] <- cbind(R[un, keep, drop = FALSE], matrix(prior_draws, length(un), m, byrow = TRUE))
  R
}

# The negative-binomial size of the model's counts (Inf for Poisson counts).
count_size <- function(mod) {
  obs <- model_keyword(mod, "obs_dist", "nbinom", "estimate_rt")
  rho <- as.numeric(mod$param$obs[2])
  if (obs %in% c("nbinom", "nbinomm") && length(rho) == 1L && is.finite(rho) && rho > 0) rho else Inf
}

# The part of a posterior the forecaster and the predictive summary read: psi
# paths with their per-path W and rho.
routine_fit <- function(post) list(psi_stored = post$psi, W = post$W, rho = post$rho)

# Posterior predictive scores of the fitted days (time 0 is not scored): CRPS,
# coverage, width and interval score of the 95% band of replicate series.
# About 60 replicate draws per day: enough for the CRPS and the band, at a
# cost comparable to the fit itself (the draws dominate it).
predictive_scores <- function(post, mod, cases) {
  if (!model_keyword(mod, "obs_dist", "nbinom", "estimate_rt") %in% count_families) return(NULL)
  S <- ncol(post$psi)
  keep <- unique(round(seq(1, S, length.out = min(S, 12L))))
  rf <- list(psi_stored = post$psi[, keep, drop = FALSE], W = post$W[keep], rho = post$rho[keep])
  nrep <- max(1L, as.integer(ceiling(60 / length(keep))))
  pp <- withCallingHandlers(vrox_posterior_predictive(rf, mod, cases, nrep, NULL, 0.95, FALSE),
                            warning = function(w) invokeRestart("muffleWarning"))
  num <- function(x) if (is.numeric(x) && length(x) == 1L) x else NA_real_
  n <- length(cases)
  # The library's CRPS averages over time 0 too, whose replicate draws are all
  # 0, so that its term is the first count itself; leave it out.
  list(crps = (num(pp$crps) * n - cases[1L]) / (n - 1), coverage_95 = num(pp$coverage_yhat),
       width_95 = num(pp$width_yhat), interval_score_95 = num(pp$interval_score_yhat),
       draws_per_day = nrep * length(keep))
}

# What the engine reports about its own reliability, plus the effective
# sample size and split R-hat of the Rt draws where draws exist.
fit_diagnostics <- function(fits, draws, scales, component = NULL, chains = TRUE, ess = NULL, rhat = NULL) {
  out <- list()
  fit <- if (length(fits)) fits[[1L]] else NULL
  scalar <- function(x) if (is.numeric(x) && length(x) == 1L && is.finite(x)) as.numeric(x) else NULL
  if (!is.null(scales)) out$scale_models <- sum(scales$grid$weight > 0.01)
  if (!is.null(fit)) {
    out$log_marginal_likelihood <- scalar(fit$posterior$log_evidence)
    if (is.numeric(fit$eff_forward) && length(fit$eff_forward) > 1L)
      out$particle_ess_min <- min(as.numeric(fit$eff_forward)[-1L])
    if (is.numeric(fit$eff_backward) && length(fit$eff_backward) > 2L)
      out$backward_ess_min <- min(utils::head(as.numeric(fit$eff_backward)[-1L], -1L))
    if (is.list(fit$hmc)) out$hmc_acceptance <- scalar(fit$hmc$acceptance_rate)
    if (is.numeric(fit$wt_accept)) out$state_acceptance <- mean(as.numeric(fit$wt_accept)[-1L])
    if (is.numeric(fit$marglik) && length(fit$marglik) > 0L)
      out$final_marglik <- scalar(utils::tail(as.numeric(fit$marglik), 1L))
  }
  if (!is.null(draws) && ncol(draws) >= 2L && nrow(draws) > 0L) {
    # The pooled draws of a day come from the engine fits at a few grid
    # points of the scales, each a chain (or a population) of its own with its
    # own distribution: effective sizes add up over the points, and split
    # R-hat is taken within each point's draws (across points it would report
    # the difference between the scales, not a failure to mix). `component`
    # gives the point of every draw and day. A population of particles or
    # resampled paths is no chain: its effective size (copies of each
    # distinct draw counted, `ess`, from the mixture) has no R-hat.
    comp <- if (is.null(component)) matrix(1L, nrow(draws), ncol(draws)) else component
    # (the mixture's own counts where it made them, from each point's whole
    # sample; see mix_components())
    pop <- length(ess) == nrow(draws)
    if (!pop) ess <- numeric(nrow(draws))
    if (length(rhat) != nrow(draws)) rhat <- rep(NA_real_, nrow(draws))
    for (t in seq_len(nrow(draws))) {
      if (pop) next
      ct <- comp[t, ]
      for (k in unique(ct)) {
        x <- draws[t, ct == k]
        if (length(x) < 2L) next
        ess[t] <- ess[t] + if (chains) ess_cpp(x) else length(x)^2 / sum(tabulate(match(x, x))^2)
        # (split R-hat of a handful of draws is noise: a point that carries a
        # few per cent of a day is left to the others)
        if (chains && length(x) >= 50L) {
          r <- tryCatch(split_rhat_cpp(matrix(x, ncol = 1L)), error = function(e) NA_real_)
          if (is.finite(r)) rhat[t] <- max(rhat[t], r, na.rm = TRUE)
        }
      }
    }
    out$ess_min <- min(ess)
    out$ess_last <- ess[length(ess)]
    if (!all(is.na(rhat))) {
      out$rhat_max <- max(rhat, na.rm = TRUE)
      out$rhat_last <- rhat[length(rhat)]
    }
    out$draws <- ncol(draws)
  }
  out
}
