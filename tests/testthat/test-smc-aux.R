# The auxiliary particle filter as the hybrid engine uses it: the per-step
# form of the count densities and the sampled smoothing path.

test_that("a deterministic state gives the exact log-likelihood for every count density", {
  # With W = 0 every particle keeps psi = 0, so each step's evidence is the
  # observation density at mu_t = log(2) sum_l phi_l y_{t-1-l} (softplus(0)).
  base <- vrox_default_model()
  base$season <- NULL
  base$zero$inflated <- FALSE
  base$param$err$var <- matrix(0)
  y <- c(0, 3, 0, 7, 12, 9, 0, 25, 40, 31, 18, 0, 2, 150, 210, 180, 95, 60, 1, 0, 4)
  cases <- list(list(obs = "nbinom", rho = 30), list(obs = "nbinom", rho = 0.7),
                list(obs = "nbinom", rho = 1e7), list(obs = "poisson", rho = 30))
  for (cs in cases) {
    m <- base
    m$model$obs_dist <- cs$obs
    m$param$obs <- c(0, cs$rho)
    phi <- probe("probe_model")(m)$Fphi
    mu <- vapply(2:length(y), function(t) {
      l <- seq_len(min(length(phi), t - 1))
      log(2) * sum(phi[l] * y[t - l])
    }, 0)
    mu <- pmax(mu, 2.220446e-16)
    dens <- if (cs$obs == "poisson") dpois(y[-1], mu, log = TRUE) else
      dnbinom(y[-1], size = cs$rho, mu = mu, log = TRUE)
    for (fast in c(TRUE, FALSE)) {
      f <- probe("smc_aux")(m, y, 20, TRUE, FALSE, FALSE, 0.95, fast)
      expect_equal(f$L, sum(dens), tolerance = 1e-12, info = paste(cs$obs, cs$rho, fast))
    }
  }
})

test_that("the sampled path follows the exact smoothing distribution of a linear Gaussian model", {
  # y_t = a + sum_l phi_l y_{t-1-l} psi_{t-l} + N(0, rho), psi a random walk
  # from psi_0 = 0: psi | y is Gaussian with precision K^-1 + C'C / rho.
  W <- 0.01; rho <- 4; a <- 20
  s <- list(model = list(obs_dist = "gaussian", link_func = "identity", gain_func = "identity",
                         lag_dist = "lognorm", sys_eq = "shift", err_dist = "gaussian"),
            param = list(obs = c(0, rho), lag = c(1.4, 0.3),
                         err = list(name = "gaussian", var = matrix(W), full_rank = FALSE)),
            season = list(period = 1, in_state = FALSE, init = a), zero = list(inflated = FALSE))
  phi <- probe("probe_model")(s)$Fphi
  set.seed(5)
  nT <- 30
  psi <- c(0, cumsum(rnorm(nT, 0, sqrt(W))))
  y <- numeric(nT + 1); y[1] <- 20
  for (t in 1:nT) {
    l <- 1:min(t, length(phi))
    y[t + 1] <- a + sum(phi[l] * y[t - l + 1] * psi[t - l + 2]) + rnorm(1, 0, sqrt(rho))
  }
  C <- matrix(0, nT, nT)
  for (t in 1:nT) for (l in 1:min(t, length(phi))) C[t, t - l + 1] <- phi[l] * y[t - l + 1]
  K <- W * outer(1:nT, 1:nT, pmin)
  S <- solve(solve(K) + crossprod(C) / rho)
  mpost <- as.vector(S %*% crossprod(C, y[-1] - a) / rho)
  D <- diag(nT); D[cbind(2:nT, 1:(nT - 1))] <- -1
  ESS <- sum((D %*% mpost)^2) + sum(diag(D %*% S %*% t(D)))

  R <- 150
  runs <- lapply(seq_len(R), function(i) probe("smc_aux_path")(s, y, 500, TRUE, FALSE, i %% 2 == 0))
  P <- sapply(runs, function(r) r$path[1, -1])
  # a real path of the shift system: lag l at t is psi at t - l
  p1 <- runs[[1]]$path
  expect_equal(p1[2, -1], p1[1, -(nT + 1)])
  expect_equal(p1[1, 1], 0)
  # first two moments of the smoothing distribution
  z <- (rowMeans(P) - mpost) / sqrt(diag(S) / R)
  expect_lt(max(abs(z)), 4.5)
  ss <- colSums(apply(P, 2, function(p) diff(c(0, p)))^2)
  expect_lt(abs(mean(ss) - ESS), 4 * sd(ss) / sqrt(R) + 0.1 * ESS)
  # the genealogy average is much smoother than any path: its roughness is
  # what made a state variance fitted to it collapse
  ssm <- mean(vapply(runs, function(r) sum(diff(c(0, r$state_mean[1, -1]))^2), 0))
  expect_lt(ssm, 0.5 * ESS)
})
