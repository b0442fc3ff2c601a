test_that("lognormal lag weights are differences of R's plnorm, not renormalised", {
  for (p in list(c(1, 0.5), c(1.4, 0.3), c(0.2, 1.1))) {
    w <- dlognorm0(50, p[1], p[2])
    expect_equal(dim(w), c(50L, 1L))
    expect_equal(as.vector(w), diff(plnorm(0:50, p[1], sqrt(p[2]))), tolerance = 1e-12)
  }
  expect_equal(sum(dlognorm0(50, 1, 0.5)), plnorm(50, 1, sqrt(0.5)), tolerance = 1e-12)
  expect_equal(as.vector(dlognorm0(1, 2, 0.7)), pnorm(-2 / sqrt(0.7)))
})

test_that("negative-binomial lag weights match R's dnbinom, including non-small r", {
  expect_equal(as.vector(dnbinom0(3, 0.5, 2)), c(0.25, 0.25, 0.1875))
  for (p in list(c(0.4, 5), c(0.9, 3), c(0.3, 60))) {
    expect_equal(as.vector(dnbinom0(30, p[1], p[2])), dnbinom(0:29, size = p[2], prob = 1 - p[1]),
                 tolerance = 1e-10)
  }
  expect_error(dnbinom0(0, 0.5, 2), "Number of lags, nL, must be positive.", fixed = TRUE)
})

test_that("get_Fphi dispatches by lag keyword; unknown names act as lognormal", {
  gf <- probe("probe_get_Fphi")
  expect_equal(as.vector(gf(4, "uniform", 9, 9)), rep(1, 4))
  expect_equal(gf(4, "gamma", 1, 0.5), dlognorm0(4, 1, 0.5))
  expect_equal(gf(4, "solow", 0.5, 2), dnbinom0(4, 0.5, 2))
})

test_that("get_nlag truncates the quantile and clamps it to [min, max]", {
  nl <- probe("probe_get_nlag")
  expect_equal(nl("lognorm", 1, 0.5, 0.995, 50, 2), 16)
  for (p in list(c(1.4, 0.3), c(0.5, 0.2), c(2, 0.4)))
    expect_equal(nl("lognorm", p[1], p[2], 0.995, 50, 2),
                 min(50, max(2, trunc(qlnorm(0.995, p[1], sqrt(p[2]))))))
  expect_equal(nl("nbinom", 0.4, 5, 0.99, 50, 2), min(50, max(2, qnbinom(0.99, 5, 0.6))))
  expect_equal(nl("lognorm", -3, 0.1, 0.995, 50, 2), 2)      # quantile below 2
  expect_equal(nl("lognorm", 6, 1, 0.995, 50, 2), 50)        # quantile above 50
  expect_equal(nl("lognorm", 1, 0.5, 1, 50, 2), 50)          # infinite quantile
  expect_equal(nl("uniform", 7.9, 0, 0.5, 50, 2), 7)
  expect_error(nl("lognorm", 1, 0.5, 1.5, 50, 2), "LagDist::get_nlag: probability must in (0, 1).", fixed = TRUE)
  expect_error(nl("lognorm", NaN, 0.5, 0.9, 50, 2), "quantile")
})

test_that("lag-weight gradients agree with central finite differences", {
  gg <- probe("probe_get_Fphi_grad")
  h <- 1e-6
  # lognormal: derivatives with respect to mu and log(sigma2)
  mu <- 1.2; s2 <- 0.4
  G <- gg(12, "lognorm", mu, s2)
  d_mu <- (dlognorm0(12, mu + h, s2) - dlognorm0(12, mu - h, s2)) / (2 * h)
  d_ls <- (dlognorm0(12, mu, exp(log(s2) + h)) - dlognorm0(12, mu, exp(log(s2) - h))) / (2 * h)
  expect_equal(G[, 1], as.vector(d_mu), tolerance = 1e-6)
  expect_equal(G[, 2], as.vector(d_ls), tolerance = 1e-6)
  # negative binomial: derivative with respect to logit(kappa); r is not differentiated
  k <- 0.35; r <- 4; lk <- qlogis(k)
  G <- gg(10, "nbinom", k, r)
  d_k <- (dnbinom0(10, plogis(lk + h), r) - dnbinom0(10, plogis(lk - h), r)) / (2 * h)
  expect_equal(G[, 1], as.vector(d_k), tolerance = 1e-6)
  expect_equal(G[, 2], rep(0, 10))
  expect_equal(gg(3, "uniform", 3, 0), matrix(0, 3, 2))
  expect_error(gg(5, "nbinom", 0.4, 0.5), "nbinom::dlag_dlogitkappa only valid if r >= 1.", fixed = TRUE)
})

test_that("serial interval conversions are inverse to each other and match the lognormal moments", {
  ln <- serial2lognorm(2.6, 1.5^2)
  expect_length(ln, 2)
  expect_equal(exp(ln[1] + ln[2] / 2), 2.6)
  expect_equal((exp(ln[2]) - 1) * exp(2 * ln[1] + ln[2]), 1.5^2)
  for (p in list(c(1.4, 0.3), c(-0.5, 2), c(3, 0.01)))
    expect_equal(serial2lognorm(lognorm2serial(p[1], p[2])[1], lognorm2serial(p[1], p[2])[2]), p)
})

test_that("gain functions: scalar, vector and matrix forms with their own overflow guards", {
  hs <- probe("probe_hpsi_scalar"); hv <- probe("probe_hpsi_vec"); hm <- probe("probe_hpsi_mat")
  dh <- probe("probe_dhpsi_vec")
  psi <- c(-3, -0.5, 0, 0.7, 4)
  expect_equal(as.vector(hv(psi, "softplus")), log1p(exp(psi)))
  expect_equal(as.vector(hv(psi, "exponential")), exp(psi))
  expect_equal(as.vector(hv(psi, "ramp")), pmax(psi, 2.220446e-16))
  expect_equal(as.vector(hv(psi, "identity")), psi)
  expect_equal(as.vector(hv(psi, "unknown")), psi)
  expect_equal(as.vector(hv(psi, "logistic")), psi)
  for (g in c("softplus", "exponential", "ramp", "identity"))
    expect_equal(vapply(psi, hs, 0, gain = g), as.vector(hv(psi, g)), info = g)
  m <- matrix(psi[1:4], 2)
  expect_equal(hm(m, "softplus"), matrix(log1p(exp(psi[1:4])), 2))
  # overflow guards differ between the scalar and vector forms
  expect_equal(hs(800, "exponential"), exp(700))
  expect_equal(as.vector(hv(800, "exponential")), .Machine$double.xmax)
  expect_true(is.finite(hs(800, "softplus")))
  # derivatives
  expect_equal(as.vector(dh(psi, "softplus")), plogis(psi))
  expect_equal(as.vector(dh(psi, "exponential")), exp(psi))
  expect_equal(as.vector(dh(psi, "identity")), rep(1, 5))
  expect_error(dh(1, "ramp"), "Ramp function is non-differentiable.", fixed = TRUE)
})
