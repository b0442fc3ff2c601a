# The particle kernels' per-step form of the count densities, and the sampled
# smoothing path of the auxiliary filter the hybrid engine uses.

test_that("the per-step form of the count densities equals R's densities", {
  y <- c(0, 1, 3, 7, 25, 150, 210)
  mu <- c(1e-300, 1e-8, 0.3, 2, 17.5, 240, 1e6)
  for (cs in list(list(obs = "nbinom", rho = 30), list(obs = "nbinom", rho = 0.7),
                  list(obs = "nbinom", rho = 1e7), list(obs = "poisson", rho = 30))) {
    for (yy in y) {
      got <- probe("smc_step_loglik")(yy, cs$obs, cs$rho, mu)
      ref <- if (cs$obs == "poisson") dpois(yy, pmax(mu, 2.220446e-16), log = TRUE) else
        dnbinom(yy, size = cs$rho, mu = pmax(mu, 2.220446e-16), log = TRUE)
      expect_equal(as.vector(got), ref, tolerance = 1e-12, info = paste(cs$obs, cs$rho, yy))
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
  # exact posterior of (psi_0, ..., psi_nT): psi_0 ~ N(0, 1), then the walk
  C <- matrix(0, nT, nT + 1)
  for (t in 1:nT) for (l in 1:min(t, length(phi))) C[t, t - l + 2] <- phi[l] * y[t - l + 1]
  K <- 1 + W * outer(0:nT, 0:nT, pmin)
  S <- solve(solve(K) + crossprod(C) / rho)
  mpost <- as.vector(S %*% crossprod(C, y[-1] - a) / rho)
  D <- matrix(0, nT, nT + 1); D[cbind(1:nT, 1:nT)] <- -1; D[cbind(1:nT, 2:(nT + 1))] <- 1
  ESS <- sum((D %*% mpost)^2) + sum(diag(D %*% S %*% t(D)))

  R <- 150
  runs <- lapply(seq_len(R), function(i) probe("smc_aux_path")(s, y, 500, i %% 2 == 0))
  P <- sapply(runs, function(r) r$path[1, ])
  # a real path of the shift system: lag l at t is psi at t - l
  p1 <- runs[[1]]$path
  expect_equal(p1[2, -1], p1[1, -(nT + 1)])
  # first two moments of the smoothing distribution
  z <- (rowMeans(P) - mpost) / sqrt(diag(S) / R)
  expect_lt(max(abs(z)), 4.5)
  ss <- colSums(apply(P, 2, diff)^2)
  expect_lt(abs(mean(ss) - ESS), 4 * sd(ss) / sqrt(R) + 0.1 * ESS)
  # the genealogy average is much smoother than any path: its roughness is
  # what made a state variance fitted to it collapse
  ssm <- mean(vapply(runs, function(r) sum(diff(r$state_mean[1, ])^2), 0))
  expect_lt(ssm, 0.5 * ESS)
})
