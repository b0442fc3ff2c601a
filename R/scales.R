# The two scales of the model that real outbreaks disagree on most: the
# variance W of the daily random-walk step of psi (how fast Rt may change) and
# the negative-binomial size rho (how noisy the counts are around their mean).
# Fixed values that suit one outbreak are badly wrong for another: a school
# measles outbreak needs Rt to fall from 5 to below 1 within days, national
# call counts need little day-to-day change but a lot of count noise. So the
# front door sets both from the data.
#
# Method: Bayesian model averaging over a grid. Each grid point (W, rho) is a
# model M_k; its evidence p(y | M_k) is the product of the one-step-ahead
# predictive densities of the linear Bayes filter (cheap: one forward pass,
# about a millisecond per hundred days), run with the update at the posterior
# mode (see .front_defaults): the conjugate update lags behind a collapse of
# the counts, and its predictive densities then favour a large W only to
# catch up. With a uniform prior over the grid
# (uniform in log W and log rho, a scale-free choice), the posterior weight of
# M_k is proportional to its evidence. Rt is then the mixture of the
# per-model posteriors with those weights. On long series the evidence is
# sharp and one or two neighbouring grid points carry the weight; on short or
# quiet ones it can be flat over a range of W, and the mixture then spreads
# over that range. The grid is coarse (factors of 4 in W, about 3 in rho)
# because a finer one changes Rt very little.
#
# Grid range, and why:
# - W from 4^-4 (about 0.004: a daily sd of psi of 0.06, Rt drifting by a
#   few per cent a day) to 1 (daily sd 1: Rt can halve from one day to the
#   next). Larger values no longer describe a reproduction number that
#   persists from one day to the next, and the upper end is what keeps a
#   learned pace of change plausible: with W = 4 an explosive outbreak cut
#   short is covered better, but in the quiet tail of a small outbreak (days
#   with no cases and little infectiousness left) the linear Bayes
#   approximation then lets Rt drift up to tens. Below the lower end the
#   evidence is flat on every series we tried (it cannot tell a slowly
#   drifting Rt from a constant one), so smaller values would be chosen by
#   the prior alone and would only narrow the band: Rt held nearly constant
#   for months, which a real epidemic does not do.
# - rho from 1 (variance mu + mu^2, the overdispersion of small clustered
#   outbreaks) to 1000 (practically Poisson).

scale_grid <- function() list(W = 4^(-4:0), rho = c(1, 3, 10, 30, 100, 1000))

# Where the evidence peaks at an edge of that grid, the search goes on
# outwards, a step at a time, as far as these: W up to 16 and down to 4^-6,
# rho down to 0.1 (the overdispersion of a few superspreading events) and up
# to 10^4 (Poisson for every count a daily series holds).
scale_grid_wide <- function() list(W = 4^(-6:2), rho = c(0.1, 0.3, 1, 3, 10, 30, 100, 1000, 1e4))

# A proper prior over the scales, so that the search has somewhere to stop
# when a short or quiet series says little: log W normal around a daily sd of
# psi of 0.17 (Rt moving by about a tenth a day) with sd 1.5, so that 95% of it
# lies between W = 0.0016 and 0.57; log rho normal around 10 with sd 2.5. On a
# long series the evidence differs by tens of log units between grid points
# and the prior barely matters.
scale_log_prior <- function(W, rho) {
  stats::dnorm(log(W), log(0.03), 1.5, log = TRUE) + stats::dnorm(log(rho), log(10), 2.5, log = TRUE)
}

with_scales <- function(mod, W, rho) {
  mod$param$obs[2] <- rho
  mod$param$err$par1 <- W
  mod$param$err$var <- matrix(W, 1L, 1L)
  mod
}

# Evidence over the grid, and the posterior over the grid. `y` is the series
# the engines see (time 0 first). The log evidence is smooth and single-peaked
# in each scale, but it can be flat over a wide range of W (a short or quiet
# series says little about how fast Rt moves), and then every W in that range
# must be weighed. The search: all W at a middle rho, all rho at the best W,
# all W at the best rho, then the rho neighbours of every W within 8 log units
# of the best; where the best point lies on an edge of the grid, the grid is
# widened there (scale_grid_wide()) until the peak is inside or the wide grid
# ends. Points never evaluated are then at least 8 log units (a factor of
# 3000) below the peak. Only the filter runs: the evidence needs no smoother.
# Each evaluated point also keeps its one-step predictive log densities
# (attribute "log_predictive", one row per point), which say where in the
# series it predicts well (see local_scale_weights()).
learn_scales <- function(mod, y, fun) {
  wide <- scale_grid_wide()
  base <- scale_grid()
  obs <- model_keyword(mod, "obs_dist", "nbinom", fun)
  # Only the negative binomial has a size to learn.
  learn_rho <- obs %in% c("nbinom", "nbinomm")
  Ws <- wide$W
  rhos <- if (learn_rho) wide$rho else mod$param$obs[2]
  nW <- length(Ws); nR <- length(rhos)
  # The base grid's index range inside the wide one; widened at a peak on its edge.
  wr <- range(match(base$W, Ws))
  rr <- if (learn_rho) range(match(base$rho, rhos)) else c(1L, 1L)
  ll <- matrix(NA_real_, nW, nR)
  lp <- vector("list", nW * nR)
  first_error <- NULL
  # The evidence of a set of grid points (rows i, j of `ll`) in one call of
  # the linear Bayes filter on one parsed model (setting scale_grid).
  eval_points <- function(i, j) {
    m <- max(length(i), length(j))
    i <- rep_len(i, m); j <- rep_len(j, m)
    todo <- which(is.na(ll[cbind(i, j)]))
    if (!length(todo)) return(invisible())
    i <- i[todo]; j <- j[todo]
    G <- cbind(Ws[i], rhos[j])
    f <- tryCatch(vrox_infer(with_scales(mod, G[1L, 1L], G[1L, 2L]), y, "lba",
                             list(do_smoothing = FALSE, mode_update = TRUE, scale_grid = G), NULL,
                             FALSE)$fit,
                  error = function(e) {
                    if (is.null(first_error)) first_error <<- conditionMessage(e)
                    NULL
                  })
    ev <- if (is.null(f)) rep(-Inf, length(i)) else as.numeric(f$grid_log_evidence)
    LPk <- if (is.null(f)) NULL else f$grid_log_predictive
    for (r in seq_along(i)) {
      v <- ev[r]
      ll[i[r], j[r]] <<- if (is.finite(v)) v else -Inf
      if (is.finite(v)) lp[[(j[r] - 1L) * nW + i[r]]] <<- as.numeric(LPk[r, ])
    }
    invisible()
  }
  post <- function() ll + outer(log(Ws), log(rhos), function(a, b) scale_log_prior(exp(a), exp(b)))
  best_in <- function(v) which.max(replace(v, is.na(v), -Inf))
  inside <- function(r) seq(r[1L], r[2L])
  j0 <- rr[1L] - 1L + which.min(abs(log(rhos[inside(rr)]) - log(10)))
  eval_points(inside(wr), j0)
  i0 <- best_in(post()[, j0])
  eval_points(i0, inside(rr))
  j1 <- best_in(post()[i0, ])
  eval_points(inside(wr), j1)
  # Widen at an edge, one step at a time, while the peak stays on it.
  repeat {
    p <- post()
    b <- which(p == max(p, na.rm = TRUE), arr.ind = TRUE)[1L, ]
    grew <- FALSE
    if (b[1L] == wr[1L] && wr[1L] > 1L) { wr[1L] <- wr[1L] - 1L; grew <- TRUE }
    if (b[1L] == wr[2L] && wr[2L] < nW) { wr[2L] <- wr[2L] + 1L; grew <- TRUE }
    if (b[2L] == rr[1L] && rr[1L] > 1L) { rr[1L] <- rr[1L] - 1L; grew <- TRUE }
    if (b[2L] == rr[2L] && rr[2L] < nR) { rr[2L] <- rr[2L] + 1L; grew <- TRUE }
    if (!grew) break
    pts <- rbind(cbind(inside(wr), b[2L]), cbind(b[1L], inside(rr)))
    eval_points(pts[, 1L], pts[, 2L])
  }
  p <- post()
  top <- max(p, na.rm = TRUE)
  j1 <- which(p == top, arr.ind = TRUE)[1L, 2L]
  eval_points(inside(wr), j1)
  if (is.finite(top)) {
    near <- which(post()[, j1] > top - 8)
    nb <- intersect(c(j1 - 1L, j1 + 1L), inside(rr))
    if (length(near) && length(nb)) {
      pts <- expand.grid(i = near, j = nb)
      eval_points(pts$i, pts$j)
    }
  }
  done <- which(!is.na(ll), arr.ind = TRUE)
  grid <- data.frame(W = Ws[done[, 1L]], rho = rhos[done[, 2L]], log_evidence = ll[done])
  if (!any(is.finite(grid$log_evidence))) {
    if (!is.null(first_error)) abort(fun, "the \"lba\" engine failed while the scales were learned: ", first_error)
    abort(fun, "no value of the scales W and rho gives a finite evidence for this series.")
  }
  lpost <- grid$log_evidence + scale_log_prior(grid$W, grid$rho)
  w <- exp(lpost - max(lpost))
  grid$weight <- w / sum(w)
  o <- order(grid$W, grid$rho)
  keys <- ((done[, 2L] - 1L) * nW + done[, 1L])[o]
  grid <- grid[o, , drop = FALSE]
  rownames(grid) <- NULL
  # Where the peak still lies on the edge of the widest grid.
  grid_edge <- c(W = if (Ws[wr[2L]] == max(Ws) && grid$W[which.max(grid$weight)] == max(Ws)) "upper"
                     else if (Ws[wr[1L]] == min(Ws) && grid$W[which.max(grid$weight)] == min(Ws)) "lower" else "",
                 rho = if (!learn_rho) ""
                       else if (grid$rho[which.max(grid$weight)] == max(rhos)) "upper"
                       else if (grid$rho[which.max(grid$weight)] == min(rhos)) "lower" else "")
  LP <- do.call(rbind, lapply(keys, function(k) if (is.null(lp[[k]])) rep(-Inf, length(y)) else lp[[k]]))
  structure(grid, log_predictive = LP, edge = grid_edge)
}

# A pace of change that can vary: which scales hold on which days.
#
# One random-walk variance for a whole series ties a quiet stretch, or the
# sparse first weeks, to the wave that follows, whose hundreds of days of large
# counts set W. So the scales may switch over time: the grid points are the
# states of a Markov chain that stays where it is from one day to the next
# with probability 1 - eps and otherwise moves to a point drawn from the grid
# posterior's prior. Each point's one-step-ahead predictive densities (from
# its own filter run) are the chain's emissions, and the forward-backward
# recursions give every day's posterior over the points. eps is weighed by the
# evidence of the whole chain over a grid of values that starts at 0, where
# the chain is the single model average of the whole series (the posterior
# over points is then the same on every day), so that the switching rate is
# learned from the data too and a series that needs no switch gets none.
# (Each point's predictive densities come from a filter that assumed that
# point throughout, the usual approximation of dynamic model averaging; it
# makes the recursions cost nothing beside the filters.)
#
# Returns the n x K matrix of daily weights (rows summing to 1) over the rows
# of `grid`, and the posterior over eps.
local_scale_weights <- function(grid, eps = c(0, 10^seq(-3, -1, by = 0.5))) {
  LP <- attr(grid, "log_predictive")
  K <- nrow(grid)
  prior <- exp(scale_log_prior(grid$W, grid$rho))
  prior <- prior / sum(prior)
  if (is.null(LP) || K < 2L) return(list(weights = matrix(1, max(1L, ncol(LP)), K), eps = data.frame(eps = 0, weight = 1)))
  n <- ncol(LP)
  LP[!is.finite(LP)] <- -1e10
  m <- apply(LP, 2L, max)
  E <- exp(sweep(LP, 2L, m))          # emissions, scaled per day
  run <- hmm_smooth(E, prior, eps)
  lml <- run$log_lik + sum(m)
  pe <- exp(lml - max(lml)); pe <- pe / sum(pe)
  Wt <- Reduce(`+`, Map(function(g, p) p * g, run$gamma, pe))
  list(weights = Wt / rowSums(Wt), eps = data.frame(eps = eps, weight = pe))
}

# Forward-backward recursions of the switching chain, for every switching
# rate at once: E the K x n emissions, prior the K switching (and initial)
# probabilities, eps the switching rates. Returns, for each rate, the n x K
# smoothed probabilities, and the log likelihoods (of the scaled emissions).
hmm_smooth <- function(E, prior, eps) {
  K <- nrow(E); n <- ncol(E); ne <- length(eps)
  at <- function(X, t) matrix(X[, , t], K, ne)
  A <- array(0, c(K, ne, n))
  cst <- matrix(0, ne, n)
  keep <- matrix(1 - eps, K, ne, byrow = TRUE)
  jump <- outer(prior, eps)
  a <- matrix(prior * E[, 1L], K, ne)
  cst[, 1L] <- colSums(a)
  A[, , 1L] <- a / matrix(cst[, 1L], K, ne, byrow = TRUE)
  for (t in seq_len(n)[-1L]) {
    a <- (keep * at(A, t - 1L) + jump) * E[, t]
    cst[, t] <- colSums(a)
    A[, , t] <- a / matrix(cst[, t], K, ne, byrow = TRUE)
  }
  G <- array(0, c(K, ne, n))
  G[, , n] <- A[, , n]
  B <- matrix(1, K, ne)
  for (t in rev(seq_len(n - 1L))) {
    # beta_t(i) = sum_j T_ij E_j,t+1 beta_t+1(j) / c_t+1, with T = (1 - eps) I + eps 1 prior'
    eb <- E[, t + 1L] * B
    B <- (keep * eb + matrix(eps * colSums(prior * eb), K, ne, byrow = TRUE)) / matrix(cst[, t + 1L], K, ne, byrow = TRUE)
    g <- at(A, t) * B
    G[, , t] <- g / matrix(colSums(g), K, ne, byrow = TRUE)
  }
  list(gamma = lapply(seq_len(ne), function(e) t(matrix(G[, e, ], K, n))), log_lik = rowSums(log(cst)))
}

# Summary of the grid posterior of each scale: the posterior mean on the log
# scale (reported as its exponential) and a 95% interval read off the
# discrete distribution.
scale_summary <- function(grid) {
  one <- function(v) {
    agg <- tapply(grid$weight, v, sum)
    x <- as.numeric(names(agg)); p <- as.numeric(agg)
    cp <- cumsum(p)
    q <- function(a) x[which(cp >= a - 1e-12)[1L]]
    c(mean_log = sum(p * log(x)), lower_95 = q(0.025), upper_95 = q(0.975))
  }
  out <- rbind(W = one(grid$W), rho = one(grid$rho))
  data.frame(scale = rownames(out), estimate = exp(out[, "mean_log"]), lower_95 = out[, "lower_95"],
             upper_95 = out[, "upper_95"], row.names = NULL)
}

# A few grid points that stand for the whole grid posterior, each with weight
# 1 / K: the points at the cumulative probabilities (k - 1/2) / K of the
# posterior ordered by W (then rho), merged where they coincide. This is a
# stratified sample of the posterior over the grid: a peaked posterior gives
# one point, a flat one gives K points spread over its range, so that a flat
# evidence widens the Rt band instead of picking one W by a hair's breadth.
scale_components <- function(grid, K) {
  cw <- cumsum(grid$weight)
  pick <- vapply((seq_len(K) - 0.5) / K, function(p) which(cw >= p - 1e-12)[1L], integer(1))
  tab <- table(pick)
  idx <- as.integer(names(tab))
  data.frame(W = grid$W[idx], rho = grid$rho[idx], weight = as.numeric(tab) / K)
}

# The grid points the engine is run at, and their weights on each day: the K
# points that carry the most weight on some day (the best point of the whole
# series always among them), with the daily weights renormalised over them.
# Points that never carry 1% of a day's weight are left out.
pick_components <- function(grid, daily, K) {
  score <- apply(daily, 2L, max)
  best <- which.max(grid$weight)
  o <- order(-score, -grid$weight)
  keep <- unique(c(best, o[score[o] >= 0.01]))[seq_len(min(K, sum(score >= 0.01) + 1L))]
  keep <- sort(keep[!is.na(keep)])
  D <- daily[, keep, drop = FALSE]
  tot <- rowSums(D)
  D[tot <= 0, ] <- as.numeric(keep == best)
  D <- D / rowSums(D)
  list(table = data.frame(W = grid$W[keep], rho = grid$rho[keep], weight = colMeans(D)), daily = D)
}

# The point of every draw (column) and day: draw j of day t comes from point
# k when (j - 1/2) / S falls in k's share of the day's cumulative weights.
daily_assignment <- function(daily, S) {
  n <- nrow(daily); K <- ncol(daily)
  assign <- matrix(1L, n, S)
  if (K < 2L) return(assign)
  u <- (seq_len(S) - 0.5) / S
  cw <- daily
  for (k in seq_len(K)[-1L]) cw[, k] <- cw[, k - 1L] + daily[, k]
  # draw j is past point k's share when u_j >= the cumulative weight of 1..k
  for (t in seq_len(n)) assign[t, ] <- findInterval(u, cw[t, -K]) + 1L
  assign
}

# The columns each point ever takes (a contiguous range, as its share of the
# cumulative weights moves): its first column and how many (at least 1).
column_ranges <- function(daily, S) {
  n <- nrow(daily); K <- ncol(daily)
  u <- (seq_len(S) - 0.5) / S
  cw <- cbind(0, matrix(t(apply(daily, 1L, cumsum)), n, K))
  cw[, K + 1L] <- Inf
  first <- integer(K); size <- integer(K)
  for (k in seq_len(K)) {
    # on day t point k takes the draws with cw[t, k] <= u_j < cw[t, k + 1]
    lo <- findInterval(cw[, k], u, left.open = TRUE) + 1L
    hi <- findInterval(cw[, k + 1L], u, left.open = TRUE)
    if (k == 1L) lo[] <- 1L
    if (k == K) hi[] <- S
    any_t <- hi >= lo
    first[k] <- if (any(any_t)) min(lo[any_t]) else 1L
    size[k] <- if (any(any_t)) max(hi[any_t]) - first[k] + 1L else 1L
  }
  list(first = first, size = size)
}

# One sample of S paths from the engine fits at several grid points, mixed day
# by day with the daily weights (n x K): on day t, draw j comes from point k
# when (j - 1/2) / S falls in k's share of the day's cumulative weights, and
# it is draw j (cycled) of that point's sample. The shares move slowly from
# day to day, so most draws keep to one point over long stretches, and the
# Rt of each day is exactly the weighted mixture of the points' Rt.
# `assign` (n x S) records the point of every draw and day. The psi paths of
# the last `tail` days take the last day's point throughout, so that the
# joint state the forecaster continues from is one point's.
mix_components <- function(parts, daily, S, tail = 1L) {
  n <- nrow(daily); K <- length(parts)
  # (never more draws than a point's sample holds where it must supply them
  # all: a draw used twice would count twice in the effective sample size)
  held <- vapply(parts, function(p) ncol(p$R), integer(1))
  size <- column_ranges(daily, S)$size
  if (any(held < size)) {
    # the most draws for which every point holds the columns it must fill
    S <- max(1L, min(S, floor(min(held / (size / S)))))
    while (S > 1L && any(held < column_ranges(daily, S)$size)) S <- S - 1L
  }
  assign <- daily_assignment(daily, S)
  # Point k's draws go, in order, to the columns from the first it ever
  # takes: a point supplies only as many draws as its range of columns
  # (see column_ranges()); where it holds fewer they are reused.
  first <- column_ranges(daily, S)$first
  held <- vapply(parts, function(p) ncol(p$R), integer(1))
  offset <- c(0L, cumsum(held))[seq_len(K)]
  cols <- matrix(seq_len(S), n, S, byrow = TRUE)
  # Linear indices into the points' samples side by side, row t of column j
  # at (column - 1) n + t.
  index <- function(assign) (offset[assign] + ((cols - first[assign]) %% held[assign])) * n + seq_len(n)
  pick <- function(key, at) {
    if (K == 1L) return(parts[[1L]][[key]][, ((seq_len(S) - first[1L]) %% held[1L]) + 1L, drop = FALSE])
    matrix(do.call(cbind, lapply(parts, `[[`, key))[at], n, S)
  }
  last <- assign[n, ]
  A_psi <- assign
  tl <- max(1L, min(n, tail))
  A_psi[(n - tl + 1L):n, ] <- rep(last, each = tl)
  per_path <- function(key) vapply(seq_len(S), function(j) {
    v <- parts[[last[j]]][[key]]
    v[((j - first[last[j]]) %% length(v)) + 1L]
  }, numeric(1))
  # A population's effective draws of each day: point k's count on that day,
  # for the share of its sample that the day takes.
  # For chains, each point's whole chain of the day: its effective draws
  # (for the share of them the day takes) and its split R-hat, where the
  # point carries at least 5% of the day (R-hat of the few draws a point
  # supplies to a day would be noise).
  chains <- all(vapply(parts, function(p) isTRUE(p$chains), logical(1)))
  ess <- NULL
  rhat <- NULL
  share <- vapply(seq_len(K), function(k) rowSums(assign == k), numeric(n))
  share <- matrix(share, n, K)
  if (!chains && all(vapply(parts, function(p) length(p$ess) == n, logical(1)))) {
    ess <- numeric(n)
    for (k in seq_len(K)) ess <- ess + parts[[k]]$ess * share[, k] / ncol(parts[[k]]$R)
  } else if (chains) {
    ess <- numeric(n)
    rhat <- rep(NA_real_, n)
    for (k in seq_len(K)) {
      Rk <- parts[[k]]$R
      used <- which(share[, k] > 0)
      if (!length(used) || ncol(Rk) < 2L) next
      e <- vapply(used, function(t) ess_cpp(Rk[t, ]), numeric(1))
      ess[used] <- ess[used] + e * share[used, k] / ncol(Rk)
      big <- used[share[used, k] >= 0.05 * S]
      if (ncol(Rk) >= 4L && length(big)) {
        r <- vapply(big, function(t) tryCatch(split_rhat_cpp(matrix(Rk[t, ], ncol = 1L)), error = function(e) NA_real_),
                    numeric(1))
        rhat[big] <- pmax(rhat[big], r, na.rm = TRUE)
      }
    }
  }
  at <- if (K > 1L) index(assign)
  at_psi <- at
  if (K > 1L) {
    rows <- (n - tl + 1L):n
    at_psi[rows, ] <- index(A_psi)[rows, ]
  }
  list(psi = pick("psi", at_psi), R = pick("R", at), W = per_path("W"), rho = per_path("rho"),
       sampled = all(vapply(parts, `[[`, logical(1), "sampled")), assign = assign, chains = chains, ess = ess,
       rhat = rhat)
}
