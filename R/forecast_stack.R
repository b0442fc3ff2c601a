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
#   alone: a linear Bayes fit of the fitted series cut at o, with the fit's
#   scales (W, rho), from whose joint paths the instantaneous Rt of day o is
#   read. (The fit's own Rt of day o is smoothed: it has seen the counts
#   after o, and scoring forecasts from it would credit the renewal members
#   with what they could not have known.) The scales and the weekday factors
#   come from the whole series: they describe the series, not a day of it.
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
  todo <- list()
  for (o in days) {
    y <- ctx$cases[o + seq_len(min(Hs, n - o))]
    ok <- which(!is.na(y))
    if (!length(ok)) next
    D <- tryCatch(origin_members(ctx, o, Hs, members, opts), error = function(e) NULL)
    if (!is.null(D)) todo[[length(todo) + 1L]] <- list(o = o, y = y, ok = ok, D = D)
  }
  if (!length(todo)) return(NULL)
  todo <- renewal_at_origins(ctx, todo, members, opts)
  nr <- length(todo)
  A <- matrix(0, M, nr)                            # column i: origin i's linear term
  Bs <- vector("list", nr)                         # origin i's quadratic term
  rec <- vector("list", nr)
  wsum <- 0
  for (i in seq_along(todo)) {
    t <- todo[[i]]
    ao <- vapply(t$D, function(d) sum(abs(d[t$ok, , drop = FALSE] - t$y[t$ok])) / ncol(d), 0)
    Bo <- pair_abs_diff(t$D, t$ok)
    # the members' own mean CRPS at this origin, on its scale
    crps <- (ao - diag(Bo) / 2) / length(t$ok)
    lev <- if (opts$stack_scale == "members") mean(crps) else {
      l <- mean(utils::tail(ctx$cases[seq_len(t$o)], 7L), na.rm = TRUE)
      if (is.finite(l)) l + 1 else 1
    }
    if (!(lev > 0)) lev <- 1
    wt <- opts$stack_decay^(i - 1L) / lev
    A[, i] <- ao * wt
    Bs[[i]] <- Bo * wt
    wsum <- wsum + wt * length(t$ok)
    rec[[i]] <- c(list(origin = t$o, days = length(t$ok)), stats::setNames(as.list(crps), members))
  }
  w_hat <- bagged_weights(A, Bs, opts)
  a <- rowSums(A)
  B <- Reduce(`+`, Bs)
  prior <- opts$stack_prior[members]
  prior <- if (sum(prior) > 0) prior / sum(prior) else rep(1 / M, M)
  w <- (nr * w_hat + opts$stack_prior_origins * prior) / (nr + opts$stack_prior_origins)
  tab <- do.call(rbind, lapply(rec, as.data.frame))
  # (scores per forecast day on the stacking's own scale: each origin's CRPS
  # over its scale, weighted by its recency)
  list(weights = stats::setNames(w, members), stacked = stats::setNames(w_hat, members),
       prior = stats::setNames(prior, members), origins = tab,
       score = stats::setNames((a - diag(B) / 2) / wsum, members),
       score_pool = (sum(a * w) - 0.5 * sum(w * (B %*% w))) / wsum)
}

# The persistence members' draws (Hs x stack_draws each) at origin o, from
# the counts up to o; the renewal members' places are left empty for
# renewal_at_origins(), which draws them for every origin at once.
origin_members <- function(ctx, o, Hs, members, opts) {
  S <- opts$stack_draws
  sc <- ctx$scale[o + seq_len(Hs)]
  if (any(members %in% c("renewal", "damped"))) {
    R <- origin_rt(ctx, o, S)
    if (is.null(R)) return(NULL)
  }
  D <- lapply(members, function(m) {
    if (m %in% c("renewal", "damped")) return(R)
    persistence_draws(ctx$cases[seq_len(o)], Hs, S, ctx$scale[seq_len(o)], sc,
                      level = if (m == "smoothed") "smoothed" else "week", opts = opts)
  })
  names(D) <- members
  D
}

# The renewal members at every origin in one projection: each origin and
# member is a block of paths with its own infectors, reporting factors and
# damping.
renewal_at_origins <- function(ctx, todo, members, opts) {
  rm <- intersect(members, c("renewal", "damped"))
  if (!length(rm)) return(todo)
  S <- opts$stack_draws
  Hs <- opts$stack_horizon
  L <- length(ctx$phi)
  blocks <- expand.grid(member = rm, origin = seq_along(todo), stringsAsFactors = FALSE)
  R0 <- unlist(lapply(seq_len(nrow(blocks)), function(b) todo[[blocks$origin[b]]]$D[[blocks$member[b]]]))
  X <- do.call(cbind, lapply(seq_len(nrow(blocks)), function(b) {
    o <- todo[[blocks$origin[b]]]$o
    matrix(past_infectors(ctx$infectors[seq_len(o)], L, 1L)[L:1], L, S)
  }))
  SC <- do.call(cbind, lapply(seq_len(nrow(blocks)), function(b) matrix(ctx$scale[todo[[blocks$origin[b]]]$o + seq_len(Hs)], Hs, S)))
  dm <- vapply(blocks$member, function(m) if (m == "damped") c(opts$damping, opts$damping_decline) else c(1, 1), numeric(2))
  dm <- dm[, rep(seq_len(nrow(blocks)), each = S), drop = FALSE]
  m <- length(R0)
  F <- renewal_draws(R0, rep(ctx$W, m), rep(ctx$rho, m), ctx$phi, X, Hs, SC, ctx$gain, ctx$pois, dm)
  for (b in seq_len(nrow(blocks))) {
    i <- blocks$origin[b]
    todo[[i]]$D[[blocks$member[b]]] <- F[, (b - 1L) * S + seq_len(S), drop = FALSE]
  }
  todo
}

# Draws of the Rt of day o from the counts up to o: linear Bayes on the
# fitted series cut at o, with the fit's model and scales; S joint paths by
# backward sampling, the instantaneous (or case) Rt of their last day. NULL
# where the fit fails.
origin_rt <- function(ctx, o, S) {
  n_o <- o - ctx$fit_start + 1L
  mod <- cut_model(ctx$model, n_o)
  algo <- utils::modifyList(ctx$lba_settings, list(num_paths = S))
  fit <- tryCatch(vrox_infer(mod, ctx$fitted[seq_len(n_o)], "lba", algo, NULL, FALSE)$fit, error = function(e) NULL)
  P <- fit$psi_stored
  if (!is.matrix(P) || nrow(P) < n_o) return(NULL)
  keep <- max(1L, n_o - length(ctx$phi)):n_o
  x <- ctx$infectors[ctx$fit_start - 1L + keep]
  R <- inst_or_case(P[keep, , drop = FALSE], x, ctx$phi, ctx$gain, ctx$type)
  R <- R[nrow(R), ]
  if (!all(is.finite(R))) return(NULL)
  R
}

# The model of the fitted series cut to its first n time points: the
# per-day entries (missing days, extra infectors, reporting factors) cut alike.
cut_model <- function(mod, n) {
  for (k in c("missing", "extra_infectors", "obs_scale")) if (!is.null(mod[[k]])) mod[[k]] <- mod[[k]][seq_len(n)]
  mod
}

# E|X_i - X_j| for every pair of members i, j, summed over the given days
# (rows) of their draw matrices D[[i]] (days x S). Per day, one sort of all
# the members' draws, then per member the running count and sum of its draws
# up to each value, so that
#   sum_{x in X_i, y in X_j} |x - y| = sum_{x in X_i} (2 x c_j(x) - 2 s_j(x) + S_j - x S),
# c_j(x) and s_j(x) the count and sum of X_j's draws up to x, S_j their total.
# All days go in one sort (by day, then value), the running sums restarting
# at each day.
pair_abs_diff <- function(D, days) {
  M <- length(D)
  S <- ncol(D[[1L]])
  K <- length(days)
  v <- unlist(lapply(D, function(d) t(d[days, , drop = FALSE])), use.names = FALSE)
  mem <- rep(seq_len(M), each = K * S)
  day <- rep(rep(seq_len(K), each = S), M)
  o <- order(day, v)
  z <- v[o]
  mo <- mem[o]
  dd <- day[o]
  I <- matrix(0, length(z), M)
  I[cbind(seq_along(z), mo)] <- 1
  C <- apply(I, 2L, cumsum)
  Z <- apply(I * z, 2L, cumsum)
  first <- match(seq_len(K), dd)
  C <- C - rbind(0, C)[first, , drop = FALSE][dd, , drop = FALSE]
  Z <- Z - rbind(0, Z)[first, , drop = FALSE][dd, , drop = FALSE]
  tot <- vapply(D, function(d) rowSums(d[days, , drop = FALSE]), numeric(K))
  tot <- matrix(tot, K, M)
  G <- 2 * z * C - 2 * Z + tot[dd, , drop = FALSE] - z * S
  unname(rowsum(G, mo, reorder = TRUE)) / S^2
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
  best <- apply(L %*% g, 2L, which.min)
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
