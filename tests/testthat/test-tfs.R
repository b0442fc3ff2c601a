# The two-filter smoother ("tfs").

quiet_model <- function() {
  m <- default_no_season(); m$zero$inflated <- FALSE
  m
}

test_that("tfs fits: entries, stored draws and progress lines", {
  set.seed(17)
  m <- quiet_model()
  y <- as.numeric(vrox_simulate(m, 20, 10)$y)
  fit <- vrox_infer(m, y, "tfs", list(num_particle = 20), NULL, FALSE)$fit
  expect_named(fit, c("eff_forward", "log_marginal_likelihood", "psi", "psi_stored", "Theta_stored", "posterior", "flat_lookahead_steps", "failed_steps"))
  expect_equal(dim(fit$Theta_stored), c(16, 20, 21))
  expect_equal(fit$psi, q5(fit$psi_stored))
  expect_equal(fit$psi_stored, t(fit$Theta_stored[1, , ]))

  out <- capture.output(fit <- vrox_infer(m, y, "tfs", list(num_particle = 20, do_smoothing = TRUE, verbose = TRUE),
                                          NULL, FALSE)$fit)
  expect_named(fit, c("eff_forward", "log_marginal_likelihood", "psi_filter", "eff_backward", "psi_backward", "psi",
                      "psi_stored", "Theta_stored", "posterior", "flat_lookahead_steps", "failed_steps"))
  expect_equal(fit$psi, q5(fit$psi_stored))
  # the smoothed cube keeps the forward particles at both ends
  expect_equal(fit$psi[c(1, 21), ], fit$psi_filter[c(1, 21), ])
  eb <- as.numeric(fit$eff_backward)
  expect_equal(eb[c(1, 21)], c(0, 0)); expect_true(all(eb[2:20] > 0))
  txt <- paste(out, collapse = "\n")
  for (s in c("\rForwawrd Filtering: 20/20\n", "\rBackward Filtering: 2/20\r", "\rBackward Filtering: 20/20\n",
              "\rSmoothing: 2/20\r", "\rSmoothing: 20/20"))
    expect_true(grepl(s, txt, fixed = TRUE), info = s)
})

test_that("started exactly, the backward filter targets gamma_t(x) p(y_t:nT | x)", {
  # Two lags, nT = 2: the probe starts the backward particles at nT from the
  # artificial prior weighted by the likelihood of y_2, and one backward step
  # gives time 1. Its psi then has the Gaussian law gamma_1(psi_1) g(y_1 | psi_1)
  # p(y_2 | psi_1). Not resampling at that first step, or weighting the move
  # by the density of its own noise instead of the transition, both give a
  # band about 30% too wide.
  W <- 0.05; rho <- 1; a <- 5
  s <- gauss_settings(W, rho, a, lag = c(2, 0)); s$model$lag_dist <- "uniform"
  phi <- as.numeric(probe("probe_model")(s)$Fphi)
  y <- c(10, 11, 16)
  P11 <- solve(probe("bk_artificial_prior")(s, y)$prec[, , 2])[1, 1]
  c2 <- phi[1] * y[2] + phi[2] * y[1]; v2 <- rho + phi[1]^2 * y[2]^2 * W
  prec <- 1 / P11 + (phi[1] * y[1])^2 / rho + c2^2 / v2
  m_ex <- (phi[1] * y[1] * (y[2] - a) / rho + c2 * (y[3] - a) / v2) / prec
  set.seed(7)
  for (r in 1:2) {
    b <- probe("tfs_backward_exact_start")(s, y, 20000)
    w <- b$w / sum(b$w); m <- sum(w * b$psi)
    expect_lt(abs(m - m_ex) * sqrt(prec), 0.15)
    ratio <- sqrt(sum(w * (b$psi - m)^2) * prec)
    expect_gt(ratio, 0.93); expect_lt(ratio, 1.08)
  }
})

test_that("an iterative transfer is smoothed on its sliding state", {
  # Switching only the transfer used to leave the "nbinom" system, and every
  # series of two or more steps failed in the system equation.
  set.seed(5)
  m <- quiet_model(); m$model$sys_eq <- "nbinom"; m$param$lag <- c(0.5, 3)
  y <- as.numeric(vrox_simulate(m, 30, 10)$y)
  nL <- probe("probe_get_nlag")("nbinom", 0.5, 3, 0.995, 50, 2)
  fit <- vrox_infer(m, y, "tfs", list(num_particle = 50, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_equal(dim(fit$Theta_stored), c(nL, 50, 31))
  expect_true(all(is.finite(fit$psi)) && all(is.finite(fit$psi_backward)))
  # without smoothing the iterative state stays: psi and r = 3 transfer values
  fit <- vrox_infer(m, y, "tfs", list(num_particle = 50), NULL, FALSE)$fit
  expect_equal(dim(fit$Theta_stored), c(4, 50, 31))
})

test_that("tfs reports the exact Gaussian evidence", {
  W <- 0.01; rho <- 4; a <- 20
  s <- gauss_settings(W, rho, a)
  phi <- probe("probe_model")(s)$Fphi
  set.seed(3)
  y <- simulate_gauss(30, phi, W, rho, a, 20)
  ex <- exact_loglik(y, phi, W, rho, a, 1)
  L <- replicate(8, vrox_infer(s, y, "tfs", list(num_particle = 1000), NULL, FALSE)$fit$log_marginal_likelihood)
  expect_lt(abs(mean(L) - ex), 4 * sd(L) / sqrt(8) + 0.02)
})

test_that("on Gaussian models the smoothed psi follows the Kalman smoother", {
  # Scalar state (one lag): the univariate two-filter scheme is exact but for
  # its start at nT. Full-rank noise on a five-lag state: the transition is
  # not degenerate, and the full-rank kernels and proposals are used. (The
  # series must stay moderate: an explosive one pins psi to a precision no
  # particle cloud resolves.)
  rho <- 4; a <- 20
  cases <- list(
    list(lag_dist = "uniform", lag = c(1, 0), W = 0.01, full = FALSE),
    list(lag_dist = "lognorm", lag = c(0.2, 0.3), W = 0.005, full = TRUE))
  for (cs in cases) {
    s <- gauss_settings(cs$W, rho, a, lag = cs$lag)
    s$model$lag_dist <- cs$lag_dist
    s$param$err$full_rank <- cs$full
    pm <- probe("probe_model")(s); phi <- as.numeric(pm$Fphi); nP <- pm$nP
    set.seed(21)
    y <- simulate_gauss(40, phi, cs$W, rho, a, 20)
    ks <- kalman_smooth(y, phi, if (cs$full) diag(cs$W, nP) else matrix(cs$W), rho, a, nP)
    fit <- vrox_infer(s, y, "tfs", list(num_particle = 1000, do_smoothing = TRUE), NULL, FALSE)$fit
    inner <- 2:40
    z <- (fit$psi[inner, 2] - ks$mean[inner]) / ks$sd[inner]
    expect_lt(mean(abs(z)), 0.3, label = cs$lag_dist)
    ratio <- (fit$psi[inner, 3] - fit$psi[inner, 1]) / (2 * 1.959964 * ks$sd[inner])
    expect_gt(mean(ratio), 0.8, label = cs$lag_dist); expect_lt(mean(ratio), 1.2, label = cs$lag_dist)
  }
})

test_that("with nT = 0 or 1 the passes make no step", {
  s <- gauss_settings(lag = c(1, 0)); s$model$lag_dist <- "uniform"
  for (y in list(25, c(20, 26))) {
    fit <- vrox_infer(s, y, "tfs", list(num_particle = 30, do_smoothing = TRUE), NULL, FALSE)$fit
    expect_equal(fit$psi_backward, fit$psi_filter)
    expect_equal(fit$psi, fit$psi_filter)
    expect_equal(as.numeric(fit$eff_backward), rep(0, length(y)))
    expect_equal(dim(fit$Theta_stored), c(1, 30, length(y)))
  }
})

test_that("zero inflation runs through both passes", {
  set.seed(13)
  m <- default_no_season()   # zero inflation on, P(active) = 0.5
  y <- as.numeric(vrox_simulate(m, 40, 20)$y)
  fit <- vrox_infer(m, y, "tfs", list(num_particle = 200, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_named(fit, c("eff_forward", "log_marginal_likelihood", "psi_filter", "z_filter", "eff_backward",
                      "psi_backward", "z_backward", "psi", "z", "psi_stored", "Theta_stored", "posterior", "flat_lookahead_steps", "failed_steps"))
  expect_true(is.finite(fit$log_marginal_likelihood))
  pos <- which(y > 0)[-1]
  for (k in c("z_filter", "z_backward", "z")) {
    z <- as.numeric(fit[[k]])
    expect_true(all(z >= 0 & z <= 1), info = k)
    expect_equal(z[pos], rep(1, length(pos)), info = k)
  }
  expect_lt(min(as.numeric(fit$z)[y == 0][-1]), 1)
  expect_false(anyNA(fit$psi))
})

test_that("seas_forward gives each seasonal coefficient whatever its row", {
  set.seed(8)
  m <- quiet_model()
  m$season <- list(in_state = TRUE, period = 3, init = c(2, 5, 9), lobnd = 1, hibnd = 10)
  m$param$err$var <- matrix(0.0025)
  sim <- vrox_simulate(m, 60, 30)
  fit <- vrox_infer(m, as.numeric(sim$y), "tfs", list(num_particle = 500), NULL, FALSE)$fit
  sf <- fit$seas_forward
  expect_equal(dim(sf), c(3, 500, 61))
  # at time 0 coefficient c sits in row nP - 3 + c of the state
  nP <- dim(fit$Theta_stored)[1]
  expect_equal(sf[, , 1], fit$Theta_stored[nP - 3 + 1:3, , 1])
  # at the end, the particles have learnt the coefficients in their order
  med <- apply(sf[, , 61], 1, median)
  expect_equal(order(med), 1:3)
  expect_lt(max(abs(med - c(2, 5, 9))), 2.5)
})

test_that("model variants run through both passes with finite results, and bad settings fail clearly", {
  set.seed(31)
  base <- quiet_model()
  y <- as.numeric(vrox_simulate(base, 30, 10)$y)
  fr <- base; fr$param$lag <- c(0.6, 0.3); fr$param$err$full_rank <- TRUE
  ident <- base; ident$model$sys_eq <- "identity"; ident$param$lag <- c(0.3, 0.2)
  seas <- base; seas$season <- list(in_state = TRUE, period = 2, init = c(1, 3))
  variants <- list(
    discount = list(base, list(use_discount = TRUE, discount_factor = 0.9)),
    full_rank = list(fr, list()),
    full_rank_discount = list(fr, list(use_discount = TRUE, discount_factor = 0.9)),
    identity = list(ident, list()),
    seasonal_in_state = list(seas, list()))
  for (v in names(variants)) {
    st <- c(list(num_particle = 50, do_smoothing = TRUE), variants[[v]][[2]])
    fit <- vrox_infer(variants[[v]][[1]], y, "tfs", st, NULL, FALSE)$fit
    expect_true(all(is.finite(fit$psi)) && all(is.finite(fit$psi_backward)) && all(is.finite(fit$Theta_stored)),
                info = v)
    expect_true(is.finite(fit$log_marginal_likelihood), info = v)
  }
  expect_error(vrox_infer(base, y, "tfs", list(num_particle = 0), NULL, FALSE), "\"num_particle\" must be at least 1")
  expect_error(vrox_infer(base, y, "tfs", list(use_discount = TRUE, discount_factor = 1.5), NULL, FALSE),
               "\"discount_factor\" must lie in \\(0, 1\\]")
})

test_that("cached gains give the transfer function's values bit for bit", {
  set.seed(91)
  s <- vrox_default_model(); s$zero <- NULL; s$season <- NULL
  adj <- s
  adj$lag_weights <- c(0.1, 0.3, 0.3, 0.2, 0.1)
  adj$obs_scale <- rep(c(1.2, 0.9, 1, 1.1), 5)
  y <- rpois(20, 8)
  for (m in list(s, adj)) {
    nP <- probe("probe_model")(m)$nP
    # slice 0: 30 particles; slice 1: their shifted moves, reordered by a
    # non-decreasing index, plus one column whose parent is not in slice 0
    X0 <- matrix(rnorm(nP * 30), nP)
    a <- sort(sample(30, 30, replace = TRUE))
    X1 <- rbind(rnorm(30), X0[-nP, a, drop = FALSE])
    X1[, 30] <- rnorm(nP)
    for (t in c(3, 15)) {
      g <- probe("tfs_cached_gains")(m, y, t, X0, X1)
      expect_true(g$usable)
      expect_identical(g$cached, g$direct)
      expect_identical(g$from_head, g$direct)
      expect_identical(g$H_merge, g$H)
    }
  }
})
