# The variational family of the hybrid engine: Yeo-Johnson transforms, their
# derivatives, draws and the gradient of the log density.

# Plain-R Yeo-Johnson (textbook form) as the reference.
yj_r <- function(th, lam) {
  ifelse(th >= 0,
         if (lam == 0) log1p(th) else ((1 + th)^lam - 1) / lam,
         if (lam == 2) -log1p(-th) else -((1 - th)^(2 - lam) - 1) / (2 - lam))
}

test_that("Yeo-Johnson transforms invert each other and match the textbook form", {
  tr <- probe("vb_yj")
  th <- c(-30, -2.5, -1e-6, 0, 1e-6, 0.7, 4, 50)
  for (lam in c(0, 1e-9, 0.3, 1, 1.6, 2 - 1e-9, 2)) {
    L <- rep(lam, length(th))
    x <- tr("forward", th, L)
    expect_equal(x, vapply(th, yj_r, 0, lam = lam), tolerance = 1e-6, info = lam)
    expect_equal(tr("inverse", x, L), th, tolerance = 1e-10, info = lam)
  }
  # lambda = 1 is the identity, with unit Jacobians and no shape sensitivity
  one <- rep(1, length(th))
  expect_equal(tr("forward", th, one), th)
  expect_equal(tr("inverse", th, one), th)
  expect_equal(tr("dinverse", th, one), one)
  expect_equal(tr("dforward", th, one), one)
  # extremes saturate instead of overflowing
  expect_equal(tr("inverse", 1000, 0), expm1(700))
  expect_equal(tr("inverse", c(-3, -1000), c(2, 2)), -expm1(c(3, 700)))
  expect_true(all(is.finite(tr("inverse", c(1e5, -1e5), c(1e-7, 2 - 1e-7)))))
})

test_that("Jacobians and the shape sensitivity agree with finite differences", {
  tr <- probe("vb_yj")
  x <- c(-6, -1.2, -1e-5, 1e-5, 0.4, 2.5, 7)
  h <- 1e-6
  for (lam in c(0.2, 0.9, 1, 1.5, 1.95)) {
    L <- rep(lam, length(x))
    fd <- (tr("inverse", x + h, L) - tr("inverse", x - h, L)) / (2 * h)
    expect_equal(tr("dinverse", x, L), fd, tolerance = 1e-6, info = lam)
    th <- tr("inverse", x, L)
    expect_equal(tr("dforward", th, L), 1 / tr("dinverse", x, L), tolerance = 1e-10, info = lam)
    # d theta / d omega, omega = log(lambda / (2 - lambda)); both sides of
    # the series switch (b = a|x| < 0.001) are covered by the tiny |x|
    om <- log(lam / (2 - lam))
    lam_of <- function(o) rep(2 / (exp(-o) + 1), length(x))
    fdg <- (tr("inverse", x, lam_of(om + h)) - tr("inverse", x, lam_of(om - h))) / (2 * h)
    expect_equal(tr("gamma", x, L), fdg, tolerance = 1e-5, info = lam)
  }
})

test_that("dlogq_dtheta is the gradient of the log density of the family", {
  dl <- probe("vb_dlogq")
  tr <- probe("vb_yj")
  set.seed(3)
  m <- 3
  mu <- c(0.3, -1, 2)
  B <- matrix(c(0.5, -0.2, 0.4), m, 1)
  d <- c(0.7, 1.1, 0.4)
  Sig <- B %*% t(B) + diag(d^2)
  Si <- solve(Sig)
  lam <- c(0.6, 1, 1.7)
  logq <- function(th) {
    x <- tr("forward", th, lam)
    r <- x - mu
    -0.5 * (m * log(2 * pi) + determinant(Sig)$modulus + sum(r * (Si %*% r))) +
      sum(log(tr("dforward", th, lam)))
  }
  for (th in list(c(0.5, -0.8, 2.2), c(-1.5, 0.1, -0.3), c(3, 2, 1))) {
    x <- tr("forward", th, lam)
    fd <- vapply(1:m, function(j) {
      e <- replace(numeric(m), j, 1e-6)
      (logq(th + e) - logq(th - e)) / 2e-6
    }, 0)
    expect_equal(as.vector(dl(Si, x, th, lam, mu)), fd, tolerance = 1e-6)
  }
  # lambda = 1: the Gaussian score -SigmaInv (theta - mu)
  th <- c(1, 2, 3)
  expect_equal(as.vector(dl(Si, th, th, rep(1, m), mu)), -as.vector(Si %*% (th - mu)))
})

test_that("draws: degenerate scales give YJ^-1(mu); batches have the family's moments", {
  rt <- probe("vb_rtheta")
  rb <- probe("vb_rtheta_batch")
  tr <- probe("vb_yj")
  lam <- c(0.5, 1, 1.8)
  mu <- c(1, -2, 0.5)
  set.seed(1); before <- .Random.seed
  r <- rt(lam, mu, matrix(0, 3, 2), rep(0, 3))
  expect_equal(as.vector(r$theta), tr("inverse", mu, lam))
  expect_length(r$z, 2); expect_length(r$eps, 3)
  expect_false(identical(.Random.seed, before))   # the draws are still made
  # one draw: theta = YJ^-1(mu + B z + d * eps) with the reported z and eps
  B <- matrix(c(0.6, -0.3, 0.2, 0, 0.5, 0.4), 3, 2)
  d <- c(0.3, 0.8, 0.5)
  r <- rt(lam, mu, B, d)
  x <- mu + B %*% r$z + d * r$eps
  expect_equal(as.vector(r$x), as.vector(x))
  expect_equal(as.vector(r$theta), tr("inverse", as.vector(x), lam))
  # a batch: YJ of its columns is N(mu, B B' + diag(d^2))
  set.seed(7)
  n <- 20000
  Th <- rb(lam, mu, B, d, n)
  X <- apply(Th, 2, tr, which = "forward", lambda = lam)
  Sig <- B %*% t(B) + diag(d^2)
  expect_lt(max(abs(rowMeans(X) - mu)), 4 * max(sqrt(diag(Sig) / n)))
  expect_lt(max(abs(cov(t(X)) - Sig)), 0.05)
  set.seed(7); expect_identical(rb(lam, mu, B, d, n), Th)
  # size mismatches are errors, not crashes
  expect_error(rt(lam, mu[1:2], B, d), "addition")
  expect_error(rt(lam, mu, B, d[1:2]), "multiplication")
  expect_error(rb(lam, mu, B[1:2, ], d, 5), "each_col|addition|multiplication")
  expect_error(probe("vb_dlogq")(diag(3), 1:3, 1:2, lam, mu), "differ in length")
})
