# The renewal projection: the coming counts drawn through the renewal equation
# from a reproduction number that moves as the fit says it moves.
#
# In the fitted model the count of day t has the mean
#   E y_t = s_t sum_l phi_l x_{t-l} c_{t-l},
# with x the infectors (counts, missing days filled in, imported cases added),
# phi the lag weights, s_t the day's reporting factor and c_d = h(psi_{d+1})
# the reproduction number of the cases of day d, whose psi moves from one
# cohort to the next as a random walk with variance W. The projection starts
# every cohort still infectious on the last day T at the path's own
# instantaneous Rt of that day (R_last, the infectiousness-weighted mean of
# those cohorts' reproduction numbers, which the counts up to T identify),
# and then lets each new cohort d = T, T + 1, ... take one step of the
# random walk:
#   c_d = h(h^{-1}(c_{d-1}) + e_d),  e_d ~ N(0, W).
# The Rt of a forecast day is then the infectiousness-weighted mean over the
# cohorts that infect it, so it moves little on the first day (only the
# cohort of day T has moved) and at the full pace once the horizon passes
# the serial interval. Growth or decline at the last day therefore carries
# on at the fitted Rt, and the band widens at the pace the fit learned.
#
# The damped variant shrinks log Rt towards 0 every day, for every cohort
# still infectious (log c <- damping * log c where c > 1, damping_decline *
# log c otherwise; see forecast_opts()): depletion of susceptibles, changes
# of behaviour and control act on everyone infectious at a date, not on one
# cohort, so the day's Rt returns towards 1 at the damping's pace whatever the
# serial interval.
#
# Counts are drawn day by day (negative binomial with the path's size, or
# Poisson), and every drawn count is an infector of the days after it.

# The damped renewal projection runs in R on the fit's own pieces; it covers
# the front door's models (identity link, no seasonal term, a gain whose
# inverse is known) with a negative binomial (mean and size) or Poisson count.
# Any other model goes to the library's forecaster.
renewal_projectable <- function(mod) {
  link <- model_keyword(mod, "link_func", "identity", "predict")
  obs <- model_keyword(mod, "obs_dist", "nbinom", "predict")
  gain <- model_keyword(mod, "gain_func", "softplus", "predict")
  per <- mod$season$period
  link == "identity" && obs %in% c("nbinom", "nbinomm", "poisson") && (is.null(per) || per <= 1) &&
    gain %in% c("softplus", "exponential", "identity", "ramp")
}

# Draws (h x m) of the next h counts, one column per path.
#   R0        m starting reproduction numbers (every cohort still infectious)
#   W, rho    m random-walk variances and negative binomial sizes
#   infectors the past infectors, oldest first, the last entry day T: a vector
#             shared by every path, or a matrix with one column per path. This
#             is where a nowcast enters: the last days' counts, still
#             incomplete when the forecast is made, can be replaced by draws
#             of what they will be, one column per path.
#   scale     h reporting factors of the forecast days (or an h x m matrix,
#             one column per path)
#   damp      c(above, below): the daily damping of log Rt (c(1, 1): none),
#             or a 2 x m matrix, one column per path
# Per day: m normal draws (the new cohort's step), then m count draws.
#
# The infectiousness of day T + k splits into the cohorts of days up to T - 1
# (all at R0: R0 times sum_{l > k} phi_l x_{T+k-l}, one matrix product for
# every day), the cohort of day T (the first to move) and the forecast days'
# own cohorts.
renewal_draws <- function(R0, W, rho, phi, infectors, h, scale, gain, pois, damp = c(1, 1)) {
  m <- length(R0)
  L <- length(phi)
  past <- past_infectors(infectors, L, if (is.matrix(infectors)) m else 1L)   # row l: day T + 1 - l
  A <- matrix(0, L, h)                            # A[r, k] = phi_{r+k-1} for r >= 2: day T + 1 - r at lag r + k - 1
  for (k in seq_len(h)) {
    r <- 2L:L
    ok <- r + k - 1L <= L
    if (L >= 2L && any(ok)) A[r[ok], k] <- phi[r[ok] + k - 1L]
  }
  P <- crossprod(A, past)                         # h x 1 (shared infectors) or h x m
  g <- gain_fun(gain)
  ginv <- gain_inverse(gain)
  sd <- sqrt(pmax(W, 0))
  damp <- matrix(damp, 2L, m)
  dc <- which(damp[1L, ] != 1 | damp[2L, ] != 1)  # the damped paths
  du <- damp[1L, dc]
  dd <- damp[2L, dc]
  if (!is.matrix(scale)) scale <- matrix(scale, h, m)
  fut <- matrix(0, h, m)
  cases <- matrix(0, h, m)                        # the cases behind the drawn counts
  cr <- matrix(0, h, m)                           # row j: Rt of the cases of day T + j - 1
  r0 <- pmax(R0, 0)
  for (k in seq_len(h)) {
    if (length(dc)) {
      # Everyone infectious shares the change: every cohort's log Rt shrinks.
      r0[dc] <- damp_log(r0[dc], du, dd)
      if (k > 1L) {
        i <- seq_len(k - 1L)
        cr[i, dc] <- damp_log(cr[i, dc, drop = FALSE], rep(du, each = k - 1L), rep(dd, each = k - 1L))
      }
    }
    from <- if (k == 1L) r0 else cr[k - 1L, ]
    ck <- g(ginv(from) + stats::rnorm(m, 0, sd))
    ck[ck < 0] <- 0
    if (length(dc)) ck[dc] <- damp_log(ck[dc], du, dd)
    cr[k, ] <- ck
    lam <- r0 * P[k, ]
    if (k <= L) lam <- lam + phi[k] * past[1L, ] * cr[1L, ]
    for (l in seq_len(min(k - 1L, L))) lam <- lam + phi[l] * cases[k - l, ] * cr[k - l + 1L, ]
    mu <- scale[k, ] * lam
    mu[mu < 0] <- 0
    fut[k, ] <- if (pois) stats::rpois(m, mu) else stats::rnbinom(m, size = rho, mu = mu)
    # (a count reported with the factor s stands for count / s cases, and
    # those are what infect later days)
    cases[k, ] <- fut[k, ] / pmax(scale[k, ], .Machine$double.eps)
  }
  fut
}

# log R <- up log R where R > 1, down log R elsewhere (elementwise; up and
# down recycled along R).
damp_log <- function(R, up, down) {
  f <- down + 0 * R
  u <- R > 1
  f[u] <- (up + 0 * R)[u]
  R^f
}

# The last L infectors as an L x m matrix, row l the infectors of day
# T + 1 - l (zeros before the first day).
past_infectors <- function(x, L, m) {
  if (is.matrix(x)) {
    x <- x[max(1L, nrow(x) - L + 1L):nrow(x), , drop = FALSE]
    out <- matrix(0, L, m)
    out[seq_len(nrow(x)), ] <- x[nrow(x):1L, , drop = FALSE]
    return(out)
  }
  x <- utils::tail(x, L)
  matrix(rev(c(numeric(max(0L, L - length(x))), x)), L, m)
}

# c(above, below): the daily damping of log Rt of a renewal member.
member_damping <- function(m, opts) {
  if (m == "damped") c(opts$damping, opts$damping_decline) else rep(opts$renewal_damping, 2L)
}

# Evenly thinned (or recycled) indices of m paths out of S.
path_index <- function(S, m) if (S >= m) unique(round(seq(1, S, length.out = m))) else rep_len(seq_len(S), m)
