# Building blocks of the backward information filters: the artificial prior,
# the backward kernel and the backward first stage.

shift_G <- function(nP) {
  G <- matrix(0, nP, nP); G[1, 1] <- 1
  if (nP > 1) G[cbind(2:nP, 1:(nP - 1))] <- 1
  G
}

spd <- function(k, scale = 1) {
  A <- matrix(rnorm(k * k), k); crossprod(A) / k + diag(scale, k)
}

test_that("the artificial prior propagates N(0, 2 I) through the transition and the state noise", {
  set.seed(1)
  s <- gauss_settings(W = 0.05, lag = c(0.6, 0.3))
  nP <- probe("probe_model")(s)$nP
  y <- rpois(12, 20)
  G <- shift_G(nP)
  ref <- function(Wmat) {
    P <- 2 * diag(nP); out <- array(0, c(nP, nP, length(y))); out[, , 1] <- diag(0.5, nP)
    for (t in 2:length(y)) {
      P <- G %*% P %*% t(G) + diag(1e-8, nP) + Wmat
      out[, , t] <- solve(P)
    }
    out
  }
  ap <- probe("bk_artificial_prior")(s, y)
  expect_equal(ap$mean, matrix(0, nP, length(y)))
  E1 <- matrix(0, nP, nP); E1[1, 1] <- 0.05
  expect_equal(ap$prec, ref(E1), tolerance = 1e-6)
  # full-rank state error
  V <- spd(nP, 0.1)
  fr <- s; fr$param$err$full_rank <- TRUE
  ap <- probe("bk_artificial_prior")(fr, y, var = V)
  expect_equal(ap$prec, ref(V), tolerance = 1e-6)
  # a covariance that cannot be inverted
  expect_error(probe("bk_artificial_prior")(fr, y, var = diag(-10, nP)), "matrice is not invertible", fixed = TRUE)
})

test_that("the univariate shift kernel reverses the shift and the seasonal rotation", {
  set.seed(2)
  s <- vrox_default_model(); s$zero <- NULL
  s$param$lag <- c(0.6, 0.3)
  s$season <- list(in_state = TRUE, period = 3, init = c(2, 5, 9))
  pm <- probe("probe_model")(s); nP <- pm$nP; m <- pm$nL
  expect_equal(nP, m + 3)
  y <- rpois(10, 5)
  mu_t <- rnorm(nP); mu_next <- rnorm(nP)
  k <- probe("bk_kernel")(s, y, 3, mu_t, mu_next, diag(nP))
  # forward move without noise: lags shift down, the seasonal block rotates
  x_t <- rnorm(nP)
  x_next <- c(x_t[1], x_t[1:(m - 1)], x_t[m + c(2, 3, 1)])
  back <- drop(k$K %*% x_next)
  expect_equal(back[-m], x_t[-m])        # everything but the oldest lag comes back
  expect_equal(back[m], x_next[m])       # which starts from the previous oldest lag
  expect_equal(drop(k$offset), mu_t - drop(k$K %*% mu_next))
  E <- matrix(0, nP, nP); E[m, m] <- 1
  expect_equal(k$prec, E / 0.01); expect_equal(k$factor, E * sqrt(0.01)); expect_equal(k$logdet, log(0.01))
  # identity system: K = I, noise on every element; nbinom recursion: refused
  s2 <- vrox_default_model(); s2$zero <- NULL; s2$season <- NULL
  s2$model$sys_eq <- "identity"; s2$param$lag <- c(0.5, 0.3, 0.2)
  k <- probe("bk_kernel")(s2, y, 3, rep(0, 3), rep(0, 3), diag(3))
  expect_equal(k$K, diag(3)); expect_equal(k$prec, diag(100, 3)); expect_equal(k$logdet, 3 * log(0.01))
  s3 <- vrox_default_model(); s3$zero <- NULL; s3$season <- NULL
  s3$model$sys_eq <- "nbinom"; s3$param$lag <- c(0.5, 3)
  expect_error(probe("bk_kernel")(s3, y, 3, rep(0, 4), rep(0, 4), diag(4)),
               "backward_kernel: Wt must be either univaraite sliding trans or full-rank (discount is ok).", fixed = TRUE)
})

test_that("the full-rank kernel is the Gaussian conditional of x_t given x_t+1", {
  set.seed(3)
  s <- gauss_settings(lag = c(0.6, 0.3)); s$param$err$full_rank <- TRUE
  nP <- probe("probe_model")(s)$nP
  V <- spd(nP, 0.05); Om <- spd(nP, 0.5)
  mu_t <- rnorm(nP); y <- rpois(10, 20)
  k <- probe("bk_kernel")(s, y, 4, mu_t, rnorm(nP), Om, var = V)
  # joint Gaussian: x_t ~ N(mu_t, S0), x_t+1 = G x_t + w, w ~ N(0, V)
  G <- shift_G(nP); S0 <- solve(Om)
  Kref <- S0 %*% t(G) %*% solve(G %*% S0 %*% t(G) + V)
  Sref <- S0 - Kref %*% G %*% S0
  expect_equal(k$K, Kref, tolerance = 1e-7)
  expect_equal(drop(k$offset), drop(mu_t - Kref %*% G %*% mu_t), tolerance = 1e-7)
  expect_equal(k$factor %*% t(k$factor), Sref, tolerance = 1e-7)
  expect_equal(k$logdet, as.numeric(determinant(Sref)$modulus), tolerance = 1e-7)
})

test_that("the backward first stage scores y_t under the kernel's prediction", {
  set.seed(4)
  W <- 0.02
  s <- gauss_settings(W = W, a = 5, lag = c(0.6, 0.3))
  phi <- as.numeric(probe("probe_model")(s)$Fphi); nP <- length(phi)
  y <- round(runif(12, 5, 40))
  t <- nP + 2
  X <- matrix(rnorm(nP * 4, 0.5, 0.2), nP)
  mu_t <- rnorm(nP, 0, 0.1); mu_next <- rnorm(nP, 0, 0.1)
  Fv <- phi * y[t - seq_len(nP) + 1]   # d f_t / d x (identity gain), lag 1 first
  Vfloor <- function(f) max(max(f, 2.220446e-16) + 2.220446e-16, y[t + 1] + 2.220446e-16)
  # univariate noise: the prediction is the reversed shift, the look-ahead N(f, V)
  k <- probe("bk_kernel")(s, y, t, mu_t, mu_next, diag(nP))
  fs <- probe("bk_first_stage")(s, y, t, X, mu_t, mu_next, diag(nP))
  xh <- k$K %*% X + drop(k$offset)
  expect_equal(fs$xhat, xh)
  expect_equal(fs$mean, xh)
  f <- 5 + colSums(Fv * xh)
  expect_equal(drop(fs$q), mapply(function(fj) dnorm(y[t + 1], fj, sqrt(Vfloor(fj)), log = TRUE), f))
  expect_equal(fs$q1, fs$q[1])
  # full rank: the state integrated out under the kernel's Gaussian, and the
  # proposal is the Gaussian posterior of x_t given the linearised y_t
  fr <- s; fr$param$err$full_rank <- TRUE
  Vs <- spd(nP, 0.05); Om <- spd(nP, 0.5)
  k <- probe("bk_kernel")(fr, y, t, mu_t, mu_next, Om, var = Vs)
  fs <- probe("bk_first_stage")(fr, y, t, X, mu_t, mu_next, Om, var = Vs)
  S <- k$factor %*% t(k$factor)
  for (j in 1:4) {
    xh <- drop(k$K %*% X[, j] + k$offset)
    fj <- 5 + sum(Fv * xh)
    Q <- Vfloor(fj) + drop(t(Fv) %*% S %*% Fv)
    expect_equal(fs$q[j], dnorm(y[t + 1], fj, sqrt(Q), log = TRUE), tolerance = 1e-6)
    expect_equal(fs$mean[, j], xh + drop(S %*% Fv) * (y[t + 1] - fj) / Q, tolerance = 1e-6)
    Sp <- fs$factor[, , j] %*% t(fs$factor[, , j])
    expect_equal(Sp, S - S %*% Fv %*% t(Fv) %*% S / Q, tolerance = 1e-6)
  }
  expect_equal(fs$q1, fs$q[1]); expect_equal(fs$mean1, fs$mean[, 1, drop = FALSE])
})
