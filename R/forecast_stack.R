# Member weights earned by the series' own past: stacking by the CRPS at
# rolling origins.
#
# At each of up to `stack_origins` past days o = T - j * stack_every
# (j = 1, 2, ...) every member forecasts the `stack_horizon` days after o
# from what was known at o, and is scored by the CRPS against the counts that
# came (days after T are not known, so an origin close to T is scored on its
# first days only). What was known at o:
# - the persistence members read the counts up to o;
# - the renewal members start from the Rt of day o given the counts up to o
#   alone: the linear Bayes filter's state at o (its mean and covariance
#   given the counts up to o, with the fit's scales W and rho; one pass of
#   the filter gives every origin's), from whose draws the instantaneous Rt
#   of day o is read. This is the state a fit cut at o ends in. (The fit's
#   own Rt of day o is smoothed: it has seen the counts after o, and scoring
#   forecasts from it would credit the renewal members with what they could
#   not have known.) The scales and the weekday factors come from the whole
#   series: they describe the series, not a day of it.
#
# The CRPS of a mixture sum_m w_m F_m is linear and quadratic in w:
#   CRPS(w) = sum_m w_m E|X_m - y| - (1/2) sum_{m,m'} w_m w_m' E|X_m - X_m'|,
# so the scores of all origin-days add up into one vector a and one matrix
# B, and the weights minimise a'w - w'Bw / 2 over the simplex (a convex
# problem: E|X - X'| is conditionally negative definite), here by search
# over the simplex grid of step `weight_step`. Each origin's scores are
# divided by the level of its last week (its mean count plus 1), so that
# every origin counts alike whatever the size of the epidemic then. The
# stacked weights are then pulled towards the prior `stack_prior` as if the
# prior had been earned on `stack_prior_origins` origins:
#   w = (n w_stacked + n0 w_prior) / (n + n0),
# n the number of origins scored, so that a series with a short past leans
# on the prior and one with a long past on its own record.

# The origins: day indices of the whole series, latest first, with at least
# `stack_history` fitted days up to each.
stack_origin_days <- function(n_all, fit_start, opts) {
  if (opts$stack_origins < 1L) return(integer(0))
  o <- n_all - opts$stack_every * seq_len(opts$stack_origins)
  o[o - fit_start + 1L >= opts$stack_history]
}

# Scores of every member at the past origins and the weights they earn.
# `members` are the members that can forecast at T; `ctx` holds what the
# members read (see forecast_context()). NULL when no origin could be scored.
stack_weights <- function(ctx, members, opts) {
  days <- stack_origin_days(length(ctx$cases), ctx$fit_start, opts)
  M <- length(members)
  Hs <- opts$stack_horizon
  n <- length(ctx$cases)
  # The origins that can be scored, with their members' draws.
  days <- days[vapply(days, function(o) any(!is.na(ctx$cases[o + seq_len(min(Hs, n - o))])), NA)]
  if (!length(days)) return(NULL)
  R <- NULL
  if (any(members %in% c("renewal", "damped"))) {
    R <- origin_rt(ctx, days, opts$stack_draws)
    if (is.null(R)) return(NULL)
    keep <- !vapply(R, is.null, NA)
    days <- days[keep]
    R <- R[keep]
    if (!length(days)) return(NULL)
  }
  D <- origin_draws(ctx, days, Hs, members, R, opts)
  todo <- lapply(seq_along(days), function(i) {
    y <- ctx$cases[days[i] + seq_len(min(Hs, n - days[i]))]
    list(o = days[i], y = y, ok = which(!is.na(y)), D = D[[i]])
  })
  Bl <- pair_abs_diff(lapply(todo, `[[`, "D"), lapply(todo, `[[`, "ok"))
  nr <- length(todo)
  # Per origin: the members' mean absolute errors and pairwise differences
  # (summed over its days), its scale and its recency weight. The stacking
  # objective adds a_i'w - w'B_i w / 2 over the origins, each times
  # recency / scale.
  ao <- matrix(0, M, nr)
  crps <- matrix(0, nr, M, dimnames = list(NULL, members))
  lev <- dec <- nd <- numeric(nr)
  for (i in seq_len(nr)) {
    td <- todo[[i]]
    ao[, i] <- vapply(td$D, function(d) sum(abs(d[td$ok, , drop = FALSE] - td$y[td$ok])) / ncol(d), 0)
    nd[i] <- length(td$ok)
    crps[i, ] <- (ao[, i] - diag(Bl[[i]]) / 2) / nd[i]          # the members' own mean CRPS there
    lev[i] <- if (opts$stack_scale == "members") mean(crps[i, ]) else {
      l <- mean(utils::tail(ctx$cases[seq_len(td$o)], 7L), na.rm = TRUE)
      if (is.finite(l)) l + 1 else 1
    }
    if (!(lev[i] > 0)) lev[i] <- 1
    dec[i] <- opts$stack_decay^(i - 1L)
  }
  f <- dec / lev
  w_hat <- bagged_weights(sweep(ao, 2L, f, "*"), Map(`*`, Bl, f), opts)
  prior <- opts$stack_prior[members]
  prior <- if (sum(prior) > 0) prior / sum(prior) else rep(1 / M, M)
  w <- (nr * w_hat + opts$stack_prior_origins * prior) / (nr + opts$stack_prior_origins)
  tab <- data.frame(origin = vapply(todo, `[[`, 0L, "o"), days = nd, crps)
  # What earned the weights, on the stacking's own scale: each origin's mean
  # CRPS over its scale, averaged over the origins with their recency weights
  # (with stack_scale = "members", 1 is the members' average).
  pool <- vapply(seq_len(nr), function(i) (sum(ao[, i] * w) - 0.5 * sum(w * (Bl[[i]] %*% w))) / nd[i], 0)
  rel <- function(v) sum(dec * v / lev) / sum(dec)
  list(weights = stats::setNames(w, members), stacked = stats::setNames(w_hat, members),
       prior = stats::setNames(prior, members), origins = tab, scale = opts$stack_scale,
       score = stats::setNames(apply(crps, 2L, rel), members), score_pool = rel(pool))
}

# The members' draws (Hs x stack_draws each) at each origin day o, from what
# was known at o: a list over the origins of named lists over the members.
# `R`: the origins' Rt draws (origin_rt()). Every member is drawn for all
# origins at once: the persistence members in turn, then the renewal members
# in one projection whose paths come in blocks (origin, member), each with
# its own infectors, reporting factors and damping.
origin_draws <- function(ctx, days, Hs, members, R, opts) {
  S <- opts$stack_draws
  K <- length(days)
  out <- lapply(seq_len(K), function(i) stats::setNames(vector("list", length(members)), members))
  SF <- matrix(vapply(days, function(o) ctx$scale[o + seq_len(Hs)], numeric(Hs)), Hs, K)
  for (m in intersect(members, c("persistence", "smoothed"))) {
    lev <- if (m == "smoothed") "smoothed" else "week"
    past <- lapply(days, function(o) ctx$cases[seq_len(o)])
    sm <- if (m == "smoothed") smoothed_level_trend_many(lapply(seq_len(K), function(i) past[[i]] / ctx$scale[seq_len(days[i])]), opts)
    st <- lapply(seq_len(K), function(i) persistence_state(past[[i]], ctx$scale[seq_len(days[i])], lev, opts, sm = sm[[i]]))
    P <- persistence_sample(st, Hs, S, SF, opts)
    for (i in seq_len(K)) out[[i]][[m]] <- P[[i]]
  }
  rm <- intersect(members, c("renewal", "damped"))
  if (length(rm)) {
    L <- length(ctx$phi)
    blocks <- expand.grid(member = rm, origin = seq_len(K), stringsAsFactors = FALSE)
    nb <- nrow(blocks)
    R0 <- unlist(R[blocks$origin])
    X <- do.call(cbind, lapply(seq_len(nb), function(b)
      matrix(past_infectors(ctx$infectors[seq_len(days[blocks$origin[b]])], L, 1L)[L:1], L, S)))
    dm <- vapply(blocks$member, function(m) member_damping(m, opts), numeric(2))
    m <- length(R0)
    F <- renewal_draws(R0, rep(ctx$W, m), rep(ctx$rho, m), ctx$phi, X, Hs, SF[, rep(blocks$origin, each = S), drop = FALSE],
                       ctx$gain, ctx$pois, dm[, rep(seq_len(nb), each = S), drop = FALSE])
    for (b in seq_len(nb)) out[[blocks$origin[b]]][[blocks$member[b]]] <- F[, (b - 1L) * S + seq_len(S), drop = FALSE]
  }
  out
}

# Draws (S each) of the Rt of the days o from the counts up to each: the
# linear Bayes filter's state at o, theta_o ~ N(m_o, C_o), one pass over the
# fitted series for every origin, and the instantaneous Rt
#   R_o = sum_l phi_l x_{o-l} h(theta_o[l]) / sum_l phi_l x_{o-l}
# (theta_o[l] is psi of time o - l + 1; h(theta_o[1]) for type = "case" or
# where no infector is seen). A list with one vector per origin, NULL where
# the state is not finite; NULL altogether when the filter fails. Draws:
# S x nP normals per origin, in order.
origin_rt <- function(ctx, days, S) {
  # (day o of the series is time o - fit_start of the fitted series)
  algo <- utils::modifyList(ctx$lba_settings, list(do_smoothing = FALSE, filter_days = days - ctx$fit_start))
  fit <- tryCatch(vrox_infer(ctx$model, ctx$fitted, "lba", algo, NULL, FALSE)$fit, error = function(e) NULL)
  M <- fit$filter_mean
  C <- fit$filter_cov
  if (!is.matrix(M) || ncol(M) != length(days)) return(NULL)
  h <- gain_fun(ctx$gain)
  nP <- nrow(M)
  lapply(seq_along(days), function(i) {
    m <- M[, i]
    V <- matrix(C[, , i], nP, nP)
    if (!all(is.finite(m)) || !all(is.finite(V))) return(NULL)
    e <- eigen((V + t(V)) / 2, symmetric = TRUE)
    Z <- matrix(stats::rnorm(nP * S), nP, S)
    Th <- m + e$vectors %*% (sqrt(pmax(e$values, 0)) * Z)
    H <- h(Th)
    if (ctx$type == "case") return(H[1L, ])
    o <- days[i]
    l <- seq_len(min(nP, length(ctx$phi), o - 1L))
    c <- ctx$phi[l] * ctx$infectors[o - l]
    if (!(sum(c) > 0)) return(H[1L, ])
    as.vector(crossprod(c, H[l, , drop = FALSE])) / sum(c)
  })
}

# E|X_i - X_j| for every pair of members i, j, summed over the given days:
# for each origin in Ds (a list of member lists, each member a days x S draw
# matrix) over its days in `days` (a list alike); one M x M matrix per
# origin. Per origin-day, sort all the members' draws, then take per member
# the running count and sum of its draws up to each value, so that
#   sum_{x in X_i, y in X_j} |x - y| = sum_{x in X_i} (2 x c_j(x) - 2 s_j(x) + S_j - x S),
# c_j(x) and s_j(x) the count and sum of X_j's draws up to x, S_j their total.
# Every origin-day goes into one sort (by origin-day, then value), the
# running sums restarting at each.
pair_abs_diff <- function(Ds, days) {
  M <- length(Ds[[1L]])
  S <- ncol(Ds[[1L]][[1L]])
  nO <- length(Ds)
  K <- lengths(days)
  v <- unlist(lapply(seq_len(nO), function(o) lapply(Ds[[o]], function(d) t(d[days[[o]], , drop = FALSE]))),
              use.names = FALSE)
  org <- rep(seq_len(nO), K * M * S)
  mem <- unlist(lapply(seq_len(nO), function(o) rep(seq_len(M), each = K[o] * S)))
  grp <- unlist(lapply(seq_len(nO), function(o) rep(rep(seq_len(K[o]), each = S), M) + sum(K[seq_len(o - 1L)])))
  ord <- order(grp, v)
  z <- v[ord]
  mo <- mem[ord]
  gg <- grp[ord]
  I <- matrix(0, length(z), M)
  I[cbind(seq_along(z), mo)] <- 1
  C <- apply(I, 2L, cumsum)
  Z <- apply(I * z, 2L, cumsum)
  first <- match(seq_len(sum(K)), gg)
  C <- C - rbind(0, C)[first, , drop = FALSE][gg, , drop = FALSE]
  Z <- Z - rbind(0, Z)[first, , drop = FALSE][gg, , drop = FALSE]
  tot <- rowsum(I * z, gg, reorder = TRUE)        # per origin-day and member: the draws' total
  G <- 2 * z * C - 2 * Z + tot[gg, , drop = FALSE] - z * S
  key <- (org[ord] - 1L) * M + mo
  P <- rowsum(G, key, reorder = TRUE) / S^2
  lapply(seq_len(nO), function(o) unname(P[(o - 1L) * M + seq_len(M), , drop = FALSE]))
}

# Stacking weights, bagged: the weights that minimise the pooled CRPS of the
# origins, averaged over Bayesian-bootstrap reweightings of the origins
# (Dirichlet(1, ..., 1) weights, `stack_bootstrap` of them; none: the plain
# minimum). A member that wins at every origin keeps its weight in every
# reweighting; one whose advantage rests on one or two origins keeps it only
# in the reweightings that favour them, so weights that the evidence does not
# pin down are spread rather than thrown into a corner of the simplex.
# The objective of grid point w under origin weights g is
#   sum_i g_i (a_i'w - w'B_i w / 2),
# linear in g: one matrix product gives it for every grid point and
# reweighting. Uses R's generator (stack_bootstrap x origins exponential draws).
bagged_weights <- function(A, Bs, opts) {
  M <- nrow(A)
  if (M == 1L) return(1)
  G <- simplex_points(M, opts$weight_step)
  Q <- vapply(Bs, function(B) rowSums((G %*% B) * G), numeric(nrow(G)))
  Q <- matrix(Q, nrow(G))
  L <- G %*% A - 0.5 * Q                          # grid x origins
  nb <- opts$stack_bootstrap
  g <- if (nb > 0L) {
    E <- matrix(stats::rexp(ncol(A) * nb), ncol(A), nb)
    sweep(E, 2L, colSums(E), "/")
  } else matrix(1, ncol(A), 1L)
  best <- max.col(-t(L %*% g), ties.method = "first")
  colMeans(G[best, , drop = FALSE])
}

# The points of the simplex grid with the given step (cached).
simplex_points <- function(M, step) {
  K <- as.integer(round(1 / step))
  key <- paste("simplex", M, K)
  if (is.null(.vrox_cache[[key]])) .vrox_cache[[key]] <- unname(simplex_grid(M, K)) * step
  .vrox_cache[[key]]
}

# Every vector of M non-negative whole numbers summing to K, one per row.
simplex_grid <- function(M, K) {
  if (M == 1L) return(matrix(K, 1L, 1L))
  do.call(rbind, lapply(0:K, function(k) cbind(k, simplex_grid(M - 1L, K - k))))
}

# Number of draws each member contributes to a pool of S draws with weights
# `weight` (largest remainders).
allocate_draws <- function(weight, S) {
  n <- floor(weight * S)
  r <- S - sum(n)
  if (r > 0L) {
    o <- order(weight * S - n, decreasing = TRUE)[seq_len(r)]
    n[o] <- n[o] + 1
  }
  as.integer(n)
}
