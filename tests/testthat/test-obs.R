# Link functions, observation densities and the score d log p / d eta.

EPS <- 2.220446e-16

test_that("ft2mu and mu2ft follow their link, offset and scale", {
  ft2mu <- probe("probe_obs_ft2mu"); ft2mu_v <- probe("probe_obs_ft2mu_vec")
  mu2ft <- probe("probe_obs_mu2ft")
  cases <- list(
    list(ft = 2, link = "identity", mu0 = 1, scale = 2, mu = 1.5),
    list(ft = 0.3, link = "exponential", mu0 = 0.2, scale = 5, mu = exp(0.5)),
    list(ft = 0.4, link = "logistic", mu0 = 0.1, scale = 2, mu = plogis(0.25)),
    list(ft = 1.7, link = "unregistered", mu0 = 0, scale = 1, mu = 1.7)
  )
  for (cs in cases) {
    expect_equal(ft2mu(cs$ft, cs$link, cs$mu0, cs$scale), cs$mu, info = cs$link)
    expect_equal(ft2mu_v(c(cs$ft, cs$ft), cs$link, cs$mu0, cs$scale), matrix(c(cs$mu, cs$mu)), info = cs$link)
    expect_equal(mu2ft(cs$mu, cs$link, cs$mu0, cs$scale), cs$ft, info = cs$link)
  }
})

test_that("the logistic mean is clamped to [EPS, 0.999]; exponentials guard as documented", {
  ft2mu <- probe("probe_obs_ft2mu"); ft2mu_v <- probe("probe_obs_ft2mu_vec")
  expect_identical(ft2mu(40, "logistic", 0, 1), 0.999)
  expect_identical(ft2mu(-800, "logistic", 0, 1), EPS)
  expect_identical(ft2mu_v(c(40, -800, 0), "logistic", 0, 1)[, 1], c(0.999, EPS, 0.5))
  # scalar form: exp(min(x, 700)); vector form: plain exp
  expect_identical(ft2mu(800, "exponential", 0, 1), exp(700))
  expect_identical(ft2mu_v(800, "exponential", 0, 1)[1, 1], Inf)
})

test_that("only the vector link and the inverse link lower-case the keyword", {
  ft2mu <- probe("probe_obs_ft2mu"); ft2mu_v <- probe("probe_obs_ft2mu_vec")
  mu2ft <- probe("probe_obs_mu2ft")
  expect_equal(ft2mu(1, "Exponential", 0, 1), 1)               # unregistered -> identity
  expect_equal(ft2mu_v(1, "Exponential", 0, 1)[1, 1], exp(1))
  expect_equal(mu2ft(exp(2), "EXPONENTIAL", 0, 1), 2)
})

test_that("loglike agrees with R's densities, with the documented mean floor", {
  ll <- probe("probe_obs_loglike")
  for (lg in c(TRUE, FALSE)) {
    for (y in c(0, 3, 17)) {
      expect_equal(ll(y, "nbinom", 4.2, 7, lg), dnbinom(y, size = 7, mu = 4.2, log = lg))
      expect_equal(ll(y, "nbinomm", 4.2, 7, lg), dnbinom(y, size = 7, mu = 4.2, log = lg))
      expect_equal(ll(y, "nbinomp", 0.3, 7, lg), dnbinom(y, 7, 0.7, log = lg))
      expect_equal(ll(y, "poisson", 4.2, 30, lg), dpois(y, 4.2, log = lg))
      expect_equal(ll(y + 0.25, "gaussian", 4.2, 2.5, lg), dnorm(y + 0.25, 4.2, sqrt(2.5), log = lg))
      expect_equal(ll(y, "normal", -1, 2.5, lg), dnorm(y, -1, sqrt(2.5), log = lg))
      expect_identical(ll(y, "lognorm", 4.2, 7, lg), 0)   # not an observation keyword
    }
  }
  # a mean of zero is floored at EPS for the count densities
  expect_equal(ll(3, "nbinom", 0, 30, TRUE), dnbinom(3, size = 30, mu = EPS, log = TRUE))
  expect_equal(ll(0, "poisson", -2, 30, FALSE), dpois(0, EPS))
  # but not for the Gaussian mean or the nbinomp probability
  expect_equal(ll(1, "gaussian", -3, 4, TRUE), dnorm(1, -3, 2, log = TRUE))
})

test_that("a non-integer count warns as R does and stays safe with warn = 2", {
  ll <- probe("probe_obs_loglike")
  expect_warning(v <- ll(2.5, "poisson", 3, 30, TRUE), "non-integer x = 2.500000")
  expect_identical(v, -Inf)
  expect_warning(v <- ll(2.5, "nbinom", 3, 30, FALSE), "non-integer x")
  expect_identical(v, 0)
  # invalid parameters give NaN before the count is examined, as in R
  expect_true(is.nan(suppressWarnings(ll(2.5, "nbinomp", 1.5, 30, TRUE))))
  old <- options(warn = 2); on.exit(options(old))
  expect_error(ll(2.5, "poisson", 3, 30, TRUE), "non-integer")
})

# log p(y | eta) through the link used by the score (no clamping needed in
# the interior of the range).
loglik_eta <- function(eta, y, rho, obs, link) {
  mu <- switch(link, exponential = exp(eta), logistic = plogis(eta), eta)
  switch(obs,
         nbinom = dnbinom(y, size = rho, mu = mu, log = TRUE),
         nbinomp = dnbinom(y, rho, 1 - mu, log = TRUE),
         poisson = dpois(y, mu, log = TRUE),
         gaussian = dnorm(y, mu, sqrt(rho), log = TRUE))
}

test_that("dloglik_deta matches central finite differences of the log-likelihood", {
  d <- probe("probe_obs_dloglik_deta")
  cases <- expand.grid(obs = c("nbinom", "poisson", "gaussian"), link = c("identity", "exponential"),
                       stringsAsFactors = FALSE)
  cases <- rbind(cases, data.frame(obs = "nbinomp", link = c("logistic", "identity")))
  cases <- rbind(cases, data.frame(obs = c("nbinom", "poisson", "gaussian"), link = "logistic"))
  h <- 1e-6
  for (i in seq_len(nrow(cases))) {
    obs <- cases$obs[i]; link <- cases$link[i]
    eta <- switch(link, identity = if (obs == "nbinomp") 0.35 else 4.3, exponential = 1.2, logistic = -0.4)
    for (y in c(0, 2, 7)) {
      fd <- (loglik_eta(eta + h, y, 6, obs, link) - loglik_eta(eta - h, y, 6, obs, link)) / (2 * h)
      expect_equal(d(eta, y, 6, obs, link), fd, tolerance = 1e-6, info = paste(obs, link, y))
    }
  }
  expect_identical(d(0, 5, 1, "poisson", "exponential"), 4)
})

test_that("dloglik_deta checks its distribution and the nbinom parameters", {
  d <- probe("probe_obs_dloglik_deta")
  expect_error(d(1, 2, -1, "nbinom", "identity"), "nbinomm::dlogp_dlambda: lambda and rho must be positive.", fixed = TRUE)
  expect_error(d(-1, 2, 3, "nbinom", "identity"), "lambda and rho must be positive", fixed = TRUE)
  expect_equal(d(1, 2, 0, "nbinom", "identity"), 2 / (1 + EPS) - 2 / 1)   # rho = 0 passes
  expect_error(d(1, 2, 3, "lognorm", "identity"),
               "Model::dloglik_deta: observation distribution must be nbinomm, nbinomp, poisson, or gaussian.", fixed = TRUE)
  # an unregistered link acts as identity
  expect_identical(d(2.5, 4, 3, "poisson", "probit"), d(2.5, 4, 3, "poisson", "identity"))
})
