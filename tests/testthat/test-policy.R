# One forward loop with one weighting policy serves every particle engine:
# given the same hostile inputs, the auxiliary filters ("ffbs" and "tfs"
# forward, "pl" with nothing to learn, the hybrid engine's filter) draw the
# same numbers in the same order and must return the same weights, evidence
# and failure counts; the bootstrap filter ("mcs") the same failure counts
# (it has no look-ahead to fail) and an estimate of the same evidence.

policy_fit <- function(e, mod, y, seed = 3, N = 200) {
  set.seed(seed)
  vrox_infer(mod, y, e, list(num_particle = N), NULL, FALSE)$fit
}

test_that("every particle engine weighs a zero-inflated series alike", {
  m <- default_no_season()   # zero inflation on, P(active) = 0.5
  y <- c(0, 3, 0, 0, 5, 2, 0, 4, 0, 0, 6, 3, 0, 2)
  ref <- policy_fit("ffbs", m, y)
  for (e in c("tfs", "pl")) {
    f <- policy_fit(e, m, y)
    expect_equal(f$log_marginal_likelihood, ref$log_marginal_likelihood, tolerance = 1e-10, info = e)
    expect_equal(f$eff_forward, ref$eff_forward, tolerance = 1e-8, info = e)
  }
  set.seed(3)
  aux <- probe("smc_aux")(m, y, 200, FALSE, 0.95, TRUE)
  expect_equal(aux$L, ref$log_marginal_likelihood, tolerance = 1e-10)
  # the bootstrap estimate of the same evidence
  La <- vapply(1:20, function(s) policy_fit("ffbs", m, y, seed = s)$log_marginal_likelihood, 0)
  Lb <- vapply(1:20, function(s) policy_fit("mcs", m, y, seed = s)$log_marginal_likelihood, 0)
  expect_lt(abs(mean(La) - mean(Lb)), 4 * sqrt(var(La) / 20 + var(Lb) / 20) + 0.02)
})

test_that("an impossible count is counted, gives -Inf evidence and leaves every draw finite", {
  # A count process that is never active: a positive count is impossible,
  # so every look-ahead and every weight of its step is zero.
  m <- default_no_season()
  m$zero$intercept <- -800
  y <- c(0, 3, 0, 0, 5, 2, 0, 4, 0, 0, 6, 3, 0, 2)
  k <- sum(y[-1] > 0)
  for (e in c("ffbs", "tfs", "pl", "mcs")) {
    f <- policy_fit(e, m, y)
    expect_identical(f$log_marginal_likelihood, -Inf, info = e)
    expect_equal(f$failed_steps, k, info = e)
    expect_equal(f$flat_lookahead_steps, if (e == "mcs") 0 else k, info = e)
    expect_true(all(is.finite(f$psi_stored)), info = e)
    expect_equal(f$posterior$diagnostics$failed_steps, k, info = e)
  }
  set.seed(3)
  aux <- probe("smc_aux")(m, y, 200, FALSE, 0.95, TRUE)
  expect_identical(aux$L, -Inf)
  expect_true(all(is.finite(aux$state_mean)))
})

test_that("a NaN weight is an error that names the engine and the step", {
  m <- default_no_season()
  m$param$obs <- c(0, NaN)
  y <- c(0, 3, 0, 0, 5, 2)
  for (e in c("ffbs", "tfs", "pl", "mcs"))
    expect_error(policy_fit(e, m, y, N = 20), "weights are NaN at time 1\\.$", info = e)
})

test_that("a missing day leaves the zero-inflation indicator to its chain in every pass of tfs", {
  m <- default_no_season()   # P(active) = 0.5 every day
  y <- c(0, 3, 0, 4, 5, 2, 6, 0, 4, 3, 6, 3, 5, 2)
  m$missing <- as.numeric(seq_along(y) == 8)   # time 7 (its count is not read)
  fits <- lapply(1:6, function(s) {
    set.seed(s)
    vrox_infer(m, y, "tfs", list(num_particle = 400, do_smoothing = TRUE), NULL, FALSE)$fit
  })
  # forward, backward and smoothed indicators all follow the chain there
  # (their share active, averaged over fits, near 0.5; a pass that took the
  # process as active would give 1)
  for (k in c("z_filter", "z_backward", "z"))
    expect_lt(abs(mean(vapply(fits, function(f) f[[k]][8], 0)) - 0.5), 0.2, label = k)
  # a positive count is never a structural zero
  for (f in fits) expect_true(all(f$z[y > 0][-1] == 1))
})
