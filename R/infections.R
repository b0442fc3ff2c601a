# From counts dated by onset or report back to infections.
#
# Model. Infections I_s on day s; each is counted on day t = s + k of the
# series with the delay probability g_k (incubation, or incubation and
# reporting delay) and, on that day, with the exposure
#   e_t = w_t q_t o_t,
# w_t the weekday reporting factor, q_t = F(T - t) the probability that a
# case of day t is known by the day T the data were extracted (F the
# reporting delay; 1 for counts dated by report), o_t = 0 on a missing day.
# So the count of day t is Poisson (or overdispersed) with mean
#   e_t sum_k g_k I_{t-k},
# and an infection of day s is counted with expected share
#   H_s = sum_k g_k e_{s+k}   (1 for an old infection, 0 for one of today).
#
# Series are held on one index of infection days: i = s + K for days
# s = 1 - K .. n, with K the longest delay and n the last day of the counts.

# mu_t = sum_k g_k lam[t + K - k], t = 1 .. n (a convolution, in C by
# stats::filter).
forward_conv <- function(lam, g, n) {
  K <- length(g) - 1L
  as.numeric(stats::filter(lam, g, sides = 1L))[seq_len(n) + K]
}

# b_i = sum_k g_k r_{i - K + k}: what day i of infection sends to the days
# of counts, i = 1 .. n + K (the same convolution run backwards in time).
back_conv <- function(r, g) {
  n <- length(r); K <- length(g) - 1L
  z <- c(numeric(K), rev(c(r, numeric(K))), numeric(K))
  f <- as.numeric(stats::filter(z, g, sides = 1L))
  f[(n + K + 1L - seq_len(n + K)) + 2L * K]
}

# Expected infections lam_s by deconvolution: the EM algorithm of the Poisson
# model above (Richardson-Lucy), each step followed by a light smoothing
# (1/4, 1/2, 1/4), which keeps the estimate from fitting the count noise
# (the EMS algorithm of back-projection). The infections of the last days
# are barely counted yet (H_s small), and there the estimate is drawn
# towards the renewal continuation of the earlier infections,
#   lam_s = R lambda_s(lam),   lambda_s = sum_l phi_l lam_{s-l},
# with R the ratio of infections to infectiousness over the last week whose
# infections are half counted, in proportion to H_s / 1/2.
deconvolve <- function(y, e, g, phi, iter = 25L) {
  n <- length(y)
  obs <- !is.na(y)
  yy <- y; yy[!obs] <- 0
  e[!obs] <- 0
  H <- back_conv(e, g)
  ok <- H > 1e-9
  Hs <- pmax(H, 1e-9)
  lam <- back_conv(yy, g) / Hs * ok
  for (it in seq_len(iter)) {
    mu <- e * forward_conv(lam, g, n)
    ratio <- yy / pmax(mu, 1e-12) * (mu > 0)
    lam <- pmax(lam, 1e-8) * back_conv(e * ratio, g) / Hs * ok
    lam <- renewal_edge(smooth3(lam), H, phi)
  }
  list(lam = lam, H = H)
}

smooth3 <- function(x) {
  n <- length(x)
  if (n < 3L) return(x)
  (c(x[1L], x[-n]) + 2 * x + c(x[-1L], x[n])) / 4
}

renewal_edge <- function(lam, H, phi, half = 0.5) {
  n <- length(lam)
  firm <- which(H >= half)
  if (!length(firm) || max(firm) >= n) return(lam)
  last <- max(firm)
  inf <- function(i) { l <- seq_len(min(length(phi), i - 1L)); sum(phi[l] * lam[i - l]) }
  wk <- max(1L, last - 6L):last
  den <- sum(vapply(wk, inf, 0))
  R <- if (den > 0) min(max(sum(lam[wk]) / den, 0.1), 10) else 1
  for (i in (last + 1L):n) {
    a <- min(max(H[i] / half, 0), 1)
    lam[i] <- a * lam[i] + (1 - a) * R * inf(i)
  }
  lam
}

# Each count of day t given an infection day, s = t - k with probability
# proportional to g_k lam_s: the infections the data have counted, by day.
back_allocate <- function(y, lam, g) {
  n <- length(y); K <- length(g) - 1L
  A <- numeric(n + K)
  ks <- 0:K
  for (t in which(!is.na(y) & y > 0)) {
    i <- t + K - ks
    p <- g * lam[i]
    if (!(sum(p) > 0)) p <- g
    A[i] <- A[i] + stats::rmultinom(1L, y[t], p)[, 1L]
  }
  A
}

# The infections not counted yet: with a gamma-Poisson (negative binomial,
# mean mu, size rho) prior on the infections of a day, of which a share H
# is counted (A of them), the day's intensity has the posterior
# Gamma(rho + A, rate rho / mu + H), and the rest is Poisson with that
# intensity times (1 - H).
uncounted_infections <- function(A, H, mu, rho) {
  U <- numeric(length(A))
  i <- which(H < 1 & mu > 0)
  if (length(i)) {
    g <- stats::rgamma(length(i), shape = rho + A[i], rate = rho / mu[i] + H[i])
    U[i] <- stats::rpois(length(i), g * (1 - H[i]))
  }
  U
}

# One imputation of the infection series: a draw of the delays, the
# deconvolved expected infections, the counted infections back-allocated to
# their days and the uncounted ones drawn. `K` pads every imputation to the
# same longest delay so that all share one index of infection days.
impute_infections <- function(y, w, dr, phi, K) {
  n <- length(y)
  g <- c(dr$g, numeric(K + 1L - length(dr$g)))
  q <- truncation_probs(dr$f, n)
  e <- w * q
  dc <- deconvolve(y, e, g, phi)
  A <- back_allocate(y, dc$lam, g)
  # A moderately overdispersed prior (size 10) for the infections not yet
  # counted; the fit then weighs them through the infectiousness only.
  U <- uncounted_infections(A, dc$H, dc$lam, 10)
  list(g = g, q = q, e = ifelse(is.na(y), 0, e), lam = dc$lam, H = dc$H, A = A, U = U,
       size = count_dispersion(y, e, q, forward_conv(dc$lam, g, n)))
}

# Negative-binomial size of the counts around the deconvolution's expected
# counts mu_t = e_t sum_k g_k lam_{t-k}, by moments over the days known
# completely (q_t >= 0.95): var(y - mu) = mu + mu^2 / size. Real counts vary
# from day to day far more than infections given Rt would (batches of
# reports, clusters), and a nowcast of a day's missing cases must carry that
# variation; bounded to 1 .. 1e4.
count_dispersion <- function(y, e, q, conv) {
  mu <- e * conv
  ok <- !is.na(y) & q >= 0.95 & mu > 0
  if (sum(ok) < 7L) return(1e4)
  excess <- sum((y[ok] - mu[ok])^2 - mu[ok])
  if (!(excess > 0)) return(1e4)
  min(max(sum(mu[ok]^2) / excess, 1), 1e4)
}

# q_t = F(n - t): the share of the cases of day t known by day n.
truncation_probs <- function(f, n) {
  if (is.null(f)) return(rep(1, n))
  Fc <- cumsum(f)
  lag <- n - seq_len(n)
  ifelse(lag + 1L <= length(Fc), Fc[pmin(lag + 1L, length(Fc))], 1)
}
