# Caller-given adjustments of the model: lag weights given directly, a
# time-indexed scale of the transfer (reporting effects), extra infectors
# (imported cases) and missing observations.

adj_model <- function(w0 = 0.6) {
  s <- vrox_default_model()
  s$zero$inflated <- FALSE
  s$season <- NULL
  s$param$err$w0 <- w0
  s
}

# Small engine settings: every engine, few particles or draws.
adj_algo <- function(m) {
  s <- vrox_default_algo_settings(m)
  if (m %in% c("ffbs", "tfs", "mcs", "pl")) {
    s$num_particle <- 100; s$num_smooth <- 50; s$num_backward <- 3; s$max_iter <- 2
    s$do_smoothing <- TRUE
  }
  if (m == "mcmc") { s$nburnin <- 30; s$nsample <- 30 }
  if (m == "hva") { s$niter <- 20; s$nsample <- 20; s$num_particle <- 50; s$W$infer <- TRUE }
  s
}

adj_fit <- function(s, y, m, seed = 1) {
  set.seed(seed)
  vrox_infer(s, y, m, adj_algo(m), NULL, FALSE)$fit
}

# Band of Rt = softplus(psi) from a fit's psi quantiles, against the truth.
rt_coverage <- function(fit, Rt, from = 2) {
  q <- log1p(exp(fit$psi))
  i <- seq(from, length(Rt))
  mean(Rt[i] >= q[i, 1] & Rt[i] <= q[i, 3])
}

adj_series <- local({
  cache <- NULL
  function() {
    if (is.null(cache)) {
      set.seed(21)
      sim <- vrox_simulate(adj_model(), 60, 10, NULL)
      cache <<- list(y = as.vector(sim$y), Rt = as.vector(sim$Rt))
    }
    cache
  }
})

test_that("neutral adjustments reproduce the unadjusted fit", {
  d <- adj_series(); n <- length(d$y)
  s0 <- adj_model()
  s1 <- s0
  s1$obs_scale <- rep(1, n); s1$extra_infectors <- rep(0, n); s1$missing <- rep(FALSE, n)
  for (m in c("lba", "ffbs", "mcmc")) {
    a <- adj_fit(s0, d$y, m, 4); b <- adj_fit(s1, d$y, m, 4)
    expect_identical(a$psi, b$psi, info = m)
  }
})

test_that("lag weights given directly equal to the lognormal's weights give the lognormal's fit", {
  d <- adj_series()
  s0 <- adj_model()
  nL <- vrox_simulate(s0, 5, 1, NULL)$nlag
  s1 <- s0
  s1$lag_weights <- as.vector(dlognorm0(nL, s0$param$lag[1], s0$param$lag[2]))
  for (m in c("lba", "ffbs", "hva")) {
    a <- adj_fit(s0, d$y, m, 2); b <- adj_fit(s1, d$y, m, 2)
    expect_equal(a$psi, b$psi, tolerance = 1e-12, info = m)
  }
  # other weights give another fit, and nL follows their length
  s2 <- s0; s2$lag_weights <- c(0.2, 0.5, 0.3)
  expect_false(isTRUE(all.equal(adj_fit(s0, d$y, "lba")$psi, adj_fit(s2, d$y, "lba")$psi)))
  expect_equal(vrox_simulate(s2, 5, 1, NULL)$nlag, 3)
})

test_that("missing observations: every engine fits, and the stored count is never read", {
  d <- adj_series(); n <- length(d$y)
  miss <- c(15, 30, 31)            # 0-based times
  y0 <- d$y; y0[miss + 1] <- 0
  y1 <- d$y; y1[miss + 1] <- 500
  s <- adj_model(); s$missing <- (seq_len(n) - 1) %in% miss
  for (m in c("lba", "ffbs", "tfs", "mcs", "pl", "mcmc", "hva")) {
    f <- adj_fit(s, y0, m, 3)
    expect_true(all(is.finite(f$psi)), info = m)
    expect_equal(nrow(f$psi), n, info = m)
  }
  for (m in c("lba", "ffbs", "mcmc")) {
    expect_identical(adj_fit(s, y0, m, 5)$psi, adj_fit(s, y1, m, 5)$psi, info = m)
  }
  # the stored count matters when it is not flagged
  s_no <- adj_model()
  expect_false(isTRUE(all.equal(adj_fit(s_no, y0, "lba")$psi, adj_fit(s_no, y1, "lba")$psi)))
  # the evidence of the particle filter leaves the missing days out: with the
  # count flagged the log marginal likelihood does not depend on it
  a <- adj_fit(s, y0, "ffbs", 6); b <- adj_fit(s, y1, "ffbs", 6)
  expect_identical(a$log_marginal_likelihood, b$log_marginal_likelihood)
  # the posterior predictive summary does not score the missing days
  f <- adj_fit(s, y0, "lba")
  set.seed(1); p0 <- vrox_posterior_predictive(f, s, y0, 20, NULL, 0.9, FALSE)
  set.seed(1); p1 <- vrox_posterior_predictive(f, s, y1, 20, NULL, 0.9, FALSE)
  for (k in c("crps", "coverage_yhat", "interval_score_yhat", "chi")) expect_identical(p0[[k]], p1[[k]], info = k)
})

test_that("a reporting scale on the transfer is recovered by the fit that knows it", {
  s <- adj_model(w0 = log(expm1(0.6)))         # Rt near 0.6 ...
  n <- 91
  wk <- exp(c(0.5, 0.6, 0.6, 0.5, 0.4, 0.7, 0.8))  # ... times a weekday factor near 1.8
  s$obs_scale <- rep(wk, length.out = n)
  set.seed(8)
  sim <- vrox_simulate(s, n - 1, 20, NULL)
  y <- as.vector(sim$y); Rt <- as.vector(sim$Rt)
  expect_equal(as.vector(sim$ft)[2], s$obs_scale[2] * as.vector(dlognorm0(sim$nlag, 1.4, 0.3))[1] * 20 * Rt[2])
  f <- adj_fit(s, y, "lba")
  expect_gt(rt_coverage(f, Rt), 0.8)
  # ignoring the scale misplaces Rt by the factor
  s0 <- s; s0$obs_scale <- NULL
  f0 <- adj_fit(s0, y, "lba")
  expect_lt(rt_coverage(f0, Rt), 0.5)
  # particle engine with the scale
  f2 <- adj_fit(s, y, "ffbs", 2)
  expect_gt(rt_coverage(f2, Rt), 0.65)
})

test_that("imported infectors: local cases seeded by imports give the right Rt", {
  s <- adj_model(w0 = log(expm1(1.1)))
  n <- 71
  s$extra_infectors <- c(rep(15, 8), rep(0, n - 8))   # imported cases, first week
  set.seed(12)
  sim <- vrox_simulate(s, n - 1, 0, NULL)
  y <- as.vector(sim$y); Rt <- as.vector(sim$Rt)
  expect_gt(sum(y[2:8]), 0)          # local cases appear although y0 = 0
  f <- adj_fit(s, y, "lba")
  expect_gt(rt_coverage(f, Rt), 0.8)
  f2 <- adj_fit(s, y, "ffbs", 3)
  expect_gt(rt_coverage(f2, Rt), 0.65)
  # forecasting continues with no imports beyond the vector and stays finite
  set.seed(1)
  fc <- vrox_forecast(f2, s, y, 5, 4, NULL, FALSE, TRUE, FALSE)
  expect_true(all(is.finite(fc$yqt)))
})

test_that("bad adjustments are refused with clear messages", {
  s <- adj_model()
  cases <- list(
    list("lag_weights", c(0.5, -0.1), "\"lag_weights\" must hold finite, non-negative values"),
    list("lag_weights", c(0, 0), "\"lag_weights\" must be a non-empty vector with a positive sum"),
    list("lag_weights", numeric(0), "\"lag_weights\" must be a non-empty vector with a positive sum"),
    list("lag_weights", "a", "\"lag_weights\" must be a numeric vector"),
    list("obs_scale", c(1, NA), "\"obs_scale\" must hold finite, non-negative values \\(element 2"),
    list("obs_scale", c(1, -2), "\"obs_scale\" must hold finite, non-negative values"),
    list("extra_infectors", c(0, Inf), "\"extra_infectors\" must hold finite, non-negative values"),
    list("missing", c(TRUE, NA), "\"missing\" must hold finite, non-negative values"),
    list("missing", c(0, 2), "\"missing\" must be a logical \\(or 0/1\\) vector"),
    list("missing", list(1), "\"missing\" must be a numeric vector"),
    list("infector_scale", c(1, -1), "\"infector_scale\" must hold finite, non-negative values"),
    list("psi0", c(0, -1), "\"psi0\" must be c\\(mean, variance\\) of the initial state"),
    list("psi0", c(0, 1, 2), "\"psi0\" must be c\\(mean, variance\\) of the initial state"),
    list("psi0", c(NA, 1), "\"psi0\" must be c\\(mean, variance\\) of the initial state")
  )
  for (k in cases) {
    b <- s; b[[k[[1]]]] <- k[[2]]
    expect_error(vrox_infer(b, c(1, 2, 3, 4), "lba", adj_algo("lba"), NULL, FALSE), k[[3]], info = k[[1]])
    expect_error(vrox_simulate(b, 5, 1, NULL), k[[3]], info = k[[1]])
  }
  nb <- s; nb$model$sys_eq <- "nbinom"; nb$param$lag <- c(0.4, 3)
  expect_error(vrox_simulate(c(nb, list(lag_weights = c(0.5, 0.5))), 5, 1, NULL),
               "\"lag_weights\" needs the sliding transfer")
  expect_error(vrox_simulate(c(nb, list(extra_infectors = c(1, 1))), 5, 1, NULL),
               "\"extra_infectors\" needs the sliding transfer")
  expect_error(vrox_simulate(c(nb, list(infector_scale = c(2, 1))), 5, 1, NULL),
               "\"infector_scale\" needs the sliding transfer")
  lw <- s; lw$lag_weights <- c(0.3, 0.7)
  a <- adj_algo("mcmc"); a$par1$infer <- TRUE
  expect_error(vrox_infer(lw, c(1, 2, 3, 4, 5), "mcmc", a, NULL, FALSE),
               "\"lag_weights\" fixes the lag weights, so the lag parameter \"par1\" cannot be inferred")
})

test_that("the particle filter's evidence matches the exact likelihood of the adjusted Gaussian model", {
  # Linear Gaussian model (helper-particles.R) with given weights, a scale,
  # extra infectors and missing days: y is jointly Gaussian with the transfer
  # coefficients C[t, j] = s_t w_{t-j+1} (ytilde_{j-1} + x_{j-1}), and the
  # missing days drop out of the likelihood.
  exact_adj <- function(y, w, W, rho, a, v0, s, x, miss) {
    nT <- length(y) - 1
    yi <- ifelse(miss, 0, y) + x
    C <- matrix(0, nT, nT)
    for (t in 1:nT) for (l in 1:min(t, length(w))) C[t, t - l + 1] <- s[t + 1] * w[l] * yi[t - l + 1]
    keep <- !miss[-1]
    C <- C[keep, , drop = FALSE]
    K <- v0 + W * outer(1:nT, 1:nT, pmin)
    U <- chol(C %*% K %*% t(C) + diag(rho, sum(keep)))
    r <- (y[-1] - a)[keep]
    -0.5 * (sum(keep) * log(2 * pi) + 2 * sum(log(diag(U))) + sum(backsolve(U, r, transpose = TRUE)^2))
  }
  n <- 31
  s <- gauss_settings(W = 0.01, rho = 4, a = 20)
  s$param$err$w0 <- 0.5
  s$lag_weights <- c(0.3, 0.4, 0.2, 0.1)
  s$obs_scale <- rep(c(1.3, 0.8, 1), length.out = n)
  s$extra_infectors <- c(rep(15, 5), rep(0, n - 5))
  set.seed(5)
  y <- as.vector(vrox_simulate(s, n - 1, 20, NULL)$y)
  s$missing <- (seq_len(n) - 1) %in% c(4, 12, 13)
  y[c(4, 12, 13) + 1] <- 0
  ex <- exact_adj(y, s$lag_weights, 0.01, 4, 20, 1, s$obs_scale, s$extra_infectors, s$missing)
  # each adjustment moves the likelihood well beyond the Monte Carlo error
  expect_gt(abs(ex - exact_adj(y, s$lag_weights, 0.01, 4, 20, 1, rep(1, n), s$extra_infectors, s$missing)), 2)
  expect_gt(abs(ex - exact_adj(y, s$lag_weights, 0.01, 4, 20, 1, s$obs_scale, rep(0, n), s$missing)), 2)
  reps <- 8
  L <- replicate(reps, vrox_infer(s, y, "ffbs", list(num_particle = 1000), NULL, FALSE)$fit$log_marginal_likelihood)
  expect_lt(abs(mean(L) - ex), 4 * sd(L) / sqrt(reps) + 0.02)
  # the same model without the missing flags is a different likelihood
  expect_gt(abs(ex - exact_adj(y, s$lag_weights, 0.01, 4, 20, 1, s$obs_scale, s$extra_infectors, rep(FALSE, n))), 1)
})
