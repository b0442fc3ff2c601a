# Rt by date of infection from counts dated by onset or report, with the last
# days completed for the cases not reported yet.
#
# Method: multiple imputation of the infections (see R/infections.R for the
# model). Each of M imputations
#   1. draws the delays from their uncertainty (candidates or posterior draws),
#   2. deconvolves the counts into expected infections lam_s,
#   3. gives every count an infection day (back-allocation given lam and the
#      delay) and draws the infections not counted yet,
#   4. is fitted by the chosen engine as a series of infections in which the
#      counted infections A_s of day s are observed with the share H_s, i.e.
#        E A_s = H_s R_s sum_l phi_l (A_{s-l} + U_{s-l}),
#      the uncounted ones U entering as infectors only.
# The Rt draws of the M fits are pooled (a mixture over imputations), so the
# band carries the uncertainty of the delays and of the infection dates
# besides that of Rt given them. Where the last days are barely counted
# (H_s near 0) the likelihood is weak and the band widens by the random walk
# of the state, as it should. Shifting the counts back by the mean delay
# instead would smear every change of Rt over the spread of the delay and
# leave the right truncation in place.
#
# The scales (W, rho) are learned once, on the first imputation of each
# serial interval, and the other imputations take a stratified sample of
# their grid posterior.
#
# Nowcast. For each pooled draw (Rt path of imputation m) the intensity
# gamma_s of the infections of each recent day has the posterior of
# uncounted_infections() with prior mean R_s lambda_s, and the complete count
# of day t has the mean m_t = w_t sum_s gamma_s g_{t-s}. Counts also share a
# day-level effect (real reports come in batches and clusters): the complete
# count of day t is Poisson with a Gamma(size, size / m_t) intensity nu_t, of
# which the share q_t o_t is reported by now (q_t varies from day to day
# around the delay's F(T - t) where the data show it, see day_shares()). Given the c_t cases reported,
# nu_t ~ Gamma(size + c_t, size / m_t + q_t o_t) and the cases still to come
# are Poisson(nu_t (1 - q_t o_t)); the nowcast is c_t plus them.

fit_delayed <- function(d, dl, mod, meth, algo, si, learn, type, fun, day_of_week, model) {
  t0 <- proc.time()[["elapsed"]]
  if (model_keyword(mod, "sys_eq", "shift", fun) != "shift")
    abort(fun, "`delays` need the default \"shift\" system equation (infections not counted yet enter as ",
          "infectors, which the \"nbinom\" recursion has no place for).")
  d <- extend_to_as_of(d, dl$as_of, fun)
  y <- d$cases
  n <- length(y)
  wd <- weekday_index(d$dates, d$has_dates)
  use_wd <- isTRUE(day_of_week) || (identical(day_of_week, "auto") && weekday_pattern(y, wd))
  w_eff <- if (use_wd) weekday_effects(y, wd) else NULL
  w <- if (is.null(w_eff)) rep(1, n) else exp(w_eff[wd + 1L])
  M <- imputation_count(dl, meth, si)
  dr <- lapply(seq_len(M), function(m) draw_delays(dl))
  K <- max(vapply(dr, function(x) length(x$g), 1L)) - 1L
  cand <- if (length(si$set)) (seq_len(M) - 1L) %% length(si$set) + 1L else rep(1L, M)
  sis <- if (length(si$set)) si$set[cand] else rep(list(si), M)
  mods <- if (length(si$set)) lapply(sis, build_model, model = model, day_of_week = FALSE, fun = fun) else rep(list(mod), M)
  imp <- lapply(seq_len(M), function(m) impute_infections(y, w, dr[[m]], lag_weights_of(sis[[m]], mods[[m]]), K))
  tot <- vapply(imp, function(x) x$A + x$U, numeric(n + K))
  # The infection series starts where the imputations put a counted infection
  # on average every other day or more: a long delay otherwise spreads the
  # first cases thinly over weeks before the outbreak.
  cnt <- rowMeans(vapply(imp, `[[`, numeric(n + K), "A"))
  i0 <- which(cnt >= 0.5)[1L]
  if (is.na(i0)) i0 <- which(cnt > 0)[1L]
  if (is.na(i0)) abort(fun, d$what, " holds no cases, so Rt cannot be estimated.")
  keep <- i0:(n + K)
  dates <- d$dates[1L] - K + keep - 1L
  cores <- fit_imputations(imp, keep, dates, d, mods, sis, cand, meth, algo, learn, type, fun)
  ok <- !vapply(cores, function(cc) is.null(cc$post), logical(1))
  base <- cores[[if (any(ok)) which(ok)[1L] else 1L]]
  inf_mean <- rowMeans(matrix(tot, n + K)[keep, , drop = FALSE])
  # (the table's cases: the imputed infections, their mean rounded to whole cases)
  d_inf <- list(dates = dates, cases = round(inf_mean), has_dates = d$has_dates)
  out <- base
  out$weekday <- NULL
  out$infectors <- inf_mean
  if (any(ok)) {
    post <- pool_imputations(cores[ok])
    phi <- lag_weights_of(si, mod)
    st <- post$start
    out$post <- post
    out$start <- st
    # Which days the imputed infections inform, as for any series.
    lam <- infectiousness(inf_mean, phi)
    info <- day_information(d_inf$cases, lam, rep(1, length(keep)), base$gain, count_size(base$mod))
    informed <- info >= min_information & seq_along(keep) >= st
    if (st < length(keep)) informed[st] <- informed[st + 1L]
    out$informed <- informed
    out$rt <- rt_table(post, st, base$gain, d_inf, informed)
    out$draws <- if (post$sampled) shown_draws(post$R, informed[st:length(keep)], base$gain) else NULL
    # Diagnostics by imputation: the draws of different imputations differ
    # by the imputation, not by poor mixing.
    inf_rows <- informed[st:length(keep)]
    out$diagnostics <- fit_diagnostics(base$fits, if (post$sampled) post$R[inf_rows, , drop = FALSE],
                                       base$scales, matrix(post$component, sum(inf_rows), ncol(post$R), byrow = TRUE),
                                       chains = isTRUE(post$chains))
    kappa <- if (is.null(dl$reporting$concentration)) Inf else dl$reporting$concentration
    nc <- nowcast_draws(imp[ok], post, y, w, keep, phi, kappa)
  } else {
    out$rt <- rt_table(NULL, length(keep) + 1L, base$gain, d_inf, rep(FALSE, length(keep)))
    nc <- NULL
  }
  truncated <- !is.null(dl$truncation) || anyNA(y)
  out$nowcast <- if (truncated && !is.null(nc)) nowcast_table(d, nc) else NULL
  out$infections <- infection_table(dates, matrix(tot, n + K)[keep, , drop = FALSE])
  out$delays <- dl
  out$delays$as_of <- d$dates[n]
  out$rt_date <- dl$rt_date
  out$delay_state <- if (!is.null(nc)) list(future = nc$future, g = matrix(vapply(imp[ok], `[[`, numeric(K + 1L), "g"), K + 1L),
                                            imputation = post$component, weekday = w_eff, last = d$dates[n],
                                            nowcast_days = d$dates[nc$window], nowcast_draws = nc$N)
  out$reported <- new_df(date = d$dates, cases = y)
  out$elapsed <- proc.time()[["elapsed"]] - t0
  out
}

# Imputations: 8 for an engine whose fit takes milliseconds (linear Bayes), 4
# for the sampling engines (each imputation is a whole run); at least one per serial
# interval candidate.
imputation_count <- function(dl, meth, si) {
  M <- if (!is.null(dl$imputations)) dl$imputations else if (isTRUE(meth$caps$fast)) 8L else 4L
  max(M, length(si$set))
}

# A series that ends before the day it was extracted had nothing reported
# for the days in between.
extend_to_as_of <- function(d, as_of, fun) {
  if (is.null(as_of)) return(d)
  last <- d$dates[length(d$dates)]
  if (inherits(last, "Date") != inherits(as_of, "Date"))
    abort(fun, "`delays$as_of` must be ", if (inherits(last, "Date")) "a date" else "a day number",
          " like the dates of the series.")
  gap <- as.numeric(as_of) - as.numeric(last)
  if (gap < 0) abort(fun, "`delays$as_of` (", format_day(as_of), ") comes before the last day of the series (",
                     format_day(last), ").")
  if (gap > 0) {
    d$dates <- c(d$dates, last + seq_len(gap))
    d$cases <- c(d$cases, numeric(gap))
    d$imported <- c(d$imported, numeric(gap))
    if (!is.null(d$rows)) d$rows <- c(d$rows, rep(NA_integer_, gap))
  }
  d
}

# One fit per imputation, each with an equal share of the draws. The first
# imputation of each serial interval learns the scales; the others take the
# grid points of a stratified sample of that grid posterior.
fit_imputations <- function(imp, keep, dates, d, mods, sis, cand, meth, algo, learn, type, fun) {
  M <- length(imp)
  cores <- vector("list", M)
  comps <- list()
  for (m in seq_len(M)) {
    x <- imp[[m]]
    dm <- list(dates = dates, cases = x$A[keep], imported = x$U[keep], report_scale = pmax(x$H[keep], 1e-4),
               what = "the imputed infections", has_dates = d$has_dates, rows = NULL, columns = d$columns,
               draws_only = TRUE)
    k <- cand[m]
    first <- is.null(comps[[as.character(k)]])
    mk <- mods[[m]]
    lk <- learn && first
    if (learn && !first) {
      cp <- comps[[as.character(k)]]
      j <- (sum(cand[seq_len(m)] == k) - 2L) %% nrow(cp) + 1L
      mk <- with_scales(mk, cp$W[j], cp$rho[j])
    }
    cores[[m]] <- fit_core(dm, mk, meth, algo, sis[[m]], lk, type, fun, FALSE, share = 1 / M)
    if (first) {
      grid <- cores[[m]]$scales$grid
      n_k <- max(1L, sum(cand == k) - 1L)
      sc <- if (is.null(grid)) data.frame(W = mk$param$err$par1, rho = mk$param$obs[2], weight = 1)
            else scale_components(grid, n_k)
      comps[[as.character(k)]] <- sc[rep(seq_len(nrow(sc)), times = pmax(1L, round(sc$weight * n_k))), ]
    }
  }
  cores
}

# The imputations' draws on the days fitted by all of them, side by side;
# `component` tells each draw's imputation.
pool_imputations <- function(cores) {
  st <- max(vapply(cores, `[[`, 0, "start"))
  cut <- function(X, s0) X[(st - s0 + 1L):nrow(X), , drop = FALSE]
  list(psi = do.call(cbind, lapply(cores, function(cc) cut(cc$post$psi, cc$start))),
       R = do.call(cbind, lapply(cores, function(cc) cut(cc$post$R, cc$start))),
       W = unlist(lapply(cores, function(cc) cc$post$W)), rho = unlist(lapply(cores, function(cc) cc$post$rho)),
       sampled = all(vapply(cores, function(cc) isTRUE(cc$post$sampled), logical(1))),
       chains = all(vapply(cores, function(cc) isTRUE(cc$post$chains), logical(1))),
       component = rep(seq_along(cores), vapply(cores, function(cc) ncol(cc$post$R), integer(1))),
       start = st)
}

# Draws of the complete counts of the days not fully reported (window x S),
# and the intensity each draw sends to the days after the last (K x S).
nowcast_draws <- function(imp, post, y, w, keep, phi, kappa = Inf) {
  n <- length(y)
  K <- length(imp[[1L]]$g) - 1L
  o <- !is.na(y)
  qs <- vapply(imp, function(x) w * (1 - x$q * o), numeric(n))
  win <- which(rowSums(matrix(qs, n) > 1e-12) > 0)
  S <- ncol(post$R)
  N <- matrix(0, length(win), S)
  future <- matrix(0, K, S)
  off <- keep[1L] - 1L + post$start - 1L          # infection index of the first row of post$R
  for (m in seq_along(imp)) {
    x <- imp[[m]]
    cols <- which(post$component == m)
    # Infection days that still send cases to the window or to the days after.
    lo <- max(min(c(win, n + 1L)), off + 1L)
    if (lo > n + K) next
    rows <- lo:(n + K)
    inf <- x$A + x$U
    lam <- infectiousness(inf[keep], phi)
    r <- rows - off
    Rm <- post$R[r, cols, drop = FALSE]
    mu <- pmax(Rm * lam[rows - keep[1L] + 1L], 1e-8)
    rho <- matrix(post$rho[cols], length(rows), length(cols), byrow = TRUE)
    G <- matrix(stats::rgamma(length(mu), shape = rho + x$A[rows], rate = rho / mu + x$H[rows]), length(rows))
    # Row i, column t: g_{t - s} for the day s of infection index i.
    lagm <- outer(rows - K, seq_len(n + K), function(s, t) t - s)
    Gm <- matrix(0, length(rows), n + K)
    okl <- lagm >= 0 & lagm <= K
    Gm[okl] <- x$g[lagm[okl] + 1L]
    # Expected complete count of each window day, then a day-level gamma
    # effect (size from count_dispersion()) updated by what the day has
    # reported so far: Gamma(size + c_t, rate size / m_t + q_t o_t); its
    # share 1 - q_t o_t is still to come.
    m_t <- crossprod(Gm[, win, drop = FALSE] * rep(w[win], each = length(rows)), G)
    seen <- day_shares(x$q[win], kappa, length(cols)) * o[win]
    c_t <- ifelse(o[win], y[win], 0)
    nu <- stats::rgamma(length(m_t), shape = x$size + c_t, rate = x$size / pmax(m_t, 1e-8) + seen)
    N[, cols] <- nu * (1 - seen)
    if (K > 0L) future[, cols] <- crossprod(Gm[, n + seq_len(K), drop = FALSE], G)
  }
  N[] <- stats::rpois(length(N), N)
  N <- N + ifelse(o[win], y[win], 0)
  list(window = win, N = N, future = future)
}

# The share of each window day's cases reported by now, one column per draw:
# Beta(kappa q_t, kappa (1 - q_t)) around the delay's q_t when the delay was
# estimated from data that show how it varies from day to day (see
# day_concentration()), q_t itself otherwise.
day_shares <- function(q, kappa, S) {
  Q <- matrix(q, length(q), S)
  v <- is.finite(kappa) & q > 0 & q < 1
  if (any(v)) Q[v, ] <- stats::rbeta(sum(v) * S, kappa * q[v], kappa * (1 - q[v]))
  Q
}

nowcast_table <- function(d, nc) {
  y <- d$cases
  n <- length(y)
  Q <- matrix(rep(y, 5L), n, 5L)
  Q[nc$window, ] <- count_draw_quantiles(nc$N, rt_probs)
  structure(new_df(date = d$dates, reported = y, median = Q[, 3], lower_50 = Q[, 2], upper_50 = Q[, 4],
                   lower_95 = Q[, 1], upper_95 = Q[, 5]), class = c("vrox_nowcast", "data.frame"))
}

# Quantiles of integer draws (rows of X) as draws: the smallest value whose
# share of draws at or below it reaches the probability.
count_draw_quantiles <- function(X, probs) {
  S <- sort_rows(X)
  m <- ncol(S)
  vapply(probs, function(p) S[, max(1L, ceiling(p * m - 1e-9))], numeric(nrow(S)))
}

infection_table <- function(dates, X) {
  Q <- row_quantiles(X, c(0.025, 0.5, 0.975))
  new_df(date = dates, mean = rowMeans(X), median = Q[, 2], lower_95 = Q[, 1], upper_95 = Q[, 3])
}

# --- Display -------------------------------------------------------------------

# One line for print(): what Rt is dated by and how many days were nowcast.
delay_line <- function(x) {
  nc <- x$nowcast
  open_days <- if (is.null(nc)) 0L else sum(nc$upper_95 > nc$reported | is.na(nc$reported))
  paste0("Rt by date of ", x$rt_date, " (counts dated by ", x$delays$dates, ")",
         if (open_days > 0L) sprintf("; %d recent day%s not fully reported, completed by the nowcast", open_days,
                                     if (open_days == 1L) "" else "s") else "")
}

# The counts as reported beside the nowcast with its 50% and 95% bands, over
# the last `days` days.
plot.vrox_nowcast <- function(x, days = 42, main = "Nowcast of the last days", ...) {
  days <- check_count(days, "plot", "days", " to show")
  x <- utils::tail(x, days)
  dated <- inherits(x$date, "Date")
  ylim <- range(0, x$reported, x$upper_95, na.rm = TRUE)
  date_panel(range(x$date), ylim, "Cases per day", dated = dated, main = main)
  band(x$date, x$lower_95, x$upper_95, .pal$fc95)
  band(x$date, x$lower_50, x$upper_50, .pal$fc50)
  graphics::lines(x$date, x$median, lwd = 2, col = .pal$fc)
  graphics::points(x$date, x$reported, pch = 19, cex = 0.7, col = .pal$cases)
  legend_key(list(l = c("as reported", "nowcast median", "nowcast 50%", "nowcast 95%"), lwd = c(NA, 2, NA, NA),
                  col = c(.pal$cases, .pal$fc, NA, NA), pch = c(19, NA, NA, NA), fill = c(NA, NA, .pal$fc50, .pal$fc95)),
             "topleft")
  invisible(x)
}

print.vrox_nowcast <- function(x, ...) {
  print.data.frame(x, ...)
  invisible(x)
}
