# The "mcs" engine: bootstrap filter with fixed-lag smoothing.

mcs_fit <- function(s, y, ...) vrox_infer(s, y, "mcs", list(...), NULL, FALSE)$fit

test_that("the lag window keeps paths together for B steps", {
  # Column j of slices t and t + 1 is one path (lag 1 at t + 1 = psi at t)
  # exactly when both slices received the same resamplings after t + 1 was
  # drawn: slice t + 1 is reordered at steps t + 1 .. t + B, slice t at
  # steps t .. t + B - 1, so with nT = 8 the pairs starting at t >= 8 - B + 1 hold.
  s <- gauss_settings(lag = c(0.6, 0.3))
  expect_gt(probe("probe_model")(s)$nP, 1)
  set.seed(2)
  y <- simulate_gauss(8, as.numeric(probe("probe_model")(s)$Fphi), 0.01, 4, 20, 20)
  aligned <- function(Th) sapply(1:8, function(t) isTRUE(all.equal(Th[2, , t + 1], Th[1, , t])))
  for (B in c(1, 3, 10)) {
    fit <- mcs_fit(s, y, num_particle = 50, num_backward = B)
    expect_equal(dim(fit$Theta_stored)[3], 9)
    expect_equal(aligned(fit$Theta_stored), (0:7) >= 8 - B + 1, info = B)
    expect_equal(fit$psi, q5(fit$psi_stored))
  }
  # B = 1 is the plain bootstrap filter
  set.seed(4); f1 <- mcs_fit(s, y, num_particle = 50, num_backward = 1)
  expect_equal(f1$psi, f1$psi_filter)
  # an absent key is the default of vrox_default_algo_settings, not B = 1
  set.seed(4); f0 <- mcs_fit(s, y, num_particle = 50)
  set.seed(4); f10 <- mcs_fit(s, y, num_particle = 50, num_backward = vrox_default_algo_settings("mcs")$num_backward)
  expect_identical(f0, f10)
  expect_false(identical(f0$psi, f1$psi))
})

test_that("mcs evidence is the bootstrap estimate of the exact likelihood, whatever B", {
  W <- 0.01; rho <- 4; a <- 20
  s <- gauss_settings(W, rho, a)
  phi <- probe("probe_model")(s)$Fphi
  set.seed(3)
  y <- simulate_gauss(30, phi, W, rho, a, 20)
  ex <- exact_loglik(y, phi, W, rho, a, 1)
  L <- replicate(8, mcs_fit(s, y, num_particle = 1000)$log_marginal_likelihood)
  expect_lt(abs(mean(L) - ex), 4 * sd(L) / sqrt(8) + 0.02)
  # the window only reorders stored slices: the draws and weights are the same
  set.seed(9); L1 <- mcs_fit(s, y, num_particle = 200)$log_marginal_likelihood
  set.seed(9); L10 <- mcs_fit(s, y, num_particle = 200, num_backward = 10)$log_marginal_likelihood
  expect_identical(L1, L10)
  # full-rank noise (the general propagation path)
  fr <- gauss_settings(W, rho, a, lag = c(0.2, 0.3)); fr$param$err$full_rank <- TRUE
  phi <- as.numeric(probe("probe_model")(fr)$Fphi)
  set.seed(41)
  y <- simulate_gauss(12, phi, W, rho, a, 20)
  ex <- kalman_loglik_full(y, phi, W, rho, a, length(phi))
  L <- replicate(8, mcs_fit(fr, y, num_particle = 2000)$log_marginal_likelihood)
  expect_lt(abs(mean(L) - ex), 4 * sd(L) / sqrt(8) + 0.05)
})

test_that("mcs stores the lag-smoothed draws, with or without do_smoothing", {
  set.seed(6)
  m <- default_no_season(); m$zero$inflated <- FALSE
  y <- as.numeric(vrox_simulate(m, 20, 10)$y)
  set.seed(1); a <- mcs_fit(m, y, num_particle = 40, num_backward = 4)
  set.seed(1); b <- mcs_fit(m, y, num_particle = 40, num_backward = 4, do_smoothing = TRUE)
  expect_identical(a, b)
  expect_named(a, c("psi_filter", "psi", "log_marginal_likelihood", "psi_stored", "Theta_stored", "posterior",
                      "flat_lookahead_steps", "failed_steps", "eff_forward"))
  expect_equal(dim(a$Theta_stored), c(16, 40, 21))
  expect_equal(a$psi, q5(a$psi_stored))
  # the last time is filtered only; earlier times differ from the filter
  expect_equal(a$psi[21, ], a$psi_filter[21, ])
  expect_false(isTRUE(all.equal(a$psi[10, ], a$psi_filter[10, ])))
  out <- capture.output(mcs_fit(m, y, num_particle = 10, verbose = TRUE))
  txt <- paste(out, collapse = "\n")
  expect_true(grepl("\rProgress: 1/20\r", txt, fixed = TRUE)); expect_true(grepl("\rProgress: 20/20", txt, fixed = TRUE))
})

test_that("mcs edge cases: a single time point, and B = 0", {
  s <- gauss_settings(lag = c(1, 0)); s$model$lag_dist <- "uniform"
  set.seed(3)
  fit <- mcs_fit(s, 25, num_particle = 30, num_backward = 3)
  expect_equal(fit$log_marginal_likelihood, 0)
  expect_equal(dim(fit$psi), c(1, 3)); expect_equal(fit$psi, fit$psi_filter)
  # time 0 is summarised from the initial draws (standard normal)
  expect_equal(fit$psi, q5(fit$psi_stored)); expect_equal(dim(fit$Theta_stored), c(1, 30, 1))
  for (B in c(0, -1))
    expect_error(mcs_fit(s, c(25, 30, 28), num_particle = 10, num_backward = B), "\"num_backward\"")
  expect_error(mcs_fit(s, c(25, 30), num_particle = 0), "\"num_particle\" must be at least 1")
})
