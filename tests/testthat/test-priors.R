# Prior records, prior densities and their gradients, multivariate normal
# log densities. References are R's own d* functions, closed forms and
# central finite differences.

EPS <- 2.220446e-16

test_that("Dist::init reads prior_name and prior_param and keeps what is absent", {
  dist_init <- probe("prior_dist_init")
  expect_equal(dist_init(list(), "lognorm", 1, 2), list(name = "lognorm", par1 = 1, par2 = 2))
  # the name is taken as given (no lower-casing), integers are accepted
  expect_equal(dist_init(list(prior_name = "Gamma", prior_param = c(3L, 4L)), "x", 0, 0),
               list(name = "Gamma", par1 = 3, par2 = 4))
  expect_equal(dist_init(list(prior_param = c(5, 6, 7)), "beta", 0, 0)[c("par1", "par2")],
               list(par1 = 5, par2 = 6))
  # a short parameter vector warns once per missing element and keeps the old value
  expect_warning(r <- dist_init(list(prior_param = 9), "gamma", 1, 2),
                 "subscript out of bounds (index 1 >= vector size 1)", fixed = TRUE)
  expect_equal(r, list(name = "gamma", par1 = 9, par2 = 2))
  w <- character()
  r <- withCallingHandlers(dist_init(list(prior_param = numeric(0)), "gamma", 1, 2),
                           warning = function(cnd) {
                             w <<- c(w, conditionMessage(cnd))
                             invokeRestart("muffleWarning")
                           })
  expect_equal(w, c("subscript out of bounds (index 0 >= vector size 0)",
                    "subscript out of bounds (index 1 >= vector size 0)"))
  expect_equal(r[c("par1", "par2")], list(par1 = 1, par2 = 2))
  # with warnings turned into errors the short vector is a clean R error
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(dist_init(list(prior_param = 9), "gamma", 1, 2), "subscript out of bounds")
})

test_that("Prior::init starts from invgamma(0.01, 0.01) and reads infer and mh_sd", {
  prior_init <- probe("prior_init")
  expect_equal(prior_init(list(infer = TRUE), FALSE, 1),
               list(name = "invgamma", par1 = 0.01, par2 = 0.01, infer = TRUE, mh_sd = 1))
  # absent infer resets the flag, absent mh_sd keeps the scale the record had
  expect_equal(prior_init(list(), TRUE, 0.3),
               list(name = "invgamma", par1 = 0.01, par2 = 0.01, infer = FALSE, mh_sd = 0.3))
  expect_equal(prior_init(list(prior_name = "gaussian", prior_param = c(0, 1), infer = TRUE,
                               mh_sd = 0.25), FALSE, 1),
               list(name = "gaussian", par1 = 0, par2 = 1, infer = TRUE, mh_sd = 0.25))
  expect_equal(prior_init(list(mh_sd = 0), FALSE, 1)$mh_sd, 0)
  expect_error(prior_init(list(infer = NA), FALSE, 1), "\"infer\" must be TRUE or FALSE")
  expect_error(prior_init(list(infer = c(TRUE, FALSE)), FALSE, 1), "\"infer\" must be TRUE or FALSE")
  for (bad in list(-1, NaN, Inf))
    expect_error(prior_init(list(mh_sd = bad), FALSE, 1), "\"mh_sd\" must be a finite, non-negative")
  expect_error(prior_init(list(prior_name = 1), FALSE, 1), "string")
})

test_that("dprior matches R's densities and closed forms for every family", {
  dprior <- probe("prior_dprior")
  # log density of sigma = sqrt(x) for the half families (up to their constants)
  halft_ref <- function(x, s, nu) dt(sqrt(x) / s, nu, log = TRUE) - dt(0, nu, log = TRUE)
  halfnorm_ref <- function(x, s) dnorm(sqrt(x), 0, s, log = TRUE) + 0.5 * log(2 * pi)
  # log density of ln W when W ~ inverse gamma(a, b)
  ig_logW <- function(x, a, b) a * log(b) - lgamma(a) - a * log(x) - b / x
  cases <- list(
    list("lognorm", 0.5, 0.09, c(0.3, 1.7, 4), function(x) dlnorm(x, 0.5, 0.3, log = TRUE)),
    list("koyama", -1, 4, c(0.1, 2), function(x) dlnorm(x, -1, 2, log = TRUE)),
    list("nbinom", 5, 3, c(0, 4, 11), function(x) dnbinom(x, size = 3, mu = 5, log = TRUE)),
    list("nbinomm", 2, 7, c(1, 3), function(x) dnbinom(x, size = 7, mu = 2, log = TRUE)),
    list("nbinomp", 0.3, 4, c(0, 2, 9), function(x) dnbinom(x, size = 4, prob = 0.7, log = TRUE)),
    list("solow", 0.6, 2, c(5), function(x) dnbinom(x, size = 2, prob = 0.4, log = TRUE)),
    list("poisson", 3, 0, c(0, 3, 8), function(x) dpois(x, 3, log = TRUE)),
    list("gaussian", 1, 2, c(-2, 1, 4.5), function(x) dnorm(x, 1, 2, log = TRUE)),
    list("normal", 0, 0.5, c(0.2), function(x) dnorm(x, 0, 0.5, log = TRUE)),
    list("invgamma", 2, 3, c(0.2, 1, 6), function(x) dgamma(1 / x, 2, rate = 3, log = TRUE)),
    list("ig", 0.01, 0.01, c(0.5), function(x) dgamma(1 / x, 0.01, rate = 0.01, log = TRUE)),
    list("gamma", 2, 3, c(0.1, 0.8, 3), function(x) dgamma(x, 2, rate = 3, log = TRUE)),
    list("beta", 2, 5, c(0.05, 0.3, 0.9), function(x) dbeta(x, 2, 5, log = TRUE)),
    list("halft", 1.5, 3, c(0.01, 1, 9), function(x) halft_ref(x, 1.5, 3)),
    list("half_t", 0.5, 10, c(2), function(x) halft_ref(x, 0.5, 10)),
    list("halfnormal", 2, 0, c(0.5, 4, 20), function(x) halfnorm_ref(x, 2)),
    list("half-normal", 0.3, 0, c(0.1), function(x) halfnorm_ref(x, 0.3)),
    list("halfcauchy", 1, 1, c(0.1, 50), function(x) 0 * x),
    list("uniform", 0, 1, c(-3, 7), function(x) 0 * x),
    list("flat", 0, 1, c(2), function(x) 0 * x),
    list("constant", 0, 1, c(2), function(x) 0 * x),
    # an unregistered family name takes code 0, the lognormal
    list("nonsense", 0, 1, c(0.5, 2), function(x) dlnorm(x, 0, 1, log = TRUE))
  )
  for (cs in cases) {
    x <- cs[[4]]
    ref <- cs[[5]](x)
    expect_equal(dprior(x, cs[[1]], cs[[2]], cs[[3]], TRUE, 0), ref, tolerance = 1e-12, info = cs[[1]])
    expect_equal(dprior(x, cs[[1]], cs[[2]], cs[[3]], FALSE, 0), exp(ref), tolerance = 1e-12,
                 info = cs[[1]])
  }
  # jac is ignored by the other families that R evaluates
  for (cs in list(list("lognorm", 0.4), list("gaussian", 0.4), list("poisson", 1), list("nbinomp", 2)))
    expect_equal(dprior(cs[[2]], cs[[1]], 0.5, 3, TRUE, 1), dprior(cs[[2]], cs[[1]], 0.5, 3, TRUE, 0),
                 info = cs[[1]])
  # gamma and beta with jac: the densities of ln x and of logit x
  expect_equal(dprior(c(0.4, 2), "gamma", 2, 3, TRUE, 1), dgamma(c(0.4, 2), 2, rate = 3, log = TRUE) + log(c(0.4, 2)))
  expect_equal(dprior(0.4, "gamma", 2, 3, FALSE, 1), dgamma(0.4, 2, rate = 3) * 0.4)
  expect_equal(dprior(c(0.1, 0.7), "beta", 2, 5, TRUE, 1),
               dbeta(c(0.1, 0.7), 2, 5, log = TRUE) + log(c(0.1, 0.7) * c(0.9, 0.3)))
  expect_equal(dprior(0.7, "beta", 2, 5, FALSE, 1), dbeta(0.7, 2, 5) * 0.7 * 0.3)

  # change of variable to ln W: exact log density of ln W for the inverse gamma
  x <- c(0.05, 1, 7)
  expect_equal(dprior(x, "invgamma", 2, 3, TRUE, 1),
               dgamma(1 / x, 2, rate = 3, log = TRUE) + log(1 / x + EPS))
  expect_equal(dprior(x, "invgamma", 2, 3, TRUE, 1), ig_logW(x, 2, 3), tolerance = 1e-12)
  # half families: log of d sigma / d ln W = sigma / 2
  expect_equal(dprior(x, "halft", 1.5, 3, TRUE, 1), halft_ref(x, 1.5, 3) + log(sqrt(x) / 2))
  expect_equal(dprior(x, "halfnormal", 2, 0, TRUE, 0.5), halfnorm_ref(x, 2) + log(sqrt(x) / 2))
  # the worked example
  expect_equal(dprior(4, "halfnormal", 2, 0, TRUE, 0), -log(2) - 0.5)
  expect_equal(dprior(4, "halfnormal", 2, 0, TRUE, 1), -log(2) - 0.5 + 0.5 * log(4) - log(2))
  # x is floored at EPS inside the Jacobian term
  expect_equal(dprior(0, "halfnormal", 2, 0, TRUE, 1), -log(2) + 0.5 * log(EPS) - log(2))
  # the density form of the half families is capped at exp(700) (parameters
  # chosen only to push the log density past 700)
  l <- -0.5 * (-1000) * log(1 + (-1e6) / (-1001))
  expect_equal(dprior(-1e6, "halft", 1, -1001, TRUE, 0), l)
  expect_gt(l, 700)
  expect_equal(dprior(-1e6, "halft", 1, -1001, FALSE, 0), exp(700))
  expect_equal(dprior(3, "halfcauchy", 1, 1, FALSE, 1), 1)
})

test_that("count priors at a non-integer value give density 0 with R's warning, never a jump", {
  dprior <- probe("prior_dprior")
  for (nm in c("poisson", "nbinom", "nbinomp")) {
    expect_warning(v <- dprior(1.5, nm, 0.5, 3, TRUE, 0), "non-integer x = 1.500000", fixed = TRUE)
    expect_equal(v, -Inf)
    expect_warning(v <- dprior(1.5, nm, 0.5, 3, FALSE, 0), "non-integer")
    expect_equal(v, 0)
  }
  # values within R's integer tolerance are accepted silently and rounded
  expect_silent(v <- dprior(3 + 1e-9, "poisson", 2, 0, TRUE, 0))
  expect_equal(v, dpois(3, 2, log = TRUE))
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(dprior(2.5, "poisson", 2, 0, TRUE, 0), "non-integer")
})

# Central finite difference of f at u.
fd <- function(f, u, h = 1e-5 * pmax(1, abs(u))) (f(u + h) - f(u - h)) / (2 * h)
logit <- function(x) log(x / (1 - x))
expit <- function(u) 1 / (1 + exp(-u))

test_that("dlogprior_dpar agrees with finite differences of the density it differentiates", {
  grad <- probe("prior_dlogprior_dpar")
  dprior <- probe("prior_dprior")
  # Each row: family and parameters, the jac/flip flags, the variable of
  # differentiation (u = ln x, -ln x, logit x, or x itself), the log density
  # (in that variable) whose derivative the row is, and the difference
  # between the row and the derivative of dprior(log = TRUE, jac = flag) in
  # the same variable. A zero there means the row is the gradient of dprior:
  # with jac every row is.
  scales <- list(
    x = list(to = identity, from = identity),
    log = list(to = log, from = exp),
    neglog = list(to = function(x) -log(x), from = function(v) exp(-v)),
    logit = list(to = logit, from = expit)
  )
  a <- 2.5; b <- 1.5; s <- 1.2; nu <- 4; m <- 0.7; v <- 2
  rows <- list(
    # the normal of dprior: mean par1, standard deviation par2; no transform
    list("gaussian", m, v, TRUE, FALSE, "x", function(x) dnorm(x, m, v, log = TRUE), function(x) 0 * x),
    list("gaussian", m, v, FALSE, FALSE, "x", function(x) dnorm(x, m, v, log = TRUE), function(x) 0 * x),
    # inverse gamma: log density of ln x (flip: of ln(1/x)); natural scale:
    # the inverse-gamma density of x, whereas dprior(jac = 0) is the gamma
    # density of 1/x
    list("invgamma", a, b, TRUE, FALSE, "log",
         function(x) dgamma(1 / x, a, rate = b, log = TRUE) - log(x), function(x) 0 * x),
    list("invgamma", a, b, TRUE, TRUE, "neglog",
         function(x) dgamma(1 / x, a, rate = b, log = TRUE) - log(x), function(x) 0 * x),
    list("invgamma", a, b, FALSE, FALSE, "x",
         function(x) dgamma(1 / x, a, rate = b, log = TRUE) - 2 * log(x), function(x) -2 / x),
    # gamma: log density of ln x
    list("gamma", a, b, TRUE, FALSE, "log",
         function(x) dgamma(x, a, rate = b, log = TRUE) + log(x), function(x) 0 * x),
    list("gamma", a, b, FALSE, FALSE, "x",
         function(x) dgamma(x, a, rate = b, log = TRUE), function(x) 0 * x),
    # beta: log density of logit x; without jac the row is the derivative of
    # the beta log density of x with respect to logit x (not to x)
    list("beta", a, b, TRUE, FALSE, "logit",
         function(x) dbeta(x, a, b, log = TRUE) + log(x * (1 - x)), function(x) 0 * x),
    list("beta", a, b, FALSE, FALSE, "logit",
         function(x) dbeta(x, a, b, log = TRUE), function(x) 0 * x),
    # half-t / half-normal: with jac, log density of ln W; without, the log
    # density of W itself, whereas dprior(jac = 0) is the density of sigma
    list("halft", s, nu, TRUE, FALSE, "log",
         function(x) dt(sqrt(x) / s, nu, log = TRUE) + log(sqrt(x) / 2), function(x) 0 * x),
    list("halft", s, nu, FALSE, FALSE, "x",
         function(x) dt(sqrt(x) / s, nu, log = TRUE) - log(2 * sqrt(x)), function(x) -0.5 / x),
    list("halfnormal", s, 0, TRUE, FALSE, "log",
         function(x) dnorm(sqrt(x), 0, s, log = TRUE) + log(sqrt(x) / 2), function(x) 0 * x),
    list("halfnormal", s, 0, FALSE, FALSE, "x",
         function(x) dnorm(sqrt(x), 0, s, log = TRUE) - log(2 * sqrt(x)), function(x) -0.5 / x)
  )
  for (r in rows) {
    nm <- r[[1]]; p1 <- r[[2]]; p2 <- r[[3]]; jac <- r[[4]]; flip <- r[[5]]
    sc <- scales[[r[[6]]]]
    x <- if (nm == "beta") c(0.1, 0.4, 0.85) else if (nm == "gaussian") c(-1.3, 0.2, 2) else c(0.2, 1, 3.5)
    info <- sprintf("%s jac=%s flip=%s", nm, jac, flip)
    g <- grad(x, nm, p1, p2, jac, flip)
    ref <- fd(function(u) r[[7]](sc$from(u)), sc$to(x))
    expect_equal(g, ref, tolerance = 1e-7, info = info)
    d_dprior <- fd(function(u) dprior(sc$from(u), nm, p1, p2, TRUE, as.numeric(jac)), sc$to(x))
    expect_equal(g - d_dprior, r[[8]](x), tolerance = 1e-6, info = paste(info, "vs dprior"))
  }
  # flip only matters with jac
  expect_equal(grad(1.3, "invgamma", a, b, FALSE, TRUE), grad(1.3, "invgamma", a, b, FALSE, FALSE))
  expect_equal(grad(1.3, "gamma", a, b, TRUE, TRUE), grad(1.3, "gamma", a, b, TRUE, FALSE))
})

test_that("dlogprior_dpar refuses families without a gradient", {
  grad <- probe("prior_dlogprior_dpar")
  for (nm in c("halfcauchy", "lognorm", "poisson", "uniform", "constant", "nbinom", "whatever"))
    for (jac in c(TRUE, FALSE))
      expect_error(grad(1, nm, 1, 1, jac, FALSE),
                   paste0("Dist::dlogprior_dpar: undefined for ", nm, " prior."), fixed = TRUE)
  # aliases resolve to their family
  expect_equal(grad(2, "inv-gamma", 1, 3, TRUE, FALSE), 3 / 2 - 1)
  expect_equal(grad(2, "half_normal", 1, 0, FALSE, FALSE), -0.5 * (1 / 2 + 1))
})

# Plain-R multivariate normal log density.
ldmvn <- function(x, mu, S, l2pi = log(2 * pi)) {
  d <- x - mu
  -0.5 * (length(x) * l2pi + as.numeric(determinant(S)$modulus) + sum(d * solve(S, d)))
}

test_that("dmvnorm matches a plain multivariate normal density", {
  dmvnorm <- probe("mvn_dmvnorm")
  S <- matrix(c(2, 0.6, -0.3, 0.6, 1.5, 0.2, -0.3, 0.2, 0.8), 3)
  x <- c(0.4, -1.2, 2); mu <- c(0, 0.5, 1)
  expect_equal(dmvnorm(x, mu, S, TRUE), ldmvn(x, mu, S), tolerance = 1e-12)
  expect_equal(dmvnorm(x, mu, S, FALSE), exp(ldmvn(x, mu, S)), tolerance = 1e-12)
  # the constant is ln(2 pi) to full precision
  expect_equal(dmvnorm(0, 0, matrix(1), TRUE), -0.5 * 1.8378770664093453, tolerance = 1e-15)
  # diagonal covariance
  D <- diag(c(0.5, 3, 1.2))
  expect_equal(dmvnorm(x, mu, D, TRUE), sum(dnorm(x, mu, sqrt(diag(D)), log = TRUE)), tolerance = 1e-12)
  # only the upper triangle is read
  Sbad <- S
  Sbad[lower.tri(Sbad)] <- c(9, -4, 7)
  expect_equal(dmvnorm(x, mu, Sbad, TRUE), ldmvn(x, mu, S), tolerance = 1e-12)
  # errors of the linear-algebra library
  expect_error(dmvnorm(1:2, 1:2, matrix(1:6, 2), TRUE), "symmatu(): given matrix must be square sized",
               fixed = TRUE)
  notpd <- "log_det_sympd(): given matrix is not symmetric positive definite"
  expect_error(dmvnorm(1:2, 1:2, matrix(c(1, 2, 2, 1), 2), TRUE), notpd, fixed = TRUE)
  expect_error(dmvnorm(1:2, 1:2, diag(c(1, 0)), TRUE), notpd, fixed = TRUE)
  expect_error(dmvnorm(1:3, 1:3, diag(2), TRUE), "incompatible matrix dimensions")
  expect_error(dmvnorm(1:3, 1:2, diag(3), TRUE), "subtraction")
})

test_that("dmvnorm0 is the density of mu + L'z from the factor and dmvnorm2 that of a precision", {
  dmvnorm <- probe("mvn_dmvnorm"); dmvnorm0 <- probe("mvn_dmvnorm0"); dmvnorm2 <- probe("mvn_dmvnorm2")
  S <- matrix(c(2, 0.6, -0.3, 0.6, 1.5, 0.2, -0.3, 0.2, 0.8), 3)
  L <- chol(S) # upper: S = L'L
  mu <- c(0, 0.5, 1); z <- c(0.3, -1.1, 0.7)
  theta <- mu + drop(t(L) %*% z)
  # with v = 0 the formula is the log density of theta = mu + L'z
  expect_equal(dmvnorm0(z, c(0, 0, 0), L, TRUE), dmvnorm(theta, mu, S, TRUE), tolerance = 1e-12)
  # general v, and a factor used as given (not triangular, not re-factorised)
  v <- c(0.2, 0.1, -0.4)
  M <- matrix(c(1.5, 0.3, 0.2, -0.4, 2, 0.1, 0.5, 0.6, 0.9), 3)
  expect_equal(dmvnorm0(z, v, M, TRUE),
               -0.5 * (3 * 1.8378770664093453 + 2 * sum(log(diag(M))) + sum((z - t(M) %*% v)^2)))
  expect_equal(dmvnorm0(z, v, M, FALSE), exp(dmvnorm0(z, v, M, TRUE)))

  # precision form, with its shorter constant
  x <- c(0.4, -1.2, 2)
  Om <- solve(S)
  expect_equal(dmvnorm2(x, mu, Om, TRUE), ldmvn(x, mu, S, l2pi = 1.837877), tolerance = 1e-12)
  expect_equal(dmvnorm2(x, mu, Om, TRUE) - dmvnorm(x, mu, S, TRUE),
               3 / 2 * (1.8378770664093453 - 1.837877), tolerance = 1e-6)
  expect_equal(dmvnorm2(x, mu, Om, FALSE), exp(dmvnorm2(x, mu, Om, TRUE)))
  # the density form never exceeds exp(700)
  big <- diag(1e300, 3)
  expect_gt(dmvnorm2(c(0, 0, 0), c(0, 0, 0), big, TRUE), 700)
  expect_equal(dmvnorm2(c(0, 0, 0), c(0, 0, 0), big, FALSE), exp(700))
  expect_error(dmvnorm2(1:2, 1:2, matrix(c(1, 2, 2, 1), 2), TRUE),
               "log_det_sympd(): given matrix is not symmetric positive definite", fixed = TRUE)
  expect_error(dmvnorm2(1:2, 1:2, matrix(1:6, 2), TRUE), "must be square sized")
})
