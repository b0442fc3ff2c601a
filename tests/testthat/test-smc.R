# Particle machinery, auxiliary particle filter, forward filter and the "ffbs"
# engine.

# Plain-R systematic resampling with the same single uniform draw.
systematic_r <- function(w) {
  n <- length(w); s <- sum(w); step <- s / n
  u <- runif(1, 0, step) + step * (0:(n - 1))
  pmin(findInterval(u, cumsum(w), left.open = TRUE), n - 1)
}

# --- resampling and draws ---------------------------------------------------

test_that("log-weights normalise to their log mean, with zero weights and overflow handled", {
  nz <- probe("smc_normalise")
  for (lw in list(log(c(0.2, 0, 1.5, 3)), c(1000, 1001, 999.5), c(-800, -Inf, -801))) {
    r <- nz(lw)
    m <- max(lw)
    expect_equal(r$logmean, m + log(mean(exp(lw - m))))
    expect_equal(as.numeric(r$w), exp(lw - m))
    expect_equal(r$ess, sum(r$w)^2 / sum(r$w^2), tolerance = 1e-12)
  }
  expect_identical(as.numeric(nz(c(0, -Inf))$w)[2], 0)
  # every weight zero: evidence -Inf, equal weights, no NaN
  r <- nz(c(-Inf, -Inf, -Inf))
  expect_identical(r$logmean, -Inf)
  expect_identical(as.numeric(r$w), c(1, 1, 1))
  expect_equal(r$ess, 3, tolerance = 1e-12)
  expect_error(nz(c(0, NaN)), "probe: the particle weights are NaN at time 3")
})

test_that("systematic resampling matches a plain-R version and its edge cases", {
  rs <- probe("smc_resample")
  set.seed(11)
  for (w in list(c(0.1, 0.5, 0.2, 0.2), rexp(50), c(3, 0, 0, 1, 0))) {
    set.seed(5); got <- as.integer(rs(w))
    set.seed(5); expect_equal(got, as.integer(systematic_r(w)))
    expect_false(is.unsorted(got))
  }
  # no weight, or a non-finite total: identity, and no random number drawn
  for (w in list(c(0, 0, 0), c(1, NaN, 2), c(1, Inf))) {
    set.seed(1); before <- .Random.seed
    expect_equal(as.integer(rs(w)), seq_along(w) - 1L)
    expect_identical(.Random.seed, before)
  }
  expect_equal(as.integer(rs(c(1, 0, 0, 0))), c(0L, 0L, 0L, 0L))
  expect_equal(as.integer(rs(rep(2, 4))), 0:3)
  expect_length(rs(numeric(0)), 0)
})

test_that("sample draws one index in proportion to the weights", {
  sm <- probe("smc_sample")
  expect_equal(sm(3L, c(0, 0, 1), TRUE), 2L)
  expect_equal(sm(3L, c(0, 0, 1), FALSE), 3L)
  set.seed(2)
  draws <- replicate(20000, sm(3L, c(1, 2, 7), TRUE))
  expect_equal(as.numeric(table(factor(draws, 0:2))) / 20000, c(0.1, 0.2, 0.7), tolerance = 0.02)
  expect_error(sm(2L, c(0, 0), TRUE), "too few positive probabilities")
})

test_that("draw_param_init follows R's generators and refuses other priors", {
  dp <- probe("smc_draw_param_init")
  expect_equal(as.numeric(dp("constant", 0.5, 0, 4, 10)), rep(0.5, 4))
  set.seed(3); got <- as.numeric(dp("gamma", 2, 3, 5, 10))
  set.seed(3); expect_equal(got, rgamma(5, shape = 2, rate = 3))
  set.seed(4); got <- as.numeric(dp("invgamma", 2, 3, 5, 10))
  set.seed(4); expect_equal(got, 1 / rgamma(5, shape = 2, rate = 3))
  set.seed(5); got <- as.numeric(dp("uniform", 1, 2, 3, 10))
  set.seed(5); expect_equal(got, runif(3, 1, 2))
  expect_error(dp("beta", 1, 1, 2, 10), "SMC::PL::init_W: unknown prior for W.", fixed = TRUE)
})

# --- settings ---------------------------------------------------------------

test_that("particle settings: defaults, reading and bad counts", {
  # the settings are the list's elements (what the engine's fits hold is an
  # attribute beside them)
  d <- vrox_default_algo_settings("FFBS")
  attributes(d) <- list(names = names(d))
  expect_identical(d, list(num_particle = 1000L, num_smooth = 1000L, num_step_ahead_forecast = 0L,
                           use_discount = FALSE, discount_factor = 0.95, do_smoothing = FALSE))
  st <- probe("smc_settings")(list(num_particle = 20))
  expect_equal(st$N, 20); expect_equal(st$M, 20); expect_equal(as.numeric(st$weights), rep(1, 20))
  expect_equal(as.numeric(st$qprob), c(0.025, 0.5, 0.975))
  st <- probe("smc_settings")(list(num_smooth = 7, do_smoothing = TRUE, use_discount = TRUE, discount_factor = 0.9))
  expect_equal(st[c("N", "M", "do_smoothing", "use_discount", "discount_factor")],
               list(N = 1000, M = 7, do_smoothing = TRUE, use_discount = TRUE, discount_factor = 0.9))
  for (bad in list(-1, NA_real_, Inf)) {
    expect_error(probe("smc_settings")(list(num_particle = bad)), "\"num_particle\" must be a finite, non-negative whole number")
  }
  # the two-filter and mcs engines add one key each to the common list
  expect_identical(c(vrox_default_algo_settings("Two_Filter")), c(d, list(resample_all = FALSE)))
  expect_identical(c(vrox_default_algo_settings("mcs")), c(d, list(num_backward = 10L)))
})

# --- evidence ---------------------------------------------------------------

test_that("the log marginal likelihood matches the exact Gaussian likelihood", {
  W <- 0.01; rho <- 4; a <- 20
  s <- gauss_settings(W, rho, a)
  phi <- probe("probe_model")(s)$Fphi
  set.seed(3)
  y <- simulate_gauss(30, phi, W, rho, a, 20)
  reps <- 8
  # every particle engine starts from psi_0 ~ N(0, 1)
  ex1 <- exact_loglik(y, phi, W, rho, a, 1)
  L <- replicate(reps, probe("smc_aux")(s, y, 1000, FALSE, 0.95, TRUE)$L)
  expect_lt(abs(mean(L) - ex1), 4 * sd(L) / sqrt(reps) + 0.02)
  st <- list(num_particle = 1000)
  L <- replicate(reps, vrox_infer(s, y, "ffbs", st, NULL, FALSE)$fit$log_marginal_likelihood)
  expect_lt(abs(mean(L) - ex1), 4 * sd(L) / sqrt(reps) + 0.02)
})

test_that("the first step's weights are consistent when the look-ahead varies across particles", {
  # A short lag makes the look-ahead at t = 1 depend strongly on psi_0 ~ N(0, 1);
  # weights that subtract it without resampling by it are off by about 0.4 here.
  s <- gauss_settings(lag = c(0.2, 0.3))
  phi <- probe("probe_model")(s)$Fphi
  set.seed(8)
  for (y in list(c(100, 30), c(100, 30, 25))) {
    ex <- exact_loglik(y, phi, 0.01, 4, 20, 1)
    for (fast in c(TRUE, FALSE)) {
      L <- replicate(20, probe("smc_forward")(s, y, 2000, FALSE, fast)$L)
      expect_lt(abs(mean(L) - ex), 4 * sd(L) / sqrt(20) + 0.01)
    }
  }
})

# --- fast and general paths -------------------------------------------------

test_that("the fast path and the general path filter the same model", {
  set.seed(21)
  m <- default_no_season()
  sim <- vrox_simulate(m, 40, 10)
  y <- as.numeric(sim$y)
  for (gain in c("softplus", "exponential", "identity")) {
    m$model$gain_func <- gain
    set.seed(9); f1 <- probe("smc_aux")(m, y, 200, FALSE, 0.95, TRUE)
    set.seed(9); f2 <- probe("smc_aux")(m, y, 200, FALSE, 0.95, FALSE)
    expect_equal(f1$L, f2$L, tolerance = 1e-8)
    expect_equal(f1$state_mean, f2$state_mean, tolerance = 1e-8)
    expect_equal(f1$active_prob, f2$active_prob, tolerance = 1e-8)
    set.seed(9); g1 <- probe("smc_forward")(m, y, 200, FALSE, TRUE)
    set.seed(9); g2 <- probe("smc_forward")(m, y, 200, FALSE, FALSE)
    expect_equal(g1$L, g2$L, tolerance = 1e-8)
    expect_equal(g1$Theta, g2$Theta, tolerance = 1e-8)
  }
})

test_that("forward filtering with the history keeps whole paths together", {
  set.seed(4)
  m <- default_no_season(); m$zero$inflated <- FALSE
  y <- as.numeric(vrox_simulate(m, 30, 10)$y)
  f <- probe("smc_forward")(m, y, 100, TRUE, TRUE)
  Th <- f$Theta
  # shift system: element l of the state at t is psi at t - l, so column j of
  # every slice must be one particle's path
  for (t in 2:31) expect_equal(Th[2, , t], Th[1, , t - 1])
  expect_true(all(f$eff[-1] > 0)); expect_equal(f$eff[1], 0)
})

# --- the genealogy averages of the auxiliary filter --------------------------

test_that("auxiliary filter averages follow the final particles' ancestry", {
  set.seed(31)
  m <- default_no_season(); m$zero$inflated <- FALSE
  y <- as.numeric(vrox_simulate(m, 25, 10)$y)
  # general path: every element is averaged over the ancestors (the fast path
  # derives the lags from psi)
  set.seed(2); f <- probe("smc_aux")(m, y, 300, FALSE, 0.95, FALSE)
  expect_equal(dim(f$particles), c(16, 300, 26))
  expect_equal(dim(f$state_mean), c(16, 26))
  expect_true(all(is.finite(f$state_mean)))
  expect_equal(as.numeric(f$active_prob), rep(1, 26))
  # the ancestors' shifted state: the average of lag 1 at t is the average of psi at t - 1
  expect_equal(f$state_mean[2, -1], f$state_mean[1, -26], tolerance = 1e-10)
})

test_that("auxiliary filter with discounting writes the last evolution variance into the model", {
  set.seed(12)
  m <- default_no_season(); m$zero$inflated <- FALSE
  y <- as.numeric(vrox_simulate(m, 20, 10)$y)
  f <- probe("smc_aux")(m, y, 100, TRUE, 0.9, TRUE)
  expect_true(is.finite(f$L))
  expect_false(isTRUE(all.equal(f$W, 0.01)))
  m$param$err$var <- matrix(0)
  f <- probe("smc_aux")(m, y, 100, TRUE, 0.9, TRUE)
  expect_equal(f$W, 0)
  # zero noise: every particle keeps the initial psi of its ancestor
  expect_true(all(f$particles[1, , ] %in% f$particles[1, , 1]))
})

# --- zero counts and zero inflation -------------------------------------------

test_that("zero counts under the exponential link give finite weights and no collapse", {
  m <- default_no_season(); m$zero$inflated <- FALSE
  m$model$link_func <- "exponential"
  y <- c(0, 3, 0, 0, 5, 0, 2, 0, 0, 1, 0, 4, 2, 0, 0, 0, 3, 1, 0, 0, 2, 0)
  set.seed(6)
  f <- probe("smc_aux")(m, y, 200, FALSE, 0.95, TRUE)
  expect_true(is.finite(f$L))
  expect_true(all(is.finite(f$state_mean)))
  for (t in which(y == 0)[-1]) expect_gt(length(unique(f$particles[1, , t])), 20)
  g <- probe("smc_forward")(m, y, 200, FALSE, TRUE)
  expect_true(is.finite(g$L)); expect_true(all(is.finite(g$lw)))
  fit <- vrox_infer(m, y, "ffbs", list(num_particle = 200, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_true(is.finite(fit$log_marginal_likelihood))
  expect_false(anyNA(fit$psi)); expect_false(anyNA(fit$psi_filter))
})

test_that("a zero-inflated series fits without NaN and active indicators match positive counts", {
  set.seed(13)
  m <- default_no_season()   # zero inflation on, P(active) = 0.5
  sim <- vrox_simulate(m, 60, 20)
  y <- as.numeric(sim$y)
  expect_true(any(y == 0) && any(y > 0))
  fit <- vrox_infer(m, y, "ffbs", list(num_particle = 300, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_true(is.finite(fit$log_marginal_likelihood))
  expect_false(anyNA(fit$psi)); expect_false(anyNA(fit$psi_stored))
  z <- fit$z_stored
  expect_equal(dim(z), c(300, 61))
  expect_true(all(z[, which(y > 0)[-1]] == 1))
  expect_true(all(z %in% c(0, 1)))
  f <- probe("smc_aux")(m, y, 300, FALSE, 0.95, TRUE)
  expect_true(is.finite(f$L))
  ap <- as.numeric(f$active_prob)
  expect_true(all(ap >= 0 & ap <= 1))
  expect_equal(ap[which(y > 0)[-1]], rep(1, sum(y[-1] > 0)))
  expect_lt(min(ap[y == 0][-1]), 1)
})

# --- the ffbs engine through the driver --------------------------------------

test_that("ffbs fits carry the quantile summaries of their stored draws", {
  set.seed(17)
  m <- default_no_season(); m$zero$inflated <- FALSE
  y <- as.numeric(vrox_simulate(m, 20, 10)$y)
  probs <- c(0.025, 0.5, 0.975)
  q5 <- function(P) t(apply(P, 1, quantile, probs = probs, type = 5, names = FALSE))
  # 20 particles: the quantile positions reach the ends of the sample
  res <- vrox_infer(m, y, "ffbs", list(num_particle = 20), NULL, FALSE)
  expect_named(res, "fit")
  fit <- res$fit
  expect_named(fit, c("psi_filter", "eff_forward", "log_marginal_likelihood", "psi_stored", "Theta_stored",
                      "posterior", "flat_lookahead_steps", "failed_steps"))
  expect_equal(dim(fit$psi_stored), c(21, 20))
  expect_equal(dim(fit$Theta_stored), c(16, 20, 21))
  expect_equal(fit$psi_stored, fit$Theta_stored[1, , ] |> t())
  expect_equal(fit$psi_filter, q5(fit$psi_stored))
  expect_equal(dim(fit$eff_forward), c(1, 21))
  expect_equal(fit$eff_forward[1], 0); expect_true(all(fit$eff_forward[-1] > 0))

  fit <- vrox_infer(m, y, "ffbs", list(num_particle = 20, num_smooth = 25, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_named(fit, c("psi_filter", "eff_forward", "log_marginal_likelihood", "psi", "psi_stored", "Theta_stored",
                      "posterior", "flat_lookahead_steps", "failed_steps"))
  expect_equal(dim(fit$psi_stored), c(21, 25))
  expect_equal(fit$psi, q5(fit$psi_stored))
})

test_that("ffbs progress lines", {
  m <- default_no_season(); m$zero$inflated <- FALSE
  y <- c(5, 3, 4, 6, 2, 5, 4, 3, 6, 5, 4, 3, 5, 6, 4, 5, 3)
  out <- capture.output(res <- vrox_infer(m, y, "ffbs", list(num_particle = 20, do_smoothing = TRUE, verbose = TRUE),
                                   NULL, FALSE))
  txt <- paste(out, collapse = "\n")
  expect_true(grepl("\rForwawrd Filtering: 16/16\n", txt, fixed = TRUE))
  expect_true(endsWith(txt, "\rSmoothing: 16/16"))
  expect_true(grepl("\rForwawrd Filtering: 1/16\r", txt, fixed = TRUE))
  quiet <- capture.output(res <- vrox_infer(m, y, "ffbs", list(num_particle = 20), NULL, FALSE))
  expect_identical(quiet, character(0))
})

test_that("ffbs with smoothing recovers Rt at least as well as linear Bayes", {
  set.seed(1)
  m <- default_no_season(); m$zero$inflated <- FALSE
  m$param$err$w0 <- 0.7
  sim <- vrox_simulate(m, 100, 10)
  y <- as.numeric(sim$y); Rt <- as.numeric(sim$Rt)
  fit <- vrox_infer(m, y, "ffbs", list(num_particle = 1000, do_smoothing = TRUE), NULL, FALSE)$fit
  pf <- vrox_posterior_predictive(fit, m, y, 10, Rt, 0.95, FALSE)
  lba <- vrox_infer(m, y, "lba", vrox_default_algo_settings("lba"), NULL, FALSE)$fit
  pl <- vrox_posterior_predictive(lba, m, y, 10, Rt, 0.95, FALSE)
  expect_gte(pf$coverage_Rt, 0.85)
  expect_gte(pf$coverage_Rt, pl$coverage_Rt - 0.05)
  expect_lte(pf$rmse_Rt, 1.1 * pl$rmse_Rt)
})

# --- bad input ----------------------------------------------------------------

test_that("bad particle counts, short series and bad covariances give clear errors", {
  m <- default_no_season(); m$zero$inflated <- FALSE
  y <- rpois(20, 4)
  expect_error(vrox_infer(m, y, "ffbs", list(num_particle = 0), NULL, FALSE), "\"num_particle\" must be at least 1")
  expect_error(vrox_infer(m, y, "ffbs", list(num_particle = -3), NULL, FALSE), "non-negative whole number")
  expect_error(vrox_infer(m, y, "ffbs", list(num_particle = 10, num_smooth = 0, do_smoothing = TRUE), NULL, FALSE),
               "\"num_smooth\" must be at least 1")
  expect_error(probe("smc_aux")(m, numeric(0), 10, FALSE, 0.95, TRUE), "y is empty")
  expect_error(probe("smc_aux")(m, y, 0, FALSE, 0.95, TRUE), "N must be at least 1")
  expect_error(probe("smc_aux")(m, y, 10, FALSE, 0.95, TRUE, active_len = 5),
               "active_prob must have one element per time point")
  # a single time point: nothing to filter
  it <- m; it$model$sys_eq <- "nbinom"   # iterative transfer: no lag window to fill
  one <- probe("smc_aux")(it, 4, 10, FALSE, 0.95, TRUE)
  expect_equal(one$L, 0)
  fit1 <- vrox_infer(it, 4, "ffbs", list(num_particle = 10, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_equal(fit1$log_marginal_likelihood, 0)
  expect_equal(dim(fit1$psi), c(1, 3)); expect_equal(dim(fit1$psi_stored), c(1, 10))
  # a state error covariance without a Cholesky factor
  fr <- m; fr$param$err$full_rank <- TRUE
  V <- diag(16); V[1, 2] <- V[2, 1] <- 2
  expect_error(probe("smc_aux")(fr, y, 10, FALSE, 0.95, TRUE, var = V), "chol\\(\\): decomposition failed")
})

test_that("a long ffbs run stops at a time limit and leaves R usable", {
  lib <- dirname(find.package("vrox"))
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("library(vrox, lib.loc = %s)", deparse(lib)),
    "m <- vrox_default_model(); m$season <- NULL",
    "set.seed(1); y <- rpois(1500, 5)",
    "s <- list(num_particle = 1000, do_smoothing = TRUE)",
    "t0 <- Sys.time()",
    "r <- local({",
    "  setTimeLimit(elapsed = 0.5, transient = TRUE); on.exit(setTimeLimit())",
    "  tryCatch(vrox_infer(m, y, 'ffbs', s, NULL, TRUE), interrupt = function(e) 'interrupted',",
    "           error = function(e) 'error')",
    "})",
    "cat('RESULT', if (is.character(r)) r else 'finished', as.numeric(Sys.time() - t0, units = 'secs'), '\\n')",
    "fit <- vrox_infer(m, y[1:30], 'ffbs', list(num_particle = 50), NULL, TRUE)$fit",
    "cat('ALIVE', dim(fit$psi_stored), '\\n')"), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE,
                                  timeout = 120))
  res <- strsplit(grep("^RESULT", out, value = TRUE), " ")[[1]]
  expect_true(res[2] %in% c("interrupted", "error"))
  expect_lt(as.numeric(res[3]), 10)
  expect_true(any(grepl("^ALIVE 31 50", out)))
})

# --- full-rank proposals and backward draws -------------------------------------

test_that("full-rank proposals: closed-form kernel and exact evidence", {
  W <- 0.01; rho <- 4; a <- 20
  s <- gauss_settings(W, rho, a, lag = c(0.2, 0.3))
  s$param$err$full_rank <- TRUE
  phi <- as.numeric(probe("probe_model")(s)$Fphi)
  nP <- length(phi)
  set.seed(41)
  y <- simulate_gauss(12, phi, W, rho, a, 20)
  # the kernel at t = 8: linearised predictive and posterior mean in closed form
  t <- 8
  X <- matrix(rnorm(nP * 5, 0, 0.3), nP, 5)
  k <- probe("smc_first_stage")(s, y, t, X)
  Fv <- phi * y[t - seq_len(nP) + 1]
  for (i in 1:5) {
    g <- c(X[1, i], X[-nP, i])
    f <- a + sum(Fv * g)
    V <- max(f, 2.220446e-16)   # the Gaussian observation's approximate variance is its mean
    P <- tcrossprod(Fv) / V + diag(1 / W, nP) + diag(2.220446e-16, nP)
    mean <- solve(P, g / W + Fv * (y[t + 1] - f + sum(Fv * g)) / V)
    expect_equal(k$mean[, i], mean, tolerance = 1e-8)
    expect_equal(k$q_prop[i], dnorm(y[t + 1], f, sqrt(V + W * sum(Fv^2)), log = TRUE), tolerance = 1e-5)
    # inv(R) factor: its product with its transpose is the proposal covariance
    Ri <- k$factor[, , i]
    expect_equal(Ri %*% t(Ri), solve(P), tolerance = 1e-8)
  }
  # the filter with proposal draws and densities reproduces the Kalman likelihood
  ex <- kalman_loglik_full(y, phi, W, rho, a, nP)
  L <- replicate(10, vrox_infer(s, y, "ffbs", list(num_particle = 1000), NULL, FALSE)$fit$log_marginal_likelihood)
  expect_lt(abs(mean(L) - ex), 4 * sd(L) / sqrt(10) + 0.02)
  fit <- vrox_infer(s, y, "ffbs", list(num_particle = 100, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_false(anyNA(fit$psi))
})

test_that("backward index draws follow prior weight times transition density", {
  set.seed(51)
  prev <- c(-0.4, -0.1, 0, 0.2, 0.5)
  lp <- log(c(1, 3, 0.5, 2, 1))
  for (sdv in c(0.05, 0.3, 5)) {
    now <- rep(0.1, 20000)
    p_exact <- exp(lp) * dnorm(0.1, prev, sdv); p_exact <- p_exact / sum(p_exact)
    b <- probe("smc_smooth_index_row")(now, prev, rep(sdv, 20000), lp)
    expect_lt(max(abs(as.numeric(table(factor(b, 0:4))) / 20000 - p_exact)), 0.015)
    b <- probe("smc_smooth_index_row")(now, prev, rep(sdv, 20000), numeric(0))
    p0 <- dnorm(0.1, prev, sdv); p0 <- p0 / sum(p0)
    expect_lt(max(abs(as.numeric(table(factor(b, 0:4))) / 20000 - p0)), 0.015)
  }
  # a tiny standard deviation picks the nearest filtered particle
  b <- probe("smc_smooth_index_row")(c(0.45, -0.3, 0.05), prev, rep(2.220446e-16, 3), numeric(0))
  expect_equal(as.integer(b), c(4L, 0L, 2L))
  expect_length(probe("smc_smooth_index_row")(numeric(0), prev, numeric(0), numeric(0)), 0)
  expect_error(probe("smc_smooth_index_row")(0.1, numeric(0), 1, numeric(0)), "Mat::max\\(\\): object has no elements")
  # matrix form with a full covariance
  Wm <- matrix(c(0.2, 0.05, 0.05, 0.1), 2)
  P <- cbind(c(0, 0), c(0.3, -0.2), c(-0.4, 0.1))
  x <- c(0.1, 0)
  b <- probe("smc_smooth_index_mat")(matrix(x, 2, 20000), P, Wm)
  d <- sapply(1:3, function(i) { r <- x - P[, i]; -0.5 * sum(r * solve(Wm, r)) })
  expect_lt(max(abs(as.numeric(table(factor(b, 0:2))) / 20000 - exp(d) / sum(exp(d)))), 0.015)
})

test_that("ffbs with discounting takes the state variance from linear Bayes", {
  set.seed(61)
  m <- default_no_season(); m$zero$inflated <- FALSE
  y <- as.numeric(vrox_simulate(m, 40, 10)$y)
  fit <- vrox_infer(m, y, "ffbs", list(num_particle = 200, use_discount = TRUE, discount_factor = 0.9,
                                      do_smoothing = TRUE), NULL, FALSE)$fit
  expect_true(is.finite(fit$log_marginal_likelihood))
  expect_false(anyNA(fit$psi))
  expect_error(vrox_infer(m, y, "ffbs", list(num_particle = 20, use_discount = TRUE, discount_factor = 0), NULL, FALSE),
               "\"discount_factor\" must lie in \\(0, 1\\]")
})

test_that("per-particle parameters in the proposal kernel", {
  set.seed(71)
  s <- gauss_settings(W = 0.02, rho = 4, a = 20, lag = c(0.2, 0.3))
  s$param$err$full_rank <- TRUE
  nP <- length(probe("probe_model")(s)$Fphi)
  y <- c(20, 22, 21, 19, 23, 20, 21, 22)
  X <- matrix(rnorm(nP * 4, 0, 0.3), nP, 4)
  fs <- probe("smc_first_stage_pp")
  base <- fs(s, y, 6, X, numeric(0), matrix(0, 0, 0), FALSE, FALSE, FALSE)
  # the model's own values given per particle reproduce the model-level kernel
  # (period 1: rows = seasonal coefficient, log dispersion, lag par1, log lag par2)
  par <- matrix(c(20, log(4), 0.2, log(0.3)), 4, 4)
  same <- fs(s, y, 6, X, numeric(0), par, FALSE, TRUE, TRUE)
  expect_equal(same$q, base$q, tolerance = 1e-10)
  expect_equal(same$mean, base$mean, tolerance = 1e-10)
  # a different seasonal coefficient shifts the predictive of that particle only
  par[1, 2] <- 25
  diff <- fs(s, y, 6, X, numeric(0), par, FALSE, TRUE, FALSE)
  expect_equal(diff$q[-2], base$q[-2], tolerance = 1e-10)
  expect_false(isTRUE(all.equal(diff$q[2], base$q[2])))
  # per-particle W: without full rank the kernel is the look-ahead, whatever W is
  s2 <- s; s2$param$err$full_rank <- FALSE
  a1 <- fs(s2, y, 6, X, rep(0.02, 4), matrix(0, 0, 0), TRUE, FALSE, FALSE)
  a2 <- fs(s2, y, 6, X, numeric(0), matrix(0, 0, 0), FALSE, FALSE, FALSE)
  expect_equal(a1$q, a2$q)
  expect_error(fs(s, y, 6, X, numeric(0), matrix(0, 2, 4), FALSE, TRUE, TRUE), "lag parameters")
})
