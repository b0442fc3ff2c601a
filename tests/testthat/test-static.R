# Static parameters: selection, packing, transforms, and the joint density
# with its gradient, checked against central finite differences of the
# density through the same transforms the samplers use.

EPS <- 2.220446e-16

# Model settings without random seasonal draws.
static_model <- function(obs = "nbinom", link = "identity", gain = "softplus", lag_dist = "lognorm",
                         lag = c(1, 0.3), rho = 20, W = 0.04, period = 0, seas = NULL,
                         zero = FALSE, full_rank = FALSE) {
  m <- list(model = list(obs_dist = obs, link_func = link, gain_func = gain, lag_dist = lag_dist,
                         sys_eq = "shift", err_dist = "gaussian"),
            param = list(obs = c(0, rho), lag = lag,
                         err = list(var = matrix(W), full_rank = full_rank)))
  if (period > 0) m$season <- list(period = period, init = seas)
  if (zero) m$zero <- list(inflated = TRUE, intercept = 0.3, coef = 0.8)
  m
}

prior <- function(name, a, b) list(infer = TRUE, prior_name = name, prior_param = c(a, b))

test_that("default settings, prior selection and packing", {
  d <- probe("static_default_settings")()
  expect_equal(names(d), c("W", "seas", "rho", "par1", "par2", "zintercept", "zzcoef"))
  expect_equal(d$W, list(infer = FALSE, prior_name = "invgamma", prior_param = c(1, 1)))
  expect_equal(d$seas, list(infer = FALSE, mh_sd = 1, prior_name = "gaussian", prior_param = c(1, 10)))
  expect_equal(d$rho, list(infer = FALSE, mh_sd = 1, prior_param = c(1, 1), prior_name = "invgamma"))
  expect_equal(d$par1$prior_param, c(0, 1))
  expect_false(d$zintercept)

  ip <- probe("static_init_prior")
  m <- static_model(period = 3, seas = c(2, 3, 4), zero = TRUE)
  # nothing inferred by default
  r <- ip(m, d)
  expect_equal(r$names, character(0)); expect_equal(r$count, 0); expect_length(r$eta, 0)
  expect_equal(r$seas[c("name", "par1", "par2")], list(name = "gaussian", par1 = 1, par2 = 10))
  # order W, seas, rho, par1, par2, zintercept, zzcoef; seas takes p slots; an
  # entry without a prior reads invgamma(0.01, 0.01)
  s <- list(zzcoef = TRUE, par2 = list(infer = TRUE), seas = prior("gaussian", 0, 2), W = prior("gamma", 2, 3),
            rho = list(infer = FALSE), zintercept = TRUE)
  r <- ip(m, s)
  expect_equal(r$names, c("W", "seas", "par2", "zintercept", "zzcoef"))
  expect_equal(r$count, 7)
  expect_equal(r$par2[c("name", "par1", "par2", "infer")], list(name = "invgamma", par1 = 0.01, par2 = 0.01, infer = TRUE))
  expect_equal(r$W[c("name", "par1", "par2")], list(name = "gamma", par1 = 2, par2 = 3))
  expect_true(r$zintercept && r$zzcoef)
  expect_equal(r$eta, c(0.04, 2, 3, 4, 0.3, 0.3, 0.8))
  expect_equal(r$eta0, rep(0, 7))
  # without seasonality there is no coefficient to select
  r <- ip(static_model(), list(seas = prior("gaussian", 0, 1), rho = prior("gamma", 1, 1)))
  expect_equal(r$names, "rho"); expect_equal(r$count, 1)
  # malformed entries
  expect_error(ip(m, list(W = TRUE)), "\"W\" must be a list")
  expect_error(ip(m, list(zzcoef = NA)), "\"zzcoef\" must be TRUE or FALSE")
  expect_error(ip(m, list(rho = list(infer = NA))), "\"infer\" must be TRUE or FALSE")
})

test_that("eta2tilde and tilde2eta: every branch, round trips and messages", {
  e2t <- probe("static_eta2tilde"); t2e <- probe("static_tilde2eta")
  nm <- c("W", "rho", "par2", "par1", "zintercept", "zzcoef")
  eta <- c(0.3, 12, 0.4, 0.7, -1.5, 2)
  for (wp in c("invgamma", "gamma", "halft", "halfnormal")) {
    for (pp in c("gaussian", "invgamma", "gamma", "beta")) {
      tl <- e2t(eta, nm, wp, pp, "poisson", 0, FALSE)
      w <- if (wp == "invgamma") -log(0.3 + EPS) else log(0.3 + EPS)
      p1 <- switch(pp, gaussian = 0.7, beta = log(0.7 + EPS) - log(0.3 + EPS), log(0.7 + EPS))
      expect_equal(tl, c(w, log(12 + EPS), log(0.4 + EPS), p1, -1.5, 2), info = paste(wp, pp))
      expect_equal(t2e(tl, nm, wp, pp, "lognorm", "poisson", 0, FALSE), eta, tolerance = 1e-12, info = paste(wp, pp))
    }
  }
  # seasonal coefficients: on the log scale for nbinom only
  expect_equal(e2t(c(2, 3), "seas", "invgamma", "gaussian", "nbinom", 2, FALSE), log(c(2, 3) + EPS))
  expect_equal(e2t(c(2, -3), "seas", "invgamma", "gaussian", "poisson", 2, FALSE), c(2, -3))
  expect_equal(t2e(c(1, 800), "seas", "invgamma", "gaussian", "lognorm", "nbinom", 2, FALSE),
               c(exp(1), .Machine$double.xmax))
  # with the seasonal-skip flag the slots pass unchanged and the parameters
  # after them keep their own slots
  expect_equal(e2t(c(2, 3, 4, 5), c("seas", "rho"), "invgamma", "gaussian", "nbinom", 3, TRUE),
               c(2, 3, 4, log(5 + EPS)))
  expect_equal(t2e(c(2, 3, 4, 0), c("seas", "rho"), "invgamma", "gaussian", "lognorm", "nbinom", 3, TRUE),
               c(2, 3, 4, 1))
  # r of a negative-binomial lag is a whole number >= 1
  for (lg in c("nbinom", "nbinomp", "solow"))
    expect_equal(t2e(c(log(2.3), -5), c("par2", "par2"), "invgamma", "gaussian", lg, "nbinom", 0, FALSE), c(3, 1))
  expect_equal(t2e(log(2.3), "par2", "invgamma", "gaussian", "lognorm", "nbinom", 0, FALSE), 2.3)
  # overflow guards
  expect_equal(t2e(-800, "W", "invgamma", "gaussian", "lognorm", "nbinom", 0, FALSE), exp(700))
  expect_equal(t2e(800, "rho", "invgamma", "gaussian", "lognorm", "nbinom", 0, FALSE), exp(700))
  # half-Cauchy W: no tilde, and tilde2eta leaves the value as it is
  expect_error(e2t(1, "W", "halfcauchy", "gaussian", "nbinom", 0, FALSE),
               "probe: W cannot be inferred under a \"halfcauchy\" prior", fixed = TRUE)
  expect_equal(t2e(0.5, "W", "halfcauchy", "gaussian", "lognorm", "nbinom", 0, FALSE), 0.5)
  expect_error(e2t(1, "par1", "invgamma", "halft", "nbinom", 0, FALSE),
               "probe: the first lag parameter (par1) cannot be inferred under a \"halft\" prior", fixed = TRUE)
  expect_error(t2e(1, "par1", "invgamma", "halft", "lognorm", "nbinom", 0, FALSE),
               "probe: the first lag parameter (par1) cannot be inferred under a \"halft\" prior", fixed = TRUE)
  for (bad in c("kappa", "r", "mu", "sd", "nonsense")) {
    expect_error(e2t(1, bad, "invgamma", "gaussian", "nbinom", 0, FALSE),
                 paste0("probe: unknown static parameter \"", bad, "\""), fixed = TRUE)
    expect_error(t2e(1, bad, "invgamma", "gaussian", "lognorm", "nbinom", 0, FALSE),
                 paste0("probe: unknown static parameter \"", bad, "\""), fixed = TRUE)
  }
  # aliases and case of the names
  expect_equal(e2t(c(2, 3), c("w", "delta"), "invgamma", "gaussian", "nbinom", 0, FALSE), c(-log(2), log(3)))
  expect_error(e2t(1:2, c("W", "rho", "par1"), "invgamma", "gaussian", "nbinom", 0, FALSE),
               "the parameter vector has 2 entries, but the inferred static parameters (W, rho, par1) take 3",
               fixed = TRUE)
})

test_that("update_params writes the fields and refreshes the lag record", {
  up <- probe("static_update_params")
  m <- static_model(period = 2, seas = c(1, 2))
  r <- up(m, c("W", "seas", "rho", "zintercept", "zzcoef"), c(0.2, 5, 6, 9, -1, 2))
  expect_equal(r[c("W", "rho", "zintercept", "zzcoef")], list(W = 0.2, rho = 9, zintercept = -1, zzcoef = 2))
  expect_equal(as.vector(r$seas), c(5, 6))
  expect_equal(r$var[1, 1], 0.2)
  expect_equal(r$error, "")
  # a lognormal lag recomputes nL within [2, 50] and its weights
  for (p2 in c(0.01, 0.3, 2)) {
    r <- up(m, c("par1", "par2"), c(1.2, p2))
    nL <- min(50, max(2, trunc(qlnorm(0.995, 1.2, sqrt(p2)))))
    expect_equal(r$nL, nL); expect_equal(r$nP, nL)
    expect_equal(as.vector(r$Fphi), as.vector(dlognorm0(nL, 1.2, p2)))
  }
  # full rank: the whole covariance follows W
  fr <- static_model(full_rank = TRUE)
  r <- up(fr, "W", 0.3)
  expect_equal(r$var, diag(0.3, nrow(r$var)))
  # an unknown name is refused before anything is written
  r <- up(m, c("rho", "kappa", "W"), c(7, 1, 0.5))
  expect_match(r$error, "probe: unknown static parameter \"kappa\"", fixed = TRUE)
  expect_equal(r$rho, 20); expect_equal(r$W, 0.04)
})

test_that("dlogJoint_deta is the derivative of logJoint in tilde for every parameter and prior branch", {
  lj <- probe("static_logjoint"); gr <- probe("static_grad"); t0 <- probe("static_tilde0")
  set.seed(42)
  nT <- 30
  psi <- c(0, cumsum(rnorm(nT, 0.02, 0.1)))
  y <- c(3, rpois(nT, 8))
  yz <- y; yz[c(6, 7, 15)] <- 0
  # structural zeros at two of the zero counts; the third zero count is active
  z <- as.numeric(yz > 0); z[7] <- 1; z[1] <- 0
  Theta3 <- rbind(psi, matrix(rnorm(2 * (nT + 1), 0, 0.2), 2))
  # Each case: model, static settings, non-centred flag, and optionally the
  # series, the indicators, the state rows and the path.
  case <- function(info, model, static, nc, y = y1, z = NULL, Theta = NULL, psi = psi1)
    list(info = info, model = model, static = static, nc = nc, y = y, z = z, psi = psi,
         Theta = if (is.null(Theta)) matrix(psi, 1) else Theta)
  y1 <- y; psi1 <- psi
  cases <- list(
    case("nbinom: W invgamma (nc), rho, par1, par2, log-scale seas",
         static_model(period = 1, seas = 1.5), list(W = prior("invgamma", 2, 0.1), rho = prior("invgamma", 2, 30),
                                                    par1 = prior("gaussian", 0.5, 1), par2 = prior("invgamma", 2, 1),
                                                    seas = prior("gaussian", 0.3, 2)), TRUE),
    case("poisson, exponential link: W gamma (nc), par1 gamma, rho unused",
         static_model(obs = "poisson", link = "exponential", lag = c(0.8, 0.4)),
         list(W = prior("gamma", 2, 20), par1 = prior("gamma", 2, 2), rho = prior("gamma", 2, 0.1)), TRUE),
    case("gaussian obs, identity gain: W halft (nc), rho with a gaussian prior, seas p = 3",
         static_model(obs = "gaussian", gain = "identity", rho = 4, period = 3, seas = c(2, 3, 1)),
         list(W = prior("halft", 0.5, 3), rho = prior("gaussian", 3, 2), seas = prior("gaussian", 1, 3)), TRUE),
    # the logistic mean is clamped at 0.999: keep eta below logit(0.999)
    case("nbinomp, logistic link: W halfnormal (centred), rho halft, par2 halfnormal",
         static_model(obs = "nbinomp", link = "logistic", gain = "identity", rho = 5),
         list(W = prior("halfnormal", 0.3, 0), rho = prior("halft", 3, 4), par2 = prior("halfnormal", 1, 0)), FALSE,
         psi = psi / 3),
    case("nbinom lag: kappa with a beta prior, W invgamma (centred)",
         static_model(lag_dist = "nbinom", lag = c(0.4, 3)),
         list(W = prior("invgamma", 2, 0.1), par1 = prior("beta", 2, 3)), FALSE),
    case("nbinom lag: kappa with a gaussian prior, rho gamma, W gamma (centred)",
         static_model(lag_dist = "nbinom", lag = c(0.4, 3)),
         list(W = prior("gamma", 2, 20), par1 = prior("gaussian", 0.5, 0.3), rho = prior("gamma", 3, 0.1)), FALSE),
    case("lognormal lag: mu with an invgamma prior, W halfcauchy (centred), rho beta",
         static_model(obs = "gaussian", rho = 0.6, lag = c(1.1, 0.3)),
         list(W = prior("halfcauchy", 1, 1), par1 = prior("invgamma", 3, 2), rho = prior("beta", 2, 2)), FALSE),
    case("lognormal lag: W halfcauchy (nc), par2 gamma",
         static_model(lag = c(1.1, 0.3)), list(W = prior("halfcauchy", 1, 1), par2 = prior("gamma", 2, 4)), TRUE),
    case("full-rank state error: W invgamma (centred)",
         static_model(full_rank = TRUE), list(W = prior("invgamma", 2, 0.1)), FALSE, Theta = Theta3),
    case("full-rank state error: W halft (centred)",
         static_model(full_rank = TRUE), list(W = prior("halft", 0.5, 3)), FALSE, Theta = Theta3),
    case("zero inflation: W invgamma (nc), zintercept, zzcoef, rho, seas",
         static_model(zero = TRUE, period = 1, seas = 2),
         list(W = prior("invgamma", 2, 0.1), rho = prior("invgamma", 2, 30), seas = prior("gaussian", 0, 1),
              zintercept = TRUE, zzcoef = TRUE), TRUE, y = yz, z = z),
    case("zero inflation: W invgamma (centred), structural zeros count in the state term",
         static_model(zero = TRUE, obs = "poisson"),
         list(W = prior("invgamma", 2, 0.1), zzcoef = TRUE), FALSE, y = yz, z = z)
  )
  for (cs in cases) {
    tl <- t0(cs$model, cs$static, length(cs$y))
    f <- function(u) lj(cs$model, cs$static, cs$y, cs$psi, cs$Theta, u, cs$nc, cs$z)
    g <- gr(cs$model, cs$static, cs$y, cs$psi, cs$Theta, tl, cs$nc, cs$z)
    fd <- vapply(seq_along(tl), function(j) {
      h <- 1e-5 * max(1, abs(tl[j]))
      up <- tl; dn <- tl; up[j] <- up[j] + h; dn[j] <- dn[j] - h
      (f(up) - f(dn)) / (2 * h)
    }, 0)
    expect_true(all(is.finite(g)), info = cs$info)
    expect_equal(g, fd, tolerance = 1e-5, info = cs$info)
  }
})

test_that("logJoint: structural zeros, the non-centred state term and the prior coordinates", {
  lj <- probe("static_logjoint")
  set.seed(3)
  nT <- 12
  psi <- c(0, cumsum(rnorm(nT, 0, 0.1)))
  y <- c(2, rpois(nT, 5)); y[5] <- 3
  z <- rep(1, nT + 1); z[1] <- 0; z[5] <- 0
  ms <- static_model(zero = TRUE, obs = "poisson")
  v <- lj(ms, list(), y, psi, matrix(psi, 1), numeric(0), FALSE, z)
  expect_lt(v, -8e16)
  # the non-centred density does not depend on W through the state: with
  # the likelihood gone (all structural zeros of zero counts) only the prior
  # and the indicator chain remain
  y0 <- rep(0, nT + 1); z0 <- rep(0, nT + 1)
  s <- list(W = prior("invgamma", 2, 0.1))
  a <- lj(ms, s, y0, psi, matrix(psi, 1), -log(0.05), TRUE, z0)
  b <- lj(ms, s, y0, psi, matrix(psi, 1), -log(0.2), TRUE, z0)
  ig_lnW <- function(W) dgamma(1 / W, 2, rate = 0.1, log = TRUE) - log(W)
  expect_equal(a - b, ig_lnW(0.05) - ig_lnW(0.2), tolerance = 1e-10)
  # centred: the Gaussian random walk of psi at every t, structural zeros included
  c1 <- lj(ms, s, y0, psi, matrix(psi, 1), -log(0.05), FALSE, z0)
  c2 <- lj(ms, s, y0, psi, matrix(psi, 1), -log(0.2), FALSE, z0)
  rw <- function(W) sum(dnorm(diff(psi), 0, sqrt(W), log = TRUE))
  expect_equal(c1 - c2, rw(0.05) - rw(0.2) + ig_lnW(0.05) - ig_lnW(0.2), tolerance = 1e-10)
  # a gaussian prior on rho (moved as ln rho) carries the Jacobian rho
  mg <- static_model(obs = "gaussian", gain = "identity")
  sr <- list(rho = prior("gaussian", 3, 2))
  yg <- rnorm(nT + 1, 5)
  d <- lj(mg, sr, yg, psi, matrix(psi, 1), log(2), FALSE) - lj(mg, sr, yg, psi, matrix(psi, 1), log(4), FALSE)
  # remove the likelihood part (same series and state, rho = 2 against 4)
  mg2 <- mg; mg2$param$obs <- c(0, 2); mg4 <- mg; mg4$param$obs <- c(0, 4)
  lik2 <- lj(mg2, list(), yg, psi, matrix(psi, 1), numeric(0), FALSE)
  lik4 <- lj(mg4, list(), yg, psi, matrix(psi, 1), numeric(0), FALSE)
  ref_prior <- dnorm(2, 3, 2, log = TRUE) + log(2) - dnorm(4, 3, 2, log = TRUE) - log(4)
  expect_equal(d - (lik2 - lik4), ref_prior, tolerance = 1e-10)
})

test_that("the seasonal score follows each observation's own density", {
  ds <- probe("static_dloglike_dseas")
  set.seed(5)
  n <- 9
  X <- sapply(0:(n - 1), function(t) as.numeric(0:2 == t %% 3))
  s <- c(0.2, 0.1, 0.3)
  y <- c(0, rpois(n - 1, 3))
  base <- runif(n, 0.1, 0.4)
  ll <- list(nbinomp = function(lam, yy) dnbinom(yy, 5, 1 - lam, log = TRUE),
             poisson = function(lam, yy) dpois(yy, lam, log = TRUE),
             gaussian = function(lam, yy) dnorm(yy, lam, sqrt(5), log = TRUE),
             nbinom = function(lam, yy) dnbinom(yy, size = 5, mu = lam, log = TRUE))
  for (obs in names(ll)) {
    for (link in c("identity", "exponential", "logistic")) {
      if (obs == "nbinomp" && link == "exponential") next
      inv <- switch(link, identity = identity, exponential = exp, logistic = plogis)
      lam_of <- function(s) c(0, inv(base[-1] + drop(crossprod(X[, -1], s))))
      tot <- function(s) sum(ll[[obs]](lam_of(s)[-1], y[-1]))
      g <- ds(y, lam_of(s), obs, 5, s, X, link)
      fd <- sapply(1:3, function(j) { h <- 1e-6; e <- replace(numeric(3), j, h); (tot(s + e) - tot(s - e)) / (2 * h) })
      # nbinom: with respect to ln s
      if (obs == "nbinom") fd <- fd * s
      expect_equal(as.vector(g), fd, tolerance = 1e-6, info = paste(obs, link))
    }
  }
})
