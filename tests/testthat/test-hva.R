# The "hva" engine: hybrid variational Bayes over the auxiliary particle
# filter.

# The default model with a fixed seasonal intercept (without "init" every
# model built from the settings draws its own) and zero inflation as asked.
hva_model <- function(zi = FALSE) {
  m <- vrox_default_model()
  m$zero$inflated <- zi
  m$season$init <- 5
  m
}
hva_small <- function(...) {
  modifyList(list(niter = 20, nsample = 10, num_particle = 50, num_particle_sample = 20), list(...))
}
hva_fit <- function(m, y, s) vrox_infer(m, y, "hva", s, NULL, FALSE)$fit

test_that("default settings, aliases and the fit without inferred parameters", {
  s <- vrox_default_algo_settings("hva")
  expect_named(s, c("W", "seas", "rho", "par1", "par2", "zintercept", "zzcoef", "nsample", "niter",
                    "num_particle", "use_discount", "discount_factor", "learning_rate", "eps_step_size", "k",
                    "sample_paths"))
  expect_identical(s[8:16], list(nsample = 1000L, niter = 5000L, num_particle = 500L, use_discount = FALSE,
                                 discount_factor = 0.95, learning_rate = 0.01, eps_step_size = 1e-6, k = 1L,
                                 sample_paths = FALSE))
  for (a in c("vb", "HybridVB", "hvb")) expect_identical(vrox_default_algo_settings(a), s)

  set.seed(1)
  m <- hva_model()
  y <- as.numeric(vrox_simulate(m, 30, 10)$y)
  fit <- hva_fit(m, y, hva_small())
  expect_named(fit, c("marglik", "psi_stored", "psi", "inferred", "elapsed_opt_us", "elapsed_sample_us", "posterior"))
  expect_equal(dim(fit$marglik), c(20, 1))
  expect_true(all(is.finite(fit$marglik)))
  expect_equal(dim(fit$psi_stored), c(31, 10))
  ref <- t(apply(fit$psi_stored, 1, quantile, probs = c(0.025, 0.5, 0.975), type = 5))
  expect_equal(fit$psi, unname(ref))
  expect_identical(fit$inferred, character(0))
  expect_true(fit$elapsed_opt_us > 0 && fit$elapsed_sample_us > 0)
  # "nburnin" stands in for a missing "niter"
  fit <- hva_fit(m, y, list(nburnin = 7, nsample = 3, num_particle = 20, num_particle_sample = 10))
  expect_equal(dim(fit$marglik), c(7, 1))
  # the same seed gives the same fit
  s <- hva_small(W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01)), sample_paths = TRUE)
  set.seed(4); f1 <- hva_fit(m, y, s)
  set.seed(4); f2 <- hva_fit(m, y, s)
  drop <- c("elapsed_opt_us", "elapsed_sample_us")
  expect_identical(f1[setdiff(names(f1), drop)], f2[setdiff(names(f2), drop)])
})

test_that("with no optimisation the draws come from the initial variational distribution", {
  # mu = -log W of the model, d = 1, B = 0, lambda = 1: -log W ~ N(-log 0.01, 1)
  set.seed(2)
  m <- hva_model()
  y <- as.numeric(vrox_simulate(m, 15, 10)$y)
  s <- list(niter = 0, nsample = 400, num_particle_sample = 5, W = list(infer = TRUE))
  fit <- hva_fit(m, y, s)
  expect_equal(dim(fit$marglik), c(0, 1))
  expect_equal(dim(fit$W), c(1, 400))
  lw <- -log(as.vector(fit$W))
  expect_lt(abs(mean(lw) + log(0.01)), 4 / sqrt(400))
  expect_lt(abs(sd(lw) - 1), 0.12)
  expect_identical(fit$inferred, "W")
})

test_that("zero inflation, the identity system, discounting and the progress lines", {
  set.seed(3)
  m <- hva_model(zi = TRUE)
  y <- as.numeric(vrox_simulate(m, 25, 10)$y)
  s <- hva_small(W = list(infer = TRUE), rho = list(infer = TRUE), zintercept = TRUE)
  fit <- hva_fit(m, y, s)
  expect_named(fit, c("marglik", "psi_stored", "psi", "z", "prob", "W", "rho", "zintercept", "inferred",
                      "elapsed_opt_us", "elapsed_sample_us", "posterior"))
  expect_equal(dim(fit$z), c(26, 1))
  expect_equal(dim(fit$prob), c(26, 10))
  expect_true(all(fit$z >= 0 & fit$z <= 1))
  expect_equal(min(fit$prob[y > 0, ][-1, ]), 1)
  expect_true(all(fit$W > 0) && all(fit$rho > 0))
  expect_identical(fit$inferred, c("W", "rho", "zintercept"))

  mi <- hva_model(); mi$model$sys_eq <- "identity"
  fit <- hva_fit(mi, y, hva_small(niter = 3, nsample = 4))
  nP <- probe("probe_model")(mi)$nP
  expect_equal(dim(fit$Theta), c(nP, 26, 4))
  expect_equal(dim(fit$psi_stored), c(nP, 4))
  expect_equal(fit$psi_stored, fit$Theta[, 26, ])

  md <- hva_model()
  expect_null(hva_fit(md, y, hva_small(niter = 3))$W_forecast)
  wf <- hva_fit(md, y, hva_small(niter = 3, use_discount = TRUE, discount_factor = 0.9))$W_forecast
  expect_true(is.numeric(wf) && length(wf) == 1 && wf > 0)

  out <- capture.output(hva_fit(md, y, hva_small(niter = 3, nsample = 2, verbose = TRUE)))
  out <- paste(out, collapse = "\n")
  expect_match(out, "\rOptimization: 3/3\nOptimization done in [0-9.]+ s.\n", perl = TRUE)
  expect_match(out, "\rSampling: 2/2\nSampling done in [0-9.]+ s.", perl = TRUE)
})

test_that("bad settings and unsupported models end in clear errors", {
  set.seed(5)
  m <- hva_model()
  y <- as.numeric(vrox_simulate(m, 15, 10)$y)
  nb <- m; nb$model$sys_eq <- "nbinom"; nb$param$lag <- c(0.5, 2)
  expect_error(hva_fit(nb, y, hva_small(par2 = list(infer = TRUE))),
               paste("VB::Hybrid::infer: priors on lag par2 (the lag order r) are not supported with sys_nbinom()",
                     "under HVA. The state dimension r+1 is fixed at construction; inferring r would change it",
                     "mid-fit."), fixed = TRUE)
  nbf <- nb; nbf$param$err$full_rank <- TRUE
  expect_error(hva_fit(nbf, y, hva_small()),
               paste("VB::Hybrid::infer: sys_nbinom() requires univariate system noise (full_rank = FALSE); the",
                     "iterative state carries deterministic past-f values that cannot be perturbed independently",
                     "of psi."), fixed = TRUE)
  cases <- list(list(hva_small(nsample = 0), "\"nsample\" must be at least 1"),
                list(hva_small(num_particle = 0), "\"num_particle\" must be at least 1"),
                list(hva_small(niter = -1), "\"niter\" must be a finite, non-negative whole number"),
                list(hva_small(learning_rate = 0), "\"learning_rate\" must lie in (0, 1]"),
                list(hva_small(kappa = list(infer = TRUE)), "unknown static parameter \"kappa\""),
                list(hva_small(w = list(infer = TRUE)), "unknown static parameter \"w\""),
                list(hva_small(W = list(infer = TRUE, prior_name = "beta")),
                     "VB::Hybrid: W cannot be inferred under a \"beta\" prior"))
  for (cs in cases) expect_error(hva_fit(m, y, cs[[1]]), cs[[2]], fixed = TRUE)
  # a non-finite score (here a degenerate half-normal prior of scale 0) skips
  # the step instead of turning every variational parameter into NaN
  s <- hva_small(W = list(infer = TRUE, prior_name = "halfnormal", prior_param = c(0, 0)))
  expect_warning(fit <- hva_fit(m, y, s), "20 of 20 optimisation steps had a non-finite gradient", fixed = TRUE)
  expect_true(all(is.finite(fit$W)))
  # a NaN in the stored psi is an R error, not a crash
  psi <- matrix(c(0, 1, NaN, 2), 2)
  expect_error(probe("vb_output_with_psi")(m, list(), psi), "quantile(): detected NaN", fixed = TRUE)
})

test_that("the lag score at a path agrees with finite differences of the log-likelihood", {
  m <- hva_model()
  set.seed(6)
  y <- as.numeric(vrox_simulate(m, 40, 10)$y)
  psi <- c(0, cumsum(rnorm(40, 0, 0.1)))
  pm <- probe("probe_model")(m)
  nL <- pm$nL
  loglik <- function(p1, lp2) {
    phi <- as.vector(probe("probe_get_Fphi")(nL, "lognorm", p1, exp(lp2)))
    lam <- vapply(2:41, function(t) {
      l <- seq_len(min(nL, t - 1))
      5 + sum(phi[l] * y[t - l] * log1p(exp(psi[t - l + 1])))
    }, 0)
    list(ll = sum(dnbinom(y[-1], size = 30, mu = lam, log = TRUE)), lam = lam)
  }
  p1 <- m$param$lag[1]; lp2 <- log(m$param$lag[2])
  r <- probe("vb_path_grad")(m, y, psi, TRUE, TRUE)
  expect_equal(r$lambda[-1], loglik(p1, lp2)$lam, tolerance = 1e-12)
  h <- 1e-5
  fd <- c((loglik(p1 + h, lp2)$ll - loglik(p1 - h, lp2)$ll) / (2 * h),
          (loglik(p1, lp2 + h)$ll - loglik(p1, lp2 - h)$ll) / (2 * h))
  expect_equal(r$grad, fd, tolerance = 1e-5)
  expect_equal(probe("vb_path_grad")(m, y, psi, FALSE, FALSE)$grad, c(0, 0))
})

test_that("AdaDelta steps follow the running-average recursion", {
  set.seed(7)
  G <- matrix(rnorm(30), 10, 3)
  r <- 0.1; e <- 1e-6
  g2 <- d2 <- numeric(3); ref <- G
  for (i in 1:10) {
    g2 <- (1 - r) * g2 + r * G[i, ]^2
    ref[i, ] <- sqrt((d2 + e) / (g2 + e)) * G[i, ]
    d2 <- (1 - r) * d2 + r * ref[i, ]^2
  }
  expect_equal(probe("vb_adadelta")(G, r, e), ref)
})

test_that("on a simulated series W is recovered, the sampled-path band covers psi and marglik levels off", {
  # Default model, nT = 100, W = 0.01, under the weak prior invgamma(1, 0.01):
  # the gradient taken at a sampled path keeps W near the truth (at the
  # smoother genealogy average it collapsed towards 0).
  set.seed(3)
  m <- hva_model()
  sim <- vrox_simulate(m, 100, 10)
  y <- as.numeric(sim$y); psi <- as.numeric(sim$psi)
  s <- list(niter = 1500, nsample = 200, num_particle = 200, num_particle_sample = 50, sample_paths = TRUE,
            W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01)))
  fit <- hva_fit(m, y, s)
  q <- quantile(fit$W, c(0.025, 0.5, 0.975))
  expect_true(q[[1]] < 0.01 && q[[3]] > 0.01)
  expect_true(q[[2]] > 0.003 && q[[2]] < 0.03)
  expect_gt(mean(psi >= fit$psi[, 1] & psi <= fit$psi[, 3]), 0.85)
  ml <- as.vector(fit$marglik)
  late <- mean(ml[1201:1500])
  expect_gt(late, mean(ml[1:150]) - 0.5)
  expect_lt(abs(late - mean(ml[751:1050])), 1)
})

test_that("under an informative prior the W draws match a grid posterior from the particle evidence", {
  # The default invgamma(1, 1) prior dominates what 100 days say about W (its
  # posterior sits near 0.15 although the likelihood peaks near the true
  # 0.01). The reference is computed on a grid of log W: the filter's
  # evidence estimates, averaged on the likelihood scale, times the prior.
  set.seed(1)
  m <- hva_model()
  y <- as.numeric(vrox_simulate(m, 100, 10)$y)
  aux <- probe("smc_aux")
  lW <- seq(log(0.02), log(1), length.out = 15)
  L <- vapply(lW, function(l) {
    mm <- m; mm$param$err$var <- matrix(exp(l))
    v <- replicate(4, aux(mm, y, 1000, FALSE, 0.95, TRUE)$L)
    max(v) + log(mean(exp(v - max(v))))
  }, 0)
  lp <- L + dgamma(exp(-lW), shape = 1, rate = 1, log = TRUE) - lW   # log density of log W
  cdf <- cumsum(exp(lp - max(lp)))
  q <- exp(approx(cdf / cdf[15], lW, c(0.1, 0.9), ties = mean, rule = 2)$y)
  m$param$err$var <- matrix(0.1)   # start where the prior puts the mass
  W <- list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 1))
  fit <- hva_fit(m, y, list(niter = 1500, nsample = 200, num_particle = 200, num_particle_sample = 20, W = W))
  expect_gt(median(fit$W), q[1])
  expect_lt(median(fit$W), q[2])
})

test_that("a long hva run stops at a time limit and leaves R usable", {
  lib <- dirname(find.package("vrox"))
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("library(vrox, lib.loc = %s)", deparse(lib)),
    "m <- vrox_default_model(); m$season$init <- 5",
    "set.seed(1); y <- rpois(300, 5)",
    "s <- vrox_default_algo_settings('hva'); s$W$infer <- TRUE",
    "t0 <- Sys.time()",
    "r <- local({",
    "  setTimeLimit(elapsed = 0.5, transient = TRUE); on.exit(setTimeLimit())",
    "  tryCatch(vrox_infer(m, y, 'hva', s, NULL, TRUE), interrupt = function(e) 'interrupted',",
    "           error = function(e) 'error')",
    "})",
    "cat('RESULT', if (is.character(r)) r else 'finished', as.numeric(Sys.time() - t0, units = 'secs'), '\\n')",
    "s <- list(niter = 5, nsample = 7, num_particle = 20, num_particle_sample = 10, W = list(infer = TRUE))",
    "fit <- vrox_infer(m, y[1:30], 'hva', s, NULL, TRUE)$fit",
    "cat('ALIVE', dim(fit$psi_stored), '\\n')"), script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE,
                                  timeout = 120))
  res <- strsplit(grep("^RESULT", out, value = TRUE), " ")[[1]]
  expect_true(res[2] %in% c("interrupted", "error"))
  expect_lt(as.numeric(res[3]), 10)
  expect_true(any(grepl("^ALIVE 31 7", out)))
})
