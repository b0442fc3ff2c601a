lba_defaults <- function(...) modifyList(vrox_default_algo_settings("lba"), list(...))

# Kalman filter and RTS smoother in plain R for the linear-Gaussian case of the
# model: identity gain and link, "shift" system, transfer f_t = sum phi_l y_{t-l} psi_{t-l+1}.
kalman_ref <- function(y, phi, W, V) {
  nL <- length(phi); n <- length(y); nT <- n - 1
  G <- matrix(0, nL, nL); G[1, 1] <- 1
  if (nL > 1) G[cbind(2:nL, 1:(nL - 1))] <- 1
  m <- matrix(0, nL, n); C <- array(0, c(nL, nL, n)); C[, , 1] <- diag(nL)
  a <- m; R <- C
  ll <- 0
  for (t in 1:nT) {
    a[, t + 1] <- G %*% m[, t]
    Rt <- G %*% C[, , t] %*% t(G); Rt[1, 1] <- Rt[1, 1] + W
    R[, , t + 1] <- Rt
    # transfer value: the last min(t, nL) counts, lag 1 first
    cnt <- min(t, nL); Yf <- numeric(nL); Yf[seq_len(cnt)] <- y[t - seq_len(cnt) + 1]
    f <- sum(phi * Yf * a[, t + 1])
    # its gradient: window y[t-nL .. t-1], or y[0 .. nL-1] early on, small counts floored
    lo <- if (t > nL) t - nL else 0
    Yg <- rev(y[(lo:(lo + nL - 1)) + 1]); Yg[Yg <= 2.220446e-16] <- 0.01 / nL
    Fv <- Yg * phi
    q <- drop(t(Fv) %*% Rt %*% Fv) + V
    ll <- ll + dnorm(y[t + 1], f, sqrt(q), log = TRUE)
    A <- Rt %*% Fv / q
    m[, t + 1] <- a[, t + 1] + A * (y[t + 1] - f)
    C[, , t + 1] <- Rt - A %*% t(A) * q
  }
  s <- m; S <- C
  for (i in (nT - 1):0) {
    B <- C[, , i + 1] %*% t(G) %*% solve(R[, , i + 2])
    s[, i + 1] <- m[, i + 1] + B %*% (s[, i + 2] - a[, i + 2])
    S[, , i + 1] <- C[, , i + 1] + B %*% (S[, , i + 2] - R[, , i + 2]) %*% t(B)
  }
  list(m = m, C = C, s = s, S = S, ll = ll)
}

# The linear-Gaussian case of the model (observation variance 4, W = 0.05,
# lognormal lags (0.3, 0.2)) and a random-walk series for it.
gaussian_case <- function() {
  s <- vrox_default_model()
  s$model <- modifyList(s$model, list(obs_dist = "gaussian", gain_func = "identity", link_func = "identity"))
  s$param$obs <- c(0, 4)
  s$param$lag <- c(0.3, 0.2)
  s$param$err$var <- matrix(0.05)
  s$season <- NULL; s$zero <- NULL
  set.seed(1)
  list(s = s, y = round(10 + cumsum(rnorm(60)), 2) + 5)
}

test_that("Gaussian linear Bayes is the Kalman filter and the RTS smoother", {
  g <- gaussian_case()
  s <- g$s
  y <- g$y
  fit <- vrox_infer(s, y, "lba", lba_defaults(), NULL, FALSE)$fit
  nL <- fit$nlag
  phi <- as.vector(dlognorm0(nL, 0.3, 0.2))
  ref <- kalman_ref(y, phi, 0.05, 4)
  expect_equal(fit$psi_filter[, 2], ref$m[1, ], tolerance = 1e-8)
  expect_equal(fit$psi_filter[, 3] - fit$psi_filter[, 2], 2 * sqrt(abs(ref$C[1, 1, ]) + 2.220446e-16), tolerance = 1e-8)
  expect_equal(fit$psi[, 2], ref$s[1, ], tolerance = 1e-8)
  expect_equal(fit$psi[, 3] - fit$psi[, 2], 2 * sqrt(abs(ref$S[1, 1, ]) + 2.220446e-16), tolerance = 1e-8)
  n <- length(y)
  expect_equal(fit$psi[n, ], fit$psi_filter[n, ])
  # the evidence is the product of the one-step-ahead predictive densities
  expect_equal(fit$log_marginal_likelihood, ref$ll, tolerance = 1e-8)
})

test_that("the count evidence is the beta negative binomial predictive, and skipping the smoother keeps it", {
  set.seed(3)
  s <- vrox_default_model(); s$season <- NULL; s$zero$inflated <- FALSE
  y <- rpois(50, 30)
  f <- vrox_infer(s, y, "lba", lba_defaults(), NULL, FALSE)$fit
  g <- vrox_infer(s, y, "lba", list(do_smoothing = FALSE), NULL, FALSE)$fit
  expect_equal(g$log_marginal_likelihood, f$log_marginal_likelihood)
  expect_equal(g$psi, f$psi_filter)
  # the beta negative binomial mass sums to 1 over the counts, so the evidence
  # of a single step is a log probability: close to the negative binomial's
  # own for a sharp forecast
  expect_true(is.finite(f$log_marginal_likelihood) && f$log_marginal_likelihood < 0)
  V <- 30; fm <- 25; q <- 4
  a0 <- fm * (fm + V) / q + 2; b0 <- (a0 - 1) * fm / V
  p <- vapply(0:2000, function(k) exp(lgamma(k + V) - lgamma(V) - lgamma(k + 1) + lbeta(a0 + V, b0 + k) - lbeta(a0, b0)), 0)
  expect_equal(sum(p), 1, tolerance = 1e-8)
  expect_equal(sum(p * (0:2000)), fm, tolerance = 1e-6)
})

test_that("the fit list for each system, and its failures", {
  set.seed(2)
  y <- rpois(40, 20)
  s <- vrox_default_model()
  fit <- vrox_infer(s, y, "LBA", lba_defaults(), NULL, TRUE)
  expect_named(fit, "fit")
  fit <- fit$fit
  # the routine's own entries first, in their order; later additions after them
  expect_named(fit, c("psi", "psi_filter", "nlag", "seasonal_period", "seasonality", "log_marginal_likelihood",
                      "log_predictive", "posterior"))
  expect_equal(sum(fit$log_predictive), fit$log_marginal_likelihood)
  expect_equal(dim(fit$psi), c(41L, 3L))
  expect_true(all(is.finite(fit$psi)))

  s2 <- s; s2$model$sys_eq <- "identity"; s2$param$lag <- c(0.5, 0.2, 0.1)
  f2 <- vrox_infer(s2, y, "lbe", lba_defaults(), NULL, FALSE)$fit
  expect_named(f2, c("mt", "Ct", "nlag", "seasonal_period", "seasonality", "log_marginal_likelihood", "log_predictive",
                     "posterior"))
  expect_equal(dim(f2$Ct), c(3L, 3L, 40L))

  s3 <- s; s3$model$sys_eq <- "nbinom"; s3$param$lag <- c(0.4, 3)
  f3 <- vrox_infer(s3, y, "linear_bayes", lba_defaults(), NULL, FALSE)$fit
  expect_true(all(f3$psi[, 3] >= f3$psi[, 1]))

  s4 <- s; s4$model$link_func <- "exponential"
  expect_error(vrox_infer(s4, y, "lba", lba_defaults(), NULL, FALSE),
               "Unknown link function for negative-binomial observation distribution.", fixed = TRUE)
  s5 <- s; s5$model$obs_dist <- "nbinomp"
  expect_error(vrox_infer(s5, y, "lba", lba_defaults(), NULL, FALSE), "Unknown observation distribution.", fixed = TRUE)
  s6 <- s; s6$model$obs_dist <- "poisson"; s6$model$link_func <- "logistic"
  expect_error(vrox_infer(s6, y, "lba", lba_defaults(), NULL, FALSE),
               "Unknown link function for Poisson observation distribution.", fixed = TRUE)
  expect_error(vrox_infer(s, rep(0, 30), "lba", lba_defaults(), NULL, FALSE),
               "the series has no positive count", fixed = TRUE)
})

test_that("Poisson with the exponential link runs the gamma conjugate on exp(eta)", {
  s <- vrox_default_model(); s$model$obs_dist <- "poisson"; s$model$link_func <- "exponential"
  s$model$gain_func <- "identity"; s$season <- NULL
  set.seed(3)
  fit <- vrox_infer(s, rpois(50, 5) + 1, "lba", lba_defaults(), NULL, FALSE)$fit
  expect_true(all(is.finite(fit$psi)))
})

test_that("discounting and the reference analysis", {
  set.seed(4)
  s <- vrox_default_model(); s$season <- NULL
  sim_y <- rpois(40, 15)
  f1 <- vrox_infer(s, sim_y, "lba", lba_defaults(use_discount = TRUE, discount_type = "first_elem"), NULL, TRUE)$fit
  f2 <- vrox_infer(s, sim_y, "lba", lba_defaults(use_discount = TRUE, discount_type = "all_lag_elems"), NULL, TRUE)$fit
  f3 <- vrox_infer(s, sim_y, "lba", lba_defaults(use_discount = TRUE, discount_type = "ALL_ELEMS"), NULL, TRUE)$fit
  expect_equal(f2$psi_filter, f3$psi_filter)
  expect_false(isTRUE(all.equal(f1$psi_filter, f2$psi_filter)))
  # the reference analysis warm start must not make the smoother blow up
  fr <- vrox_infer(s, sim_y, "lba", lba_defaults(do_reference_analysis = TRUE), NULL, TRUE)$fit
  expect_true(all(is.finite(fr$psi)))
  expect_lt(max(abs(fr$psi[, 2])), 10)
  nL <- fr$nlag
  expect_equal(length(unique(round(fr$psi_filter[2:(nL + 1), 2], 12))), 1)
})

test_that("a zero-laden series is filtered, a lone time point and bad input give clear errors", {
  s <- vrox_default_model()
  y <- c(0, 0, 3, 0, 5, 8, 0, 12, 9, 15, 0, 20, 18, 25, 0, 30, 22, 28, 31, 0, 26)
  fit <- vrox_infer(s, y, "lba", lba_defaults(), NULL, FALSE)$fit
  expect_true(all(is.finite(fit$psi)))
  cases <- list(
    list(quote(vrox_infer(s, numeric(0), "lba", list(), NULL, FALSE)), "'y' is empty"),
    list(quote(vrox_infer(s, c(1, NA, 3), "lba", list(), NULL, FALSE)), "NA"),
    list(quote(vrox_infer(s, c(1, -2, 3), "lba", list(), NULL, FALSE)), "non-negative"),
    list(quote(vrox_infer(s, 7, "lba", list(), NULL, FALSE)), "the series needs at least two values"),
    list(quote(vrox_infer(s, 1:40, "magic", list(), NULL, FALSE)), "Unknown inference method: magic"),
    list(quote(vrox_infer(s, 1:40, "HVA ", list(), NULL, FALSE)), "Unknown inference method: hva "),
    list(quote(vrox_infer(s, 1:40, "SMC", list(), NULL, FALSE)), "vrox_infer: method smc has no inference engine."),
    list(quote(vrox_infer(s, 1:40, c("lba", "x"), list(), NULL, FALSE)), "Expecting a single string value: [type=character; extent=2]."),
    list(quote(vrox_default_algo_settings("SMC")), "vrox_default_algo_settings: no default settings for method smc"),
    list(quote(vrox_infer(s, 1:40, "lba", list(), matrix(1, 2, 41), FALSE)), "Zero: dimension of beta != number of covariates in X.")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  expect_identical(c(vrox_default_algo_settings("Linear_Bayes")),
                   list(use_discount = FALSE, discount_type = "first_elem", discount_factor = 0.95,
                        do_reference_analysis = FALSE))
})

test_that("joint paths by backward sampling have the smoother's moments, lags included", {
  # Linear-Gaussian case: the paths must reproduce the smoothed mean and
  # variance of psi on every day and the smoothed covariance of the lags, so
  # that a weighted sum over lags (what the instantaneous Rt is) has the
  # variance c' S_t c, not that of comonotone marginals.
  g <- gaussian_case()
  s <- g$s
  y <- g$y
  S <- 4000
  set.seed(3)
  fit <- vrox_infer(s, y, "lba", lba_defaults(num_paths = S), NULL, FALSE)$fit
  set.seed(3)
  again <- vrox_infer(s, y, "lba", lba_defaults(num_paths = S), NULL, FALSE)$fit
  expect_identical(fit$psi_stored, again$psi_stored)
  P <- fit$psi_stored
  expect_equal(dim(P), c(length(y), S))
  ref <- kalman_ref(y, as.vector(dlognorm0(fit$nlag, 0.3, 0.2)), 0.05, 4)
  sd_s <- sqrt(ref$S[1, 1, ])
  expect_lt(max(abs(rowMeans(P) - ref$s[1, ]) / sd_s), 5 / sqrt(S))
  expect_lt(max(abs(apply(P, 1, sd) / sd_s - 1)), 0.1)
  nL <- fit$nlag
  cw <- seq_len(nL) / sum(seq_len(nL))
  for (t in c(30, length(y))) {
    lagged <- P[t - seq_len(nL) + 1, , drop = FALSE]      # psi_t, psi_t-1, ...
    v_ref <- drop(t(cw) %*% ref$S[, , t] %*% cw)
    expect_equal(var(drop(cw %*% lagged)), v_ref, tolerance = 0.1)
    # comonotone marginals would give (sum c sd)^2, far above the truth here
    expect_lt(v_ref, 0.5 * sum(cw * sqrt(diag(ref$S[, , t])))^2)
  }
})

test_that("joint paths of a count model and of the general backward step match the smoothed band", {
  set.seed(5)
  y <- rpois(50, 30)
  base <- vrox_default_model()
  nb <- base; nb$model$sys_eq <- "nbinom"; nb$param$lag <- c(0.4, 3)
  # (y[1:6] is shorter than the 16 lags of the state: the paths reach back
  # before time 0 from their first draw on)
  for (cs in list(list(base, y), list(nb, y), list(base, y[1:6]))) {
    s <- cs[[1]]
    set.seed(9)
    fit <- vrox_infer(s, cs[[2]], "lba", lba_defaults(num_paths = 3000), NULL, FALSE)$fit
    P <- fit$psi_stored
    m <- fit$psi[, 2]; sd <- (fit$psi[, 3] - fit$psi[, 1]) / 4
    expect_true(all(is.finite(P)))
    expect_lt(max(abs(rowMeans(P) - m) / sd), 0.15)
    expect_lt(max(abs(apply(P, 1, sd) / sd - 1)), 0.12)
  }
  expect_error(vrox_infer(base, y, "lba", lba_defaults(num_paths = -1), NULL, FALSE), "num_paths")
})

test_that("the update at the mode agrees with the conjugate one on steady counts and follows a collapse", {
  # Steady counts: the forecast is right, both updates weigh the counts alike.
  set.seed(3)
  s <- vrox_default_model(); s$season <- NULL; s$zero$inflated <- FALSE
  y <- rpois(80, 30)
  a <- vrox_infer(s, y, "lba", lba_defaults(), NULL, FALSE)$fit
  b <- vrox_infer(s, y, "lba", lba_defaults(mode_update = TRUE), NULL, FALSE)$fit
  expect_equal(b$psi[41:80, 2], a$psi[41:80, 2], tolerance = 0.05)
  # A burst of cases, then a case a day while the burst's infectiousness is at
  # its height: the last week's counts are about a fifth of their
  # infectiousness, so Rt must fall well below 1. The update at the mode gets
  # there; the conjugate update stays above 3 (it weighs each low count as if
  # it were as noisy as the forecast).
  si <- serial_interval(mean = 22.4, sd = 6.1)
  fit <- estimate_rt(smallpox_kosovo_1972, si, scores = FALSE)
  lam <- vrox:::infectiousness(fit$infectors, vrox:::lag_weights_of(si, fit$model))
  wk <- 51:57
  ratio <- sum(smallpox_kosovo_1972$cases[wk]) / sum(lam[wk])
  expect_lt(ratio, 0.4)
  mode <- utils::tail(fit$rt, 1)
  expect_lt(mode$Rt_median, 0.5)
  expect_lt(mode$prob_above_1, 0.15)
  old <- estimate_rt(smallpox_kosovo_1972, si, scores = FALSE, settings = list(mode_update = FALSE))
  expect_gt(utils::tail(old$rt$Rt_median, 1), 1.5)
  for (bad in list(NA, 2, "yes"))
    expect_error(estimate_rt(smallpox_kosovo_1972, si, settings = list(mode_update = bad)),
                 "`settings$mode_update` must be TRUE or FALSE", fixed = TRUE)
})

# A random model and series for the comparison of the structured recursions
# of the shift state with the general ones: every observation family the
# filter takes, the three gains, lognormal, negative-binomial and directly
# given lags (one lag included), a seasonal term outside or inside the state,
# the transfer's adjustments (missing days skip the update), an initial-state
# prior, discounting and the update at the mode. (The reference analysis is
# left out: its steps without updates are those of missing days, and its
# nearly singular warm-start covariances would measure the general
# smoother's inverse of R_t+1 rather than the structured step.)
random_lba_case <- function(i) {
  set.seed(500 + i)
  s <- vrox_default_model(); s$zero <- NULL; s$season <- NULL
  fam <- sample(c("nbinom", "poisson", "poisson_exp", "gaussian"), 1)
  s$model$obs_dist <- if (fam == "poisson_exp") "poisson" else fam
  s$model$link_func <- if (fam == "poisson_exp") "exponential" else "identity"
  # (the identity gain only where psi near 0 is a sound start: with a count
  # mean of h(psi) it makes the first forecasts degenerate; the gamma update
  # of a Poisson mean under the exponential gain diverges within days)
  s$model$gain_func <- if (fam %in% c("poisson_exp", "gaussian")) sample(c("identity", "softplus"), 1)
                       else if (fam == "nbinom") sample(c("softplus", "exponential"), 1) else "softplus"
  lag <- sample(c("lognorm", "nbinom", "given"), 1)
  if (lag == "lognorm") s$param$lag <- c(runif(1, 0.3, 2), runif(1, 0.1, 0.5))
  if (lag == "nbinom") { s$model$lag_dist <- "nbinom"; s$param$lag <- c(runif(1, 0.2, 0.6), sample(2:6, 1)) }
  if (lag == "given") { w <- runif(sample(1:6, 1)); s$lag_weights <- w / sum(w) }
  W <- 10^runif(1, -2.5, -0.5)
  s$param$err$par1 <- W; s$param$err$var <- matrix(W)
  s$param$obs <- c(0, if (fam == "gaussian") runif(1, 0.5, 5) else 10^runif(1, 0.5, 2.5))
  n <- sample(25:70, 1)
  level <- if (fam == "poisson_exp") 3 else 25
  y <- rpois(n, level * exp(cumsum(rnorm(n, 0, 0.1))))
  y[sample(n, 3)] <- 0
  if (runif(1) < 0.3) s$season <- list(period = 7L, in_state = runif(1) < 0.3, init = runif(7, 1, 3))
  if (runif(1) < 0.4) {
    s$missing <- seq_len(n) %in% sample(3:n, 2)
    s$extra_infectors <- rpois(n, 1) * (runif(n) < 0.2)
    s$obs_scale <- runif(n, 0.8, 1.2)
    s$infector_scale <- 1 / s$obs_scale
  }
  if (runif(1) < 0.5) s$exact_gradient <- TRUE
  if (runif(1) < 0.4) s$psi0 <- c(runif(1, -1, 1), runif(1, 0.5, 2))
  a <- list(mode_update = runif(1) < 0.5)
  if (runif(1) < 0.2) a <- c(a, list(use_discount = TRUE, discount_type = sample(c("first_elem", "all_elems"), 1)))
  list(s = s, y = y, a = a)
}

test_that("the structured shift recursions give the general filter and smoother to rounding", {
  moments <- probe("lba_moments")
  fast_cases <- 0
  for (i in 1:60) {
    cs <- random_lba_case(i)
    set.seed(i); gen <- moments(cs$s, cs$y, cs$a, FALSE, TRUE)
    set.seed(i); fast <- moments(cs$s, cs$y, cs$a, TRUE, TRUE)
    expect_true(all(is.finite(gen$mt)), info = paste("case", i))
    # (the general smoother inverts R_t+1, whose condition number reaches
    # 1e6 on long lags of a slow random walk: its covariances carry errors
    # of about 1e-10 themselves)
    for (k in names(gen))
      expect_equal(fast[[k]], gen[[k]], tolerance = if (k == "Ct_smooth") 1e-9 else 1e-10, info = paste("case", i, k))
    fast_cases <- fast_cases + (is.null(cs$s$season) || !cs$s$season$in_state)
  }
  # (most cases take the structured path; the others check that it is left alone)
  expect_gt(fast_cases, 40)
  # the engine's own fit is the structured one
  cs <- random_lba_case(3)
  fit <- vrox_infer(cs$s, cs$y, "lba", cs$a, NULL, FALSE)$fit
  fast <- moments(cs$s, cs$y, cs$a, TRUE, TRUE)
  expect_identical(fit$psi[, 2], fast$mt_smooth[1, ])
  # Without a random-walk variance R_t+1 is singular: both refuse to smooth alike.
  s <- vrox_default_model(); s$season <- NULL; s$param$err$par1 <- 0; s$param$err$var <- matrix(0)
  y <- rpois(40, 20)
  for (structured in c(FALSE, TRUE))
    expect_error(moments(s, y, list(), structured, TRUE), "matrice is not invertible", fixed = TRUE)
})

test_that("shift paths are the backward conditional of the oldest lag, draw for draw", {
  # Rebuilt in plain R from the Kalman moments and the same normal draws: the
  # joint state of the last day comes first (nL per path), then one draw per
  # path and day, from the last day back, of the oldest lag given the others.
  g <- gaussian_case()
  S <- 4
  set.seed(21)
  fit <- vrox_infer(g$s, g$y, "lba", lba_defaults(num_paths = S), NULL, FALSE)$fit
  P <- fit$psi_stored
  nL <- fit$nlag; n <- length(g$y); nT <- n - 1
  ref <- kalman_ref(g$y, as.vector(dlognorm0(nL, 0.3, 0.2)), 0.05, 4)
  set.seed(21); invisible(rnorm(nL * S))
  # Z[r, j]: psi of path j at time nT + 1 - r (rows past n hold the lags before time 0)
  Z <- matrix(NA_real_, n + nL - 1, S)
  Z[seq_len(nL), ] <- P[n:(n - nL + 1), ]
  o <- seq_len(nL - 1)
  for (t in (nT - 1):0) {
    C <- ref$C[, , t + 1]; m <- ref$m[, t + 1]
    cc <- solve(C[o, o], C[o, nL])
    sd <- sqrt(max(C[nL, nL] - sum(cc * C[o, nL]), 0))
    r <- nT - t
    for (j in seq_len(S)) Z[r + nL, j] <- m[nL] + sum(cc * (Z[r + o, j] - m[o])) + sd * rnorm(1)
  }
  expect_equal(P, Z[n:1, ], tolerance = 1e-7)
})

test_that("the Rt of every sampled path is the instantaneous Rt of its psi", {
  # Missing days, imported cases, reporting factors and days without
  # infectors (Lambda_t = 0 at the start: Rt is h(psi_t) there), under two
  # gains and lag sources; the reference is the front door's own R code.
  n <- 50
  set.seed(4)
  y <- rpois(n, 20); y[c(1:3, 30)] <- 0
  miss <- seq_len(n) %in% c(12, 33); y[miss] <- 0
  extra <- replace(numeric(n), c(20, 21), c(3, 5))
  sc <- rep(c(1, 1.2, 0.9), length.out = n)
  base <- vrox_default_model(); base$zero$inflated <- FALSE; base$season <- NULL
  base$missing <- miss; base$extra_infectors <- extra; base$obs_scale <- sc; base$infector_scale <- 1 / sc
  expo <- base; expo$model$gain_func <- "exponential"; expo$lag_weights <- c(0.2, 0.5, 0.3)
  for (s in list(base, expo)) {
    set.seed(8)
    fit <- vrox_infer(s, y, "lba", list(num_paths = 30, store = "rt"), NULL, FALSE)$fit
    set.seed(8)
    plain <- vrox_infer(s, y, "lba", list(num_paths = 30), NULL, FALSE)$fit
    expect_identical(fit$psi_stored, plain$psi_stored)
    expect_identical(names(fit), append(names(plain), "Rt_stored", after = match("psi_stored", names(plain))))
    phi <- if (is.null(s$lag_weights)) as.vector(dlognorm0(fit$nlag, s$param$lag[1], s$param$lag[2])) else s$lag_weights
    infectors <- ifelse(miss, 0, y / sc) + extra
    gain <- s$model$gain_func
    ref <- vrox:::inst_or_case(fit$psi_stored, infectors, phi, gain, "instantaneous")
    expect_equal(fit$Rt_stored, ref, tolerance = 1e-12)
    expect_equal(fit$Rt_stored[1:4, ], vrox:::gain_fun(gain)(fit$psi_stored[1:4, ]), tolerance = 1e-12)
  }
})

test_that("store = \"rt\" of linear Bayes: what it needs, and its refusals", {
  s <- vrox_default_model(); y <- rpois(30, 10) + 1
  nb <- s; nb$model$sys_eq <- "nbinom"; nb$param$lag <- c(0.4, 3)
  cases <- list(
    list(s, list(num_paths = 10, store = "everything"), "\"store\" of \"lba\" must be \"full\", \"minimal\" or \"rt\""),
    list(s, list(num_paths = 10, store = NA_character_), "\"store\" of \"lba\" must be"),
    list(s, list(num_paths = 10, store = c("rt", "full")), "\"store\" of \"lba\" must be"),
    list(s, list(store = "rt"), "set \"num_paths\" to the number of paths wanted (it is 0)"),
    list(nb, list(num_paths = 10, store = "rt"), "needs the \"shift\" system with the sliding transfer")
  )
  for (cs in cases) expect_error(vrox_infer(cs[[1]], y, "lba", cs[[2]], NULL, FALSE), cs[[3]], fixed = TRUE)
  for (st in c("full", "minimal")) {
    f <- vrox_infer(s, y, "lba", list(num_paths = 5, store = st), NULL, FALSE)$fit
    expect_null(f$Rt_stored)
    expect_equal(dim(f$psi_stored), c(30L, 5L))
  }
})
