# Shared fixtures of the particle-engine tests.

# Linear Gaussian model: Gaussian observation, identity link and gain, sliding
# transfer of a random-walk state plus a constant seasonal intercept a, so
# y_t = a + sum_l phi_l y_{t-l} psi_{t-l+1} + N(0, rho).
gauss_settings <- function(W = 0.01, rho = 4, a = 20, lag = c(1.4, 0.3)) {
  list(model = list(obs_dist = "gaussian", link_func = "identity", gain_func = "identity",
                    lag_dist = "lognorm", sys_eq = "shift", err_dist = "gaussian"),
       param = list(obs = c(0, rho), lag = lag,
                    err = list(name = "gaussian", var = matrix(W), full_rank = FALSE)),
       season = list(period = 1, in_state = FALSE, init = a),
       zero = list(inflated = FALSE))
}

# Exact log-likelihood of y_1..y_nT of that model: psi_t = psi_0 + a random
# walk, psi_0 ~ N(0, v0), so y is jointly Gaussian with covariance
# C K C' + rho I (C the transfer coefficients, K the covariance of psi).
exact_loglik <- function(y, phi, W, rho, a, v0) {
  nT <- length(y) - 1; nL <- length(phi)
  C <- matrix(0, nT, nT)
  for (t in 1:nT) for (l in 1:min(t, nL)) C[t, t - l + 1] <- phi[l] * y[t - l + 1]
  K <- v0 + W * outer(1:nT, 1:nT, pmin)
  U <- chol(C %*% K %*% t(C) + diag(rho, nT))
  r <- y[-1] - a
  -0.5 * (nT * log(2 * pi) + 2 * sum(log(diag(U))) + sum(backsolve(U, r, transpose = TRUE)^2))
}

simulate_gauss <- function(nT, phi, W, rho, a, y0) {
  psi <- c(0, cumsum(rnorm(nT, 0, sqrt(W))))
  y <- numeric(nT + 1); y[1] <- y0
  for (t in 1:nT) {
    l <- 1:min(t, length(phi))
    y[t + 1] <- a + sum(phi[l] * y[t - l + 1] * psi[t - l + 2]) + rnorm(1, 0, sqrt(rho))
  }
  y
}

default_no_season <- function() {
  m <- vrox_default_model()
  m$season <- NULL
  m
}


# Kalman filter log-likelihood of the Gaussian model with noise W on every
# state element (full-rank state error) and theta_0 ~ N(0, I).
kalman_loglik_full <- function(y, phi, W, rho, a, nP) {
  nT <- length(y) - 1; nL <- length(phi)
  G <- matrix(0, nP, nP); G[1, 1] <- 1
  for (i in 2:nP) G[i, i - 1] <- 1
  m <- rep(0, nP); C <- diag(nP); ll <- 0
  for (t in 1:nT) {
    am <- drop(G %*% m); R <- G %*% C %*% t(G) + diag(W, nP)
    Fv <- numeric(nP)
    for (l in 1:min(t, nL)) Fv[l] <- phi[l] * y[t - l + 1]
    f <- a + sum(Fv * am); q <- drop(t(Fv) %*% R %*% Fv) + rho
    ll <- ll + dnorm(y[t + 1], f, sqrt(q), log = TRUE)
    K <- drop(R %*% Fv) / q
    m <- am + K * (y[t + 1] - f); C <- R - tcrossprod(K) * q
  }
  ll
}

# Kalman filter and RTS smoother of the same Gaussian model with a state
# noise covariance Wm (nP x nP; a 1 x 1 matrix puts W on psi alone) and
# theta_0 ~ N(0, I): smoothed mean and variance of psi at every time.
kalman_smooth <- function(y, phi, Wm, rho, a, nP) {
  n <- length(y); nT <- n - 1; nL <- length(phi)
  G <- matrix(0, nP, nP); G[1, 1] <- 1
  if (nP > 1) G[cbind(2:nP, 1:(nP - 1))] <- 1
  W <- matrix(0, nP, nP); W[seq_len(nrow(Wm)), seq_len(ncol(Wm))] <- Wm
  m <- matrix(0, nP, n); C <- array(0, c(nP, nP, n)); C[, , 1] <- diag(nP)
  A <- m; R <- C
  for (t in 1:nT) {
    A[, t + 1] <- G %*% m[, t]; R[, , t + 1] <- G %*% C[, , t] %*% t(G) + W
    Fv <- numeric(nP)
    for (l in 1:min(t, nL)) Fv[l] <- phi[l] * y[t - l + 1]
    q <- drop(t(Fv) %*% R[, , t + 1] %*% Fv) + rho
    K <- drop(R[, , t + 1] %*% Fv) / q
    m[, t + 1] <- A[, t + 1] + K * (y[t + 1] - a - sum(Fv * A[, t + 1]))
    C[, , t + 1] <- R[, , t + 1] - tcrossprod(K) * q
  }
  s <- m; S <- C
  for (i in (nT - 1):0) {
    B <- C[, , i + 1] %*% t(G) %*% solve(R[, , i + 2])
    s[, i + 1] <- m[, i + 1] + B %*% (s[, i + 2] - A[, i + 2])
    S[, , i + 1] <- C[, , i + 1] + B %*% (S[, , i + 2] - R[, , i + 2]) %*% t(B)
  }
  list(mean = s[1, ], sd = sqrt(S[1, 1, ]), fmean = m[1, ], fsd = sqrt(C[1, 1, ]))
}

# Quantiles of each row by definition 5, as the engines summarise draws.
q5 <- function(P, probs = c(0.025, 0.5, 0.975))
  t(apply(P, 1, quantile, probs = probs, type = 5, names = FALSE))
