# The disturbance sampler ("mcmc"): each update against an exact posterior
# (quadrature, enumeration, a Gaussian closed form, a conjugate prior), the
# block update's mixing against the single-site sweep, the engine's settings,
# keeping, tuning and output, its refusals, its convergence on a series
# simulated from the default model, and its draws at the front door.

# A model with a short lag and no random seasonal draw.
mc_model <- function(obs = "poisson", link = "identity", gain = "exponential", lag = c(0, 0.05), W = 1,
                     rho = 3, season = NULL, zero = NULL) {
  m <- list(model = list(obs_dist = obs, link_func = link, gain_func = gain, lag_dist = "lognorm", sys_eq = "shift"),
            param = list(obs = c(0, rho), lag = lag, err = list(var = matrix(W))))
  if (!is.null(season)) m$season <- list(period = length(season), init = season)
  if (!is.null(zero)) m$zero <- zero
  m
}

# Default model with its seasonal intercept fixed (no random draw).
default_fixed <- function() {
  m <- vrox_default_model()
  m$season <- list(period = 1, init = 2)
  m$zero$inflated <- FALSE
  m
}

# --- the updates against exact posteriors ------------------------------------

test_that("the disturbance update targets the exact posterior: Hastings factor for the state-dependent scale", {
  upd <- probe("mcmc_update_wt")
  # one time step: psi_1 = w_0 + w_1 with w_0 = psi_0 ~ N(0, 9), w_1 ~ N(0, 1),
  # so psi_1 ~ N(0, 10), and y_1 ~ Poisson(phi_1 y_0 exp(psi_1)); the
  # proposal scale depends on the path (about exp(-psi_1 / 2)), so without
  # the Hastings factor the chain's law of psi_1 is off
  m <- mc_model()
  y <- c(2, 3)
  cst <- pnorm(0) * 2
  grid <- seq(-6, 6, length.out = 24001)
  dens <- dnorm(grid, 0, sqrt(10)) * dpois(3, cst * exp(grid)); dens <- dens / sum(dens)
  mu <- sum(grid * dens); sdv <- sqrt(sum((grid - mu)^2 * dens))
  q <- grid[findInterval(c(0.1, 0.9), cumsum(dens)) + 1]
  for (mh in c(1, 2.5)) {
    set.seed(17)
    r <- upd(m, y, c(0, 0.1), mh, 100000)
    w <- colSums(r$wt)[-(1:500)]
    expect_lt(abs(mean(w) - mu), 0.03)
    expect_equal(sd(w), sdv, tolerance = 0.05)
    expect_equal(unname(quantile(w, c(0.1, 0.9))), q, tolerance = 0.05)
  }
})

test_that("a sweep over many sites reproduces the Gaussian posterior of a linear model", {
  # Gaussian observations, identity link and gain: psi_0 .. psi_nT | y is
  # Gaussian with precision D'D / W + e_0 e_0' / C0 + A'A / rho (psi_0 ~
  # N(0, C0 = 9), D the (nT x nT+1) difference operator, A with no column
  # for psi_0, which enters no mean).
  nT <- 10; W <- 0.01; rho <- 25; a <- 5
  gm <- mc_model(obs = "gaussian", gain = "identity", lag = c(0.5, 0.3), W = W, rho = rho, season = a)
  phi <- as.vector(dlognorm0(5, 0.5, 0.3))
  set.seed(5)
  psi <- c(0, cumsum(rnorm(nT, 0.05, sqrt(W))))
  y <- numeric(nT + 1); y[1] <- 10
  for (t in 1:nT) { l <- 1:min(t, 5); y[t + 1] <- a + sum(phi[l] * y[t - l + 1] * psi[t - l + 2]) + rnorm(1, 0, 5) }
  A <- matrix(0, nT, nT + 1)
  for (t in 1:nT) for (l in 1:min(t, 5)) A[t, t - l + 2] <- phi[l] * y[t - l + 1]
  D <- cbind(0, diag(nT)); D[cbind(1:nT, 1:nT)] <- -1
  S <- solve(crossprod(D) / W + diag(c(1 / 9, rep(0, nT))) + crossprod(A) / rho)
  mu <- drop(S %*% crossprod(A, y[-1] - a)) / rho
  # the single-site disturbance sweep, and the block update with windows
  # that have neighbours on both sides (3 days) or the tuned length
  updates <- list(disturbance = list(nthin = 2), block_3 = list(state_update = "block", block_size = 3),
                  block_tuned = list(state_update = "block"))
  for (nm in names(updates)) {
    set.seed(7)
    f <- vrox_infer(gm, y, "mcmc", c(list(nburnin = 1000, nsample = 4000), updates[[nm]]), NULL, FALSE)$fit
    draws <- f$psi_stored
    ess <- apply(draws, 1, ess_cpp)
    expect_true(all(abs(rowMeans(draws) - mu) / sqrt(diag(S) / ess) < 4.5), info = nm)
    expect_equal(apply(draws, 1, sd), sqrt(diag(S)), tolerance = 0.1, info = nm)
  }
})

test_that("the block update targets the exact posterior of a skewed path (quadrature in three dimensions)", {
  # Poisson counts under the softplus gain, W = 0.5: psi_1 .. psi_3 | y on
  # a grid (psi_0 integrated out: psi_1 ~ N(0, 9 + W)). The zero count makes
  # the conditionals skewed, so a Gaussian proposal is not exact and only
  # the Metropolis-Hastings correction makes the draws right; y_2 = 0 also
  # leaves psi_3 informed by its prior alone. Window lengths 1 (a window
  # with neighbours on both sides), 2 (the cut moves) and 3 (the whole path).
  W <- 0.5
  m <- mc_model(obs = "poisson", gain = "softplus", W = W)
  y <- c(3, 4, 0, 6)
  phi <- as.vector(dlognorm0(2, 0, 0.05))
  sp <- function(x) log1p(exp(x))
  g <- seq(-8, 7, length.out = 101)
  G <- unname(as.matrix(expand.grid(g, g, g)))
  lam1 <- phi[1] * y[1] * sp(G[, 1])
  lam2 <- phi[1] * y[2] * sp(G[, 2]) + phi[2] * y[1] * sp(G[, 1])
  lam3 <- phi[1] * y[3] * sp(G[, 3]) + phi[2] * y[2] * sp(G[, 2])
  lp <- dnorm(G[, 1], 0, sqrt(9 + W), log = TRUE) + dnorm(G[, 2], G[, 1], sqrt(W), log = TRUE) +
    dnorm(G[, 3], G[, 2], sqrt(W), log = TRUE) +
    dpois(y[2], lam1, log = TRUE) + dpois(y[3], lam2, log = TRUE) + dpois(y[4], lam3, log = TRUE)
  p <- exp(lp - max(lp)); p <- p / sum(p)
  mu <- colSums(G * p)
  sdv <- sqrt(colSums((G - rep(mu, each = nrow(G)))^2 * p))
  # the law of psi_1 at two points between grid nodes, near its 10% and 90% quantiles
  F1 <- cumsum(tapply(p, G[, 1], sum))
  at <- sapply(c(0.1, 0.9), function(u) which.min(abs(F1 - u)))
  cut1 <- (g[at] + g[at + 1]) / 2
  # psi_0 | psi_1 ~ N(k psi_1, 1 / (1/9 + 1/W)) with k = (1/W) / (1/9 + 1/W)
  k <- (1 / W) / (1 / 9 + 1 / W)
  mu0 <- k * mu[1]; sd0 <- sqrt(k^2 * sdv[1]^2 + 1 / (1 / 9 + 1 / W))
  for (bs in 1:3) {
    set.seed(3)
    f <- vrox_infer(m, y, "mcmc", list(nburnin = 500, nsample = 20000, state_update = "block", block_size = bs),
                    NULL, FALSE)$fit
    expect_equal(f$block_size, bs)
    expect_true(f$block_accept > 0.5 && f$block_accept < 1, info = bs)
    d <- f$psi_stored
    ess <- apply(d, 1, ess_cpp)
    expect_true(all(abs(rowMeans(d) - c(mu0, mu)) / (c(sd0, sdv) / sqrt(ess)) < 4.5), info = bs)
    expect_equal(apply(d, 1, sd), c(sd0, sdv), tolerance = 0.05, info = bs)
    expect_lt(max(abs(sapply(cut1, function(c) mean(d[2, ] < c)) - F1[at])), 0.015)
  }
})

test_that("the block update mixes where the disturbance sweep does not: effective draws per second", {
  # counts in the hundreds pin the path: a move of one disturbance shifts
  # every later day, so the single-site sweep crawls (about 15 effective
  # draws of 600 on its worst day) while the block update draws nearly
  # independent paths
  m <- default_fixed(); m$season$init <- 0
  m$param$err$var <- matrix(0.003); m$param$obs <- c(0, 50); m$param$err$w0 <- log(exp(1) - 1)
  set.seed(1)
  y <- as.vector(vrox_simulate(m, 150, 200)$y)
  run <- function(upd) {
    set.seed(2)
    tm <- system.time(f <- vrox_infer(m, y, "mcmc", list(nburnin = 200, nsample = 600, state_update = upd),
                                      NULL, FALSE)$fit)[["elapsed"]]
    ess <- apply(log1p(exp(f$psi_stored[-1, ])), 1, ess_cpp)
    c(ess = min(ess), per_sec = min(ess) / max(tm, 0.01))
  }
  old <- run("disturbance"); new <- run("block")
  expect_gt(new[["ess"]], 100)
  expect_gt(new[["per_sec"]], 5 * old[["per_sec"]])
})

test_that("the proposal scale refreshed incrementally equals the full construction of the approximation", {
  psd <- probe("mcmc_proposal_sd")
  set.seed(8)
  nT <- 25
  y <- c(4, rpois(nT, 6)); y[c(5, 9)] <- 0
  wt <- c(0, rnorm(nT, 0.02, 0.1))
  cases <- list(
    default = default_fixed(),
    poisson_exp = mc_model(obs = "poisson", link = "exponential", gain = "softplus", lag = c(1, 0.4)),
    nbinom_season = mc_model(obs = "nbinom", link = "identity", gain = "softplus", lag = c(1.2, 0.3), rho = 10,
                             season = c(1, 2, 3)),
    # a negative first intercept is floored at 1e-8 in the approximation
    exponential_gain = mc_model(obs = "poisson", gain = "exponential", lag = c(0.8, 0.3))
  )
  for (nm in names(cases)) {
    r <- psd(cases[[nm]], y, if (nm == "exponential_gain") c(0, 1.5, wt[-(1:2)]) else wt)
    expect_equal(r$fast, r$full, tolerance = 1e-10, info = nm)
  }
})

test_that("mh_sd = 0 accepts every step; the acceptance counts are per site and per iteration", {
  m <- default_fixed()
  set.seed(3)
  y <- rpois(30, 10)
  f <- vrox_infer(m, y, "mcmc", list(nburnin = 3, nsample = 4, mh_sd = 0), NULL, TRUE)$fit
  expect_equal(as.vector(f$wt_accept), rep(1, 31))   # site 0 is the level psi_0
  expect_equal(dim(f$wt_accept), c(31, 1))
  # the path never moves from its start
  expect_true(all(f$psi_stored == f$psi_stored[, 1]))
})

test_that("the zero indicators are drawn from their exact conditional distribution", {
  zt <- probe("mcmc_update_zt")
  zero <- list(inflated = TRUE, intercept = 0.5, coef = 1)
  m <- mc_model(obs = "poisson", gain = "softplus", lag = c(0, 0.05), season = 1.5, zero = zero)
  y <- c(0, 2, 0, 0, 3, 0, 0)
  wt <- c(0, 0.2, -0.1, 0.3, 0, 0.1, -0.2)
  n <- length(y)
  # the mean series: 1.5 + phi_1 y_{t-1} h_t + phi_2 y_{t-2} h_{t-1}
  phi <- as.vector(dlognorm0(2, 0, 0.05)); h <- log1p(exp(cumsum(wt)))
  lam <- sapply(1:(n - 1), function(t) 1.5 + sum(sapply(1:min(t, 2), function(l) phi[l] * y[t - l + 1] * h[t - l + 2])))
  p01 <- plogis(0.5); p11 <- plogis(1.5)
  # enumerate z_0 .. z_6 (z_0 ~ Bernoulli(p01), as the filter starts)
  cfg <- as.matrix(expand.grid(rep(list(0:1), n)))
  w <- apply(cfg, 1, function(z) {
    p <- if (z[1] == 1) p01 else 1 - p01
    for (t in 2:n) {
      pt <- if (z[t - 1] == 1) p11 else p01
      p <- p * (if (z[t] == 1) pt * dpois(y[t], lam[t - 1]) else (1 - pt) * (y[t] == 0))
    }
    p
  })
  w <- w / sum(w)
  exact <- colSums(cfg[, -1] * w)
  set.seed(4)
  d <- zt(m, y, wt, c(0, rep(1, n - 1)), 20000)
  expect_equal(unname(rowMeans(d)[-1]), unname(exact), tolerance = 0.02)
  expect_true(all(d[1, ] == 0))            # z_0 is not drawn
  expect_true(all(d[y > 0, ] == 1))        # a positive count is never a structural zero
  # all counts positive: no draw but the last, which is 1
  set.seed(1)
  d2 <- zt(m, c(1, 2, 3, 4), c(0, 0, 0, 0), c(0, 1, 1, 1), 1)
  expect_true(all(d2[-1, ] == 1))
  u <- runif(1); set.seed(1)
  expect_equal(u, runif(2)[2])
})

test_that("the Polya-Gamma Gibbs draw of psi targets the exact posterior of the nbinomp model", {
  chain <- probe("mcmc_pg_chain")
  # two time steps, logistic link, identity gain: a 2-d posterior on a grid
  rho <- 3; W <- 0.5
  m <- mc_model(obs = "nbinomp", link = "logistic", gain = "identity", W = W, rho = rho)
  y <- c(2, 4, 1)
  phi <- as.vector(dlognorm0(2, 0, 0.05))
  g <- seq(-5, 5, length.out = 401)
  G <- expand.grid(p1 = g, p2 = g)
  eta1 <- phi[1] * y[1] * G$p1
  eta2 <- phi[1] * y[2] * G$p2 + phi[2] * y[1] * G$p1
  # psi_0 ~ N(0, 9) integrated out: psi_1 ~ N(0, 9 + W)
  lp <- dnorm(G$p1, 0, sqrt(9 + W), log = TRUE) + dnorm(G$p2, G$p1, sqrt(W), log = TRUE) +
    dnbinom(y[2], rho, 1 - plogis(eta1), log = TRUE) + dnbinom(y[3], rho, 1 - plogis(eta2), log = TRUE)
  p <- exp(lp - max(lp)); p <- p / sum(p)
  mu <- c(sum(G$p1 * p), sum(G$p2 * p))
  sdv <- sqrt(c(sum((G$p1 - mu[1])^2 * p), sum((G$p2 - mu[2])^2 * p)))
  # psi_0 | psi_1 is Gaussian with precision 1/9 + 1/W and mean psi_1 / W / that
  k0 <- (1 / W) / (1 / 9 + 1 / W)
  mu0 <- k0 * mu[1]; sd0 <- sqrt(k0^2 * sdv[1]^2 + 1 / (1 / 9 + 1 / W))
  set.seed(12)
  d <- chain(m, y, c(0, 0, 0), 20000)
  expect_lt(max(abs(rowMeans(d) - c(mu0, mu)) / c(sd0, sdv)), 0.05)
  expect_equal(apply(d, 1, sd), c(sd0, sdv), tolerance = 0.05)
  # the update needs the identity gain and the logistic link
  for (bad in list(mc_model(obs = "nbinomp", link = "logistic", gain = "softplus"),
                   mc_model(obs = "nbinomp", link = "identity", gain = "identity")))
    expect_error(chain(bad, y, c(0, 0, 0), 1), "needs the identity gain and the logistic link")
})

test_that("the Hamiltonian step samples a conjugate posterior and restores the model on rejection", {
  step <- probe("mcmc_hmc_step"); hchain <- probe("mcmc_hmc_chain")
  gm <- mc_model(obs = "gaussian", gain = "identity", lag = c(0.5, 0.3), W = 0.01, rho = 4, season = 5)
  set.seed(1)
  nT <- 30
  y <- c(10, rnorm(nT, 10, 2)); wt <- c(0, rnorm(nT, 0, 0.05))
  # rho | psi, y ~ inverse gamma(a + nT/2, b + SS/2)
  phi <- as.vector(dlognorm0(5, 0.5, 0.3)); psi <- cumsum(wt)
  lam <- sapply(1:nT, function(t) { l <- 1:min(t, 5); 5 + sum(phi[l] * y[t - l + 1] * psi[t - l + 2]) })
  pa <- 2 + nT / 2; pb <- 3 + sum((y[-1] - lam)^2) / 2
  s <- list(rho = list(infer = TRUE, prior_name = "invgamma", prior_param = c(2, 3)))
  set.seed(2)
  r <- hchain(gm, s, y, wt, 0.3, 5, 20000)
  expect_lt(abs(mean(r[, 2]) - pb / (pa - 1)) / sqrt(pb^2 / ((pa - 1)^2 * (pa - 2)) / ess_cpp(r[, 2])), 4.5)
  expect_equal(var(r[, 2]), pb^2 / ((pa - 1)^2 * (pa - 2)), tolerance = 0.2)

  # a divergent trajectory is rejected and everything is restored, including
  # the lag record that update_params rewrote
  m <- default_fixed()
  y2 <- c(5, rpois(30, 8)); wt2 <- c(0, rnorm(30, 0, 0.1))
  s2 <- list(W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01)),
             par1 = list(infer = TRUE, prior_name = "gaussian", prior_param = c(1.4, 1)),
             par2 = list(infer = TRUE, prior_name = "invgamma", prior_param = c(2, 1)))
  r0 <- step(m, s2, y2, wt2, 0.01, 0, c(1, 1, 1))
  big <- step(m, s2, y2, wt2, 40, 3, c(1, 1, 1))
  expect_equal(big$a, 0)
  for (k in c("W", "par1", "par2", "nL", "Fphi", "nP"))
    expect_identical(big[[k]], r0[[k]], info = k)
  expect_identical(big$psi, big$psi0); expect_identical(big$wt, big$wt0)
  # leap = 0: nothing moves, whatever the acceptance
  expect_equal(c(r0$W, r0$par1, r0$par2), c(0.01, 1.4, 0.3))
  expect_equal(r0$psi, r0$psi0, tolerance = 1e-12)
  # an energy change of exactly 0 is accepted without a uniform draw:
  # zzcoef of a model without zero inflation does not enter the density
  set.seed(9)
  z0 <- step(m, list(zzcoef = TRUE), y2, wt2, 0.1, 4, 1)
  expect_equal(z0$a, 1); expect_equal(z0$energy_diff, 0)
  set.seed(9); rnorm(1)
  expect_equal(z0$next_unif, runif(1))
})

test_that("the mass diagonal is the clamped inverse variance after ten draws", {
  md <- probe("mcmc_mass_diag")
  x1 <- rep(c(-1, 1), 5) * sqrt(0.0009); x2 <- rep(c(-1, 1), 5) * sqrt(45); x3 <- seq(0, 1, length.out = 10)
  expect_equal(as.vector(md(rbind(x1, x2, x3))), c(100, 0.1, 1 / var(x3)))
  expect_equal(as.vector(md(rbind(x1, x2, x3)[, 1:9])), c(1, 1, 1))
})

# --- the engine ----------------------------------------------------------------

test_that("default settings and the settings the constructor reads", {
  d <- vrox_default_algo_settings("MCMC")
  expect_equal(names(d), c("W", "seas", "rho", "par1", "par2", "zintercept", "zzcoef", "epsilon", "leap", "max_lag",
                           "mh_sd", "nburnin", "nthin", "nsample", "hmc_dual_averaging", "hmc_step_size_init",
                           "hmc_T_target", "hmc_target_accept"))
  expect_equal(d[8:18], list(epsilon = 0.01, leap = 10L, max_lag = 50L, mh_sd = 1, nburnin = 100L, nthin = 1L,
                             nsample = 100L, hmc_dual_averaging = TRUE, hmc_step_size_init = 0.01,
                             hmc_T_target = 2, hmc_target_accept = 0.75))
  m <- default_fixed()
  set.seed(1)
  y <- rpois(25, 10)
  Winf <- list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01))
  run <- function(s) vrox_infer(m, y, "mcmc", modifyList(list(nburnin = 4, nsample = 3, W = Winf), s), NULL, TRUE)$fit
  # leap from "leap", else "Leap", else "L", else the default; dual averaging off keeps them
  off <- list(hmc_dual_averaging = FALSE)
  expect_equal(run(c(off, list(L = 20)))$hmc$n_leapfrog, 20)
  expect_equal(run(c(off, list(Leap = 7, L = 20)))$hmc$n_leapfrog, 7)
  expect_equal(run(c(off, list(leap = 3, Leap = 7)))$hmc$n_leapfrog, 3)
  f <- run(off)
  expect_equal(f$hmc$n_leapfrog, d$leap)
  expect_equal(f$hmc$leapfrog_step_size, 0.01)
  expect_equal(names(f$hmc$diagnostics), c("energy_diff", "grad_norm"))
  # "epsilon" as a vector: its first element is the step size
  expect_equal(run(c(off, list(epsilon = c(0.05, 0.2))))$hmc$leapfrog_step_size, 0.05)
  # nburnin = 0 with dual averaging: no adaptation, the step fixed at once
  f0 <- run(list(nburnin = 0, hmc_step_size_init = 0.04))
  expect_equal(f0$hmc$leapfrog_step_size, 0.04)
  expect_equal(f0$hmc$n_leapfrog, 50)
  expect_equal(as.vector(f0$hmc$diagnostics$leapfrog_step_size), 0.04)
  expect_equal(run(list(nburnin = 0))$hmc$n_leapfrog, 128)   # round(2 / 0.01) clamped
  expect_equal(run(list(nburnin = 0, hmc_step_size_init = 0.9))$hmc$n_leapfrog, 3)
})

test_that("keeping and thinning: N = nburnin + nthin * nsample + 1, the last iteration takes the last column", {
  m <- default_fixed()
  set.seed(2)
  y <- rpois(20, 10)
  run <- function(s) { set.seed(5); vrox_infer(m, y, "mcmc", s, NULL, TRUE)$fit }
  a <- run(list(nburnin = 0, nthin = 2, nsample = 3))      # N = 7
  b <- run(list(nburnin = 0, nthin = 1, nsample = 7))      # N = 8, the same first 7 iterations
  expect_equal(a$psi_stored, b$psi_stored[, c(1, 3, 6)])
  # acceptance rates are per iteration, burn-in included
  expect_true(all(a$wt_accept * 7 == round(a$wt_accept * 7)))
  # progress lines
  out <- capture.output(invisible(vrox_infer(m, y, "mcmc", list(nburnin = 1, nsample = 2, verbose = TRUE), NULL, TRUE)))
  expect_equal(paste(out, collapse = "\n"), "\rProgress: 0/3\rProgress: 1/3\rProgress: 2/3\rProgress: 3/3")
})

test_that("the result list: entries with and without the static parameters and zero inflation", {
  set.seed(3)
  y <- rpois(25, 10); y[c(4, 9)] <- 0
  m <- default_fixed()
  f <- vrox_infer(m, y, "mcmc", list(nburnin = 5, nsample = 4), NULL, TRUE)$fit
  expect_equal(names(f), c("psi_stored", "psi", "wt_accept", "posterior"))
  expect_equal(dim(f$psi_stored), c(26, 4)); expect_equal(dim(f$psi), c(26, 3))
  expect_equal(f$psi[, 2], apply(f$psi_stored, 1, median))
  mz <- m; mz$zero$inflated <- TRUE
  s <- list(nburnin = 5, nsample = 4, W = list(infer = TRUE), zzcoef = TRUE,
            seas = list(infer = TRUE, prior_name = "gaussian", prior_param = c(2, 1)))
  fz <- vrox_infer(mz, y, "mcmc", s, NULL, TRUE)$fit
  expect_equal(names(fz), c("psi_stored", "psi", "wt_accept", "z_stored", "infer_W", "W", "infer_seas", "seas",
                            "infer_rho", "rho", "infer_par1", "par1", "infer_par2", "par2", "infer_zintercept",
                            "infer_zzcoef", "zzcoef", "hmc_accept", "hmc", "posterior"))
  expect_equal(dim(fz$z_stored), c(26, 1))
  expect_true(all(fz$z_stored[c(FALSE, y > 0)] == 1) && all(fz$z_stored >= 0 & fz$z_stored <= 1))
  expect_equal(dim(fz$seas), c(1, 4)); expect_equal(dim(fz$W), c(4, 1))
  expect_true(fz$infer_W && fz$infer_seas && !fz$infer_rho && fz$infer_zzcoef && !fz$infer_zintercept)
  expect_equal(fz$rho[, 1], rep(30, 4))
  expect_equal(names(fz$hmc), c("acceptance_rate", "leapfrog_step_size", "n_leapfrog", "mass_diag", "diagnostics"))
  expect_equal(names(fz$hmc$diagnostics), c("energy_diff", "grad_norm", "leapfrog_step_size", "nleapfrog"))
  expect_equal(length(fz$hmc$diagnostics$energy_diff), 5 + 4 + 1)
  expect_equal(length(fz$hmc$diagnostics$nleapfrog), 6)
  expect_equal(dim(fz$hmc$mass_diag), c(3, 1))
  expect_equal(fz$hmc_accept, fz$hmc$acceptance_rate)
  # the block update adds its window length and acceptance rate at the end;
  # "wt_accept" is then the share of iterations in which psi_t moved, and
  # psi_0, drawn exactly, moves in every one
  fb <- vrox_infer(mz, y, "mcmc", c(s, list(state_update = "Block")), NULL, TRUE)$fit
  expect_equal(names(fb), c(names(fz)[names(fz) != "posterior"], "block_size", "block_accept", "posterior"))
  expect_true(fb$block_size >= 1 && fb$block_size <= 25 && fb$block_accept >= 0 && fb$block_accept <= 1)
  expect_equal(fb$wt_accept[1], 1)
  expect_true(all(fb$wt_accept >= 0 & fb$wt_accept <= 1))
})

test_that("the nbinomp model runs the Polya-Gamma update: no disturbance proposals", {
  m <- mc_model(obs = "nbinomp", link = "logistic", gain = "identity", lag = c(1, 0.3), W = 0.01, rho = 5)
  set.seed(4)
  y <- rpois(30, 6)
  f <- vrox_infer(m, y, "mcmc", list(nburnin = 10, nsample = 10, W = list(infer = TRUE)), NULL, TRUE)$fit
  expect_equal(as.vector(f$wt_accept), rep(0, 31))
  # psi_0 is drawn, not held at 0
  expect_true(all(is.finite(f$psi_stored)) && length(unique(f$psi_stored[1, ])) == 10)
  expect_true(all(f$W > 0))
})

test_that("without seasonality (no season list, or period 0) the sampler runs", {
  set.seed(6)
  y <- rpois(30, 8)
  for (m in list(local({ m <- default_fixed(); m$season <- NULL; m }),
                 local({ m <- default_fixed(); m$season <- list(period = 0); m }))) {
    f <- vrox_infer(m, y, "mcmc", list(nburnin = 5, nsample = 5, seas = list(infer = TRUE)), NULL, TRUE)$fit
    expect_true(all(is.finite(f$psi)))
    expect_null(f$seas)   # nothing to infer: no Hamiltonian step
  }
})

test_that("malformed input ends in clear errors", {
  m <- default_fixed()
  set.seed(7)
  y <- rpois(30, 8)
  inf <- function(s, model = m, yy = y) vrox_infer(model, yy, "mcmc", s, NULL, TRUE)
  cases <- list(
    list(quote(inf(list(nsample = 0))), "\"nsample\" must be at least 1."),
    list(quote(inf(list(nthin = 0))), "\"nthin\" must be at least 1."),
    list(quote(inf(list(mh_sd = -1))), "\"mh_sd\" must be a finite, non-negative number."),
    list(quote(inf(list(nburnin = NA))), "\"nburnin\" must be a finite, non-negative whole number."),
    list(quote(inf(list(hmc_target_accept = 1))), "\"hmc_target_accept\" must lie in (0, 1)."),
    list(quote(inf(list(epsilon = numeric(0)))), "\"epsilon\" must start with a finite, positive step size."),
    list(quote(inf(list(state_update = "gibbs"))), "\"state_update\" must be \"disturbance\" or \"block\"."),
    list(quote(inf(list(state_update = c("block", "block")))), "\"state_update\" must be \"disturbance\" or \"block\"."),
    list(quote(inf(list(state_update = NA_character_))), "\"state_update\" must be \"disturbance\" or \"block\"."),
    list(quote(inf(list(state_update = "block", block_size = -2))),
         "\"block_size\" must be a finite, non-negative whole number."),
    list(quote(inf(list(W = TRUE))), "\"W\" must be a list"),
    list(quote(inf(list(W = list(infer = TRUE, prior_name = "lognorm")))),
         "MCMC::Disturbance: W cannot be inferred under a \"lognorm\" prior"),
    list(quote(inf(list(rho = list(infer = TRUE, prior_name = "halfcauchy")))),
         "Dist::dlogprior_dpar: undefined for halfcauchy prior."),
    list(quote(inf(list(), yy = c(y[1:20], NaN))), "'y' must not contain NA, NaN or infinite values."),
    list(quote(inf(list(), model = local({ m0 <- m; m0$param$err$var <- matrix(0); m0 }))),
         "the state variance W (param$err$var) must be positive and finite."),
    list(quote(inf(list(), model = local({ m0 <- m; m0$model$gain_func <- "ramp"; m0 }))),
         "Ramp function is non-differentiable.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  # a NaN among the kept paths stops the summary with the quantile error
  expect_error(probe("mcmc_output_with_nan")(m), "quantile(): detected NaN", fixed = TRUE)
})

test_that("a long mcmc run stops at a time limit and leaves R usable", {
  lib <- dirname(find.package("vrox"))
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("library(vrox, lib.loc = %s)", deparse(lib)),
    "m <- vrox_default_model(); m$season <- NULL",
    "set.seed(1); y <- rpois(400, 5)",
    "s <- list(nburnin = 1e6, nsample = 10, W = list(infer = TRUE))",
    "t0 <- Sys.time()",
    "r <- local({",
    "  setTimeLimit(elapsed = 0.5, transient = TRUE); on.exit(setTimeLimit())",
    "  tryCatch(vrox_infer(m, y, 'mcmc', s, NULL, TRUE), interrupt = function(e) 'interrupted',",
    "           error = function(e) 'error')",
    "})",
    "cat('RESULT', if (is.character(r)) r else 'finished', as.numeric(Sys.time() - t0, units = 'secs'), '\\n')",
    "fit <- vrox_infer(m, y[1:40], 'mcmc', list(nburnin = 5, nsample = 6), NULL, TRUE)$fit",
    "cat('ALIVE', dim(fit$psi_stored), '\\n')"), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE,
                                  timeout = 120))
  res <- strsplit(grep("^RESULT", out, value = TRUE), " ")[[1]]
  expect_true(res[2] %in% c("interrupted", "error"))
  expect_lt(as.numeric(res[3]), 10)
  expect_true(any(grepl("^ALIVE 41 6", out)))
})

test_that("on a series simulated from the default model the chains converge to the truth", {
  m <- vrox_default_model(); m$season <- NULL; m$zero$inflated <- FALSE
  set.seed(3)
  sim <- vrox_simulate(m, 80, 40)
  y <- as.vector(sim$y); psi <- as.vector(sim$psi)
  for (upd in c("disturbance", "block")) {
    s <- list(nburnin = 1000, nsample = 1000, W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01)),
              state_update = upd)
    fits <- lapply(1:4, function(k) { set.seed(200 + k); vrox_infer(m, y, "mcmc", s, NULL, FALSE)$fit })
    # the psi band covers the true psi at most times
    cover <- sapply(fits, function(f) mean(psi >= f$psi[, 1] & psi <= f$psi[, 3]))
    expect_gt(min(cover), 0.75, label = upd)
    # W (true 0.01) is neither collapsed nor inflated
    Wd <- unlist(lapply(fits, function(f) f$W))
    q <- quantile(Wd, c(0.025, 0.5, 0.975))
    expect_true(q[1] < 0.01 && q[3] > 0.01)
    expect_true(q[2] > 0.004 && q[2] < 0.05)
    # split R-hat over the four chains
    rh <- sapply(c(10, 30, 50, 70), function(t) split_rhat_cpp(sapply(fits, function(f) f$psi_stored[t + 1, ])))
    expect_lt(max(rh), 1.1)
    expect_lt(split_rhat_cpp(sapply(fits, function(f) f$W)), 1.2)
    # acceptance after dual averaging, near its target 0.75. W also moves by an
    # exact centred draw between the HMC steps, so the step size tuned during
    # burn-in meets a W that keeps moving afterwards and a chain's acceptance
    # can drift below the target; a broken adaptation (acceptance near 0 or 1)
    # is still caught.
    acc <- sapply(fits, function(f) mean(pmin(1, exp(-f$hmc$diagnostics$energy_diff[1002:2001]))))
    expect_true(all(acc > 0.45 & acc < 0.97), info = upd)
  }
})

# --- the initial state, short series, large counts, learned W and rho ----------

# Exact posterior mean and sd of a constant state psi (psi_0 ~ N(0, 9), W so
# small that the path does not move) on a grid refined around the mass:
# mean_t = a + s_t g(psi) with s_t = sum_l phi_l y_{t-l}.
const_psi_posterior <- function(y, phi, loglik) {
  n <- length(y)
  s <- sapply(2:n, function(i) { l <- 1:min(i - 1, length(phi)); sum(phi[l] * y[i - l]) })
  lpost <- function(g) dnorm(g, 0, 3, log = TRUE) + sum(loglik(y[-1], s, g))
  lo <- -9; hi <- 9
  for (k in 1:4) {
    grid <- seq(lo, hi, length.out = 20001)
    lp <- vapply(grid, lpost, 0)
    lp[is.nan(lp)] <- -Inf   # a success probability of 0 or 1 in the density
    keep <- range(grid[lp > max(lp) - 40])
    lo <- keep[1] - (hi - lo) / 20000; hi <- keep[2] + (hi - lo) / 20000
  }
  p <- exp(lp - max(lp)); p <- p / sum(p)
  mu <- sum(grid * p)
  c(mean = mu, sd = sqrt(sum((grid - mu)^2 * p)))
}

test_that("psi_0 is sampled: with a tiny W the level matches the exact posterior of a constant state", {
  phi2 <- as.vector(dlognorm0(2, 0, 0.05))
  phi16 <- as.vector(dlognorm0(16, 1.4, 0.3))
  softplus <- function(x) log1p(exp(x))
  nb_soft <- function(a, rho) function(y, s, g) dnbinom(y, size = rho, mu = a + s * softplus(g), log = TRUE)
  nbp <- function(rho) function(y, s, g) suppressWarnings(dnbinom(y, rho, 1 - plogis(s * g), log = TRUE))
  sim <- function(y0, nT, mean_fun, draw) {
    y <- y0
    for (t in 1:nT) y <- c(y, draw(mean_fun(y, t)))
    y
  }
  trans <- function(phi) function(y, t) { l <- 1:min(t, length(phi)); sum(phi[l] * y[t - l + 1]) }
  set.seed(11)
  # true Rt = 0.2 and 3 on the Gaussian (Metropolis-Hastings) path; the
  # Polya-Gamma path (nbinomp, logistic link, identity gain) at a negative
  # and a positive level; a 5-day series under the 16-lag default model
  cases <- list(
    rt_0.2 = list(model = mc_model(obs = "nbinom", gain = "softplus", W = 1e-7, rho = 30), phi = phi2,
                  ll = nb_soft(0, 30), y = sim(2000, 8, function(y, t) 0.2 * trans(phi2)(y, t),
                                              function(m) rnbinom(1, size = 30, mu = m))),
    rt_3 = list(model = mc_model(obs = "nbinom", gain = "softplus", W = 1e-7, rho = 30), phi = phi2,
                ll = nb_soft(0, 30), y = sim(3, 8, function(y, t) 3 * trans(phi2)(y, t),
                                            function(m) rnbinom(1, size = 30, mu = m))),
    pg_neg = list(model = mc_model(obs = "nbinomp", link = "logistic", gain = "identity", W = 1e-7, rho = 5),
                  phi = phi2, ll = nbp(5),
                  y = sim(30, 8, function(y, t) -0.05 * trans(phi2)(y, t),
                          function(e) rnbinom(1, 5, 1 - plogis(e)))),
    pg_pos = list(model = mc_model(obs = "nbinomp", link = "logistic", gain = "identity", W = 1e-7, rho = 5),
                  phi = phi2, ll = nbp(5),
                  y = sim(20, 8, function(y, t) 0.08 * trans(phi2)(y, t),
                          function(e) rnbinom(1, 5, 1 - plogis(e)))),
    short_16_lags = list(model = local({ m <- default_fixed(); m$param$err$var <- matrix(1e-7); m }),
                         phi = phi16, ll = nb_soft(2, 30),
                         y = sim(40, 4, function(y, t) 2 + 2.5 * trans(phi16)(y, t),
                                 function(m) rnbinom(1, size = 30, mu = m)))
  )
  for (nm in names(cases)) {
    cs <- cases[[nm]]
    ex <- const_psi_posterior(cs$y, cs$phi, cs$ll)
    for (seed in 1:2) {
      set.seed(seed)
      f <- vrox_infer(cs$model, cs$y, "mcmc", list(nburnin = 500, nsample = 2000), NULL, FALSE)$fit
      expect_equal(dim(f$psi_stored), c(length(cs$y), 2000), info = nm)
      # the level is what the data say, not the h(0) anchor
      expect_lt(abs(mean(f$psi_stored) - ex[["mean"]]), 0.3 * ex[["sd"]] + 1e-3, label = paste(nm, seed))
      expect_equal(sd(colMeans(f$psi_stored)), ex[["sd"]], tolerance = 0.3, info = nm)
    }
  }
})

test_that("a series shorter than the lag window is fitted: 5 days, 16 lags, with W and rho learned", {
  m <- default_fixed()
  y <- c(3, 5, 9, 14, 22)
  s <- list(nburnin = 100, nsample = 100, W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(2, 0.01)),
            rho = list(infer = TRUE, prior_name = "invgamma", prior_param = c(2, 30)))
  for (pz in c(TRUE, FALSE)) {
    set.seed(1)
    f <- vrox_infer(m, y, "mcmc", s, NULL, pz)$fit
    expect_equal(dim(f$psi_stored), c(length(y) + pz, 100))
    expect_true(all(is.finite(f$psi_stored)) && all(is.finite(f$W)) && all(f$W > 0))
  }
  # the shortest series the sampler takes: one value after time 0
  expect_equal(dim(vrox_infer(m, c(4, 6), "mcmc", list(nburnin = 5, nsample = 5), NULL, FALSE)$fit$psi), c(2, 3))
})

test_that("the centred draw of W given the path is exact (conjugate and grid posteriors)", {
  chain <- probe("mcmc_W_centred_chain")
  set.seed(2)
  psi <- cumsum(c(1.5, rnorm(60, 0, 0.05)))
  SS <- sum(diff(psi)^2); n <- 60
  m <- mc_model(W = 0.3)
  # inverse gamma(a, b): W | psi ~ inverse gamma(a + n / 2, b + SS / 2)
  set.seed(3)
  d <- chain(m, list(W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(2, 0.01))), psi, 20000)
  a <- 2 + n / 2; b <- 0.01 + SS / 2
  expect_equal(mean(d), b / (a - 1), tolerance = 0.02)
  expect_equal(sd(d), sqrt(b^2 / ((a - 1)^2 * (a - 2))), tolerance = 0.05)
  # half-normal prior on sqrt(W) with scale 0.1: a grid in W
  g <- seq(1e-5, 0.02, length.out = 40001)
  lp <- -n / 2 * log(g) - SS / (2 * g) + dnorm(sqrt(g), 0, 0.1, log = TRUE) - 0.5 * log(g)
  p <- exp(lp - max(lp)); p <- p / sum(p)
  set.seed(4)
  d2 <- chain(m, list(W = list(infer = TRUE, prior_name = "halfnormal", prior_param = c(0.1, 1))), psi, 20000)
  expect_equal(mean(d2), sum(g * p), tolerance = 0.02)
  expect_equal(quantile(d2, c(0.05, 0.95), names = FALSE),
               g[findInterval(c(0.05, 0.95), cumsum(p)) + 1], tolerance = 0.03)
})

test_that("large counts: W and rho learned stay near the truth, on both state updates", {
  # the default model with Rt near 1 and counts in the thousands
  m <- default_fixed(); m$season$init <- 0
  m$param$err$var <- matrix(1e-3); m$param$err$w0 <- log(exp(1) - 1); m$param$obs <- c(0, 50)
  set.seed(1)
  y <- as.vector(vrox_simulate(m, 120, 3000)$y)
  expect_gt(median(y), 1000)
  m0 <- m; m0$param$err$var <- matrix(0.01)   # the fit starts away from the truth
  # a half-normal prior on the daily sd (scale 0.5), and the reader's
  # fallback when no prior is named, inverse gamma(0.01, 0.01), which is
  # almost flat in ln W
  priors <- list(halfnormal = list(infer = TRUE, prior_name = "halfnormal", prior_param = c(0.5, 1)),
                 fallback = list(infer = TRUE))
  for (nm in names(priors)) {
    s <- list(nburnin = 1000, nsample = 400, W = priors[[nm]],
              rho = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 1)))
    set.seed(5)
    f <- vrox_infer(m0, y, "mcmc", s, NULL, FALSE)$fit
    expect_true(all(is.finite(f$W)) && all(is.finite(f$rho)), info = nm)
    expect_true(median(f$W) > 1e-4 && median(f$W) < 1e-2, info = nm)   # truth 1e-3
    expect_true(median(f$rho) > 25 && median(f$rho) < 100, info = nm)   # truth 50
  }
  # the Polya-Gamma path on counts in the thousands, W tiny or learned:
  # no failure of the factorisation, a finite path that follows the data
  mp <- mc_model(obs = "nbinomp", link = "logistic", gain = "identity", lag = c(1.4, 0.3), W = 1e-6, rho = 50)
  set.seed(6)
  yp <- round(4000 * exp(cumsum(rnorm(150, 0, 0.03))))
  for (st in list(list(), list(W = list(infer = TRUE), rho = list(infer = TRUE)))) {
    set.seed(7)
    fp <- vrox_infer(mp, yp, "mcmc", c(list(nburnin = 100, nsample = 100), st), NULL, FALSE)$fit
    expect_true(all(is.finite(fp$psi_stored)))
    if (length(st)) expect_true(all(fp$W < 1) && all(is.finite(fp$W)))
  }
})

test_that("at the front door's defaults the draws of a bundled outbreak are usable", {
  # MERS, Korea 2015: 36 days of a few cases, the scales learned on a grid;
  # the single-site sampler gave about 20 effective draws here and chains
  # with split R-hat above 2
  e <- new.env(); data("mers_korea_2015", package = "vrox", envir = e)
  set.seed(1)
  # (the pooled diagnostics may warn about R-hat on the few draws that a
  # scale contributes to a day; each chain is checked below)
  f <- suppressWarnings(estimate_rt(e$mers_korea_2015, serial_interval(mean = 12.6, sd = 2.8), method = "mcmc",
                                    scores = FALSE, keep_fit = TRUE))
  expect_gte(f$diagnostics$ess_min, 100)
  for (fit in f$fit) {
    H <- log1p(exp(fit$psi_stored[-1, ]))
    rh <- apply(H, 1, function(x) split_rhat_cpp(matrix(x, ncol = 1)))
    expect_lt(max(rh), 1.1)
  }
})
