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
# of the best. Points never evaluated are then at least 8 log units (a factor
# of 3000) below the peak. Only the filter runs: the evidence needs no
# smoother.
learn_scales <- function(mod, y, fun) {
  g <- scale_grid()
  obs <- model_keyword(mod, "obs_dist", "nbinom", fun)
  # Only the negative binomial has a size to learn.
  rhos <- if (obs %in% c("nbinom", "nbinomm")) g$rho else mod$param$obs[2]
  nW <- length(g$W); nR <- length(rhos)
  ll <- matrix(NA_real_, nW, nR)
  first_error <- NULL
  eval_at <- function(i, j) {
    if (is.na(ll[i, j])) {
      f <- tryCatch(vrox_infer(with_scales(mod, g$W[i], rhos[j]), y, "lba",
                               list(do_smoothing = FALSE, mode_update = TRUE), NULL,
                               FALSE)$fit,
                    error = function(e) {
                      if (is.null(first_error)) first_error <<- conditionMessage(e)
                      NULL
                    })
      v <- f$posterior$log_evidence
      ll[i, j] <<- if (is.numeric(v) && length(v) == 1L && is.finite(v)) v else -Inf
    }
    ll[i, j]
  }
  best_in <- function(v) which.max(replace(v, is.na(v), -Inf))
  j0 <- which.min(abs(log(rhos) - log(10)))
  for (i in seq_len(nW)) eval_at(i, j0)
  i0 <- best_in(ll[, j0])
  for (j in seq_len(nR)) eval_at(i0, j)
  j1 <- best_in(ll[i0, ])
  for (i in seq_len(nW)) eval_at(i, j1)
  top <- max(ll, na.rm = TRUE)
  if (is.finite(top)) {
    near <- which(ll[, j1] > top - 8)
    for (i in near) for (j in intersect(c(j1 - 1L, j1 + 1L), seq_len(nR))) eval_at(i, j)
  }
  done <- which(!is.na(ll), arr.ind = TRUE)
  grid <- data.frame(W = g$W[done[, 1L]], rho = rhos[done[, 2L]], log_evidence = ll[done])
  if (!any(is.finite(grid$log_evidence))) {
    if (!is.null(first_error)) abort(fun, "the \"lba\" engine failed while the scales were learned: ", first_error)
    abort(fun, "no value of the scales W and rho gives a finite evidence for this series.")
  }
  w <- exp(grid$log_evidence - max(grid$log_evidence))
  grid$weight <- w / sum(w)
  grid[order(grid$W, grid$rho), , drop = FALSE]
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

# Number of paths each component contributes to a pooled sample of size S.
allocate_draws <- function(weight, S) {
  n <- floor(weight * S)
  r <- S - sum(n)
  if (r > 0L) {
    o <- order(weight * S - n, decreasing = TRUE)[seq_len(r)]
    n[o] <- n[o] + 1
  }
  as.integer(n)
}
