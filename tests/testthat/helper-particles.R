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

