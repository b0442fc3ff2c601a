# The particle learning engine "pl": forward filter with learned static
# parameters, its backward filter and two-filter smoother, and how its fits
# are evaluated.

# --- fixtures ---------------------------------------------------------------

pl_model <- function() {
  m <- vrox_default_model()
  m$season <- NULL
  m$zero$inflated <- FALSE
  m$param$err$w0 <- 0.7   # a growing epidemic: informative counts
  m
}

pl_sim <- local({
  cache <- list()
  function(seed, nT = 100) {
    key <- paste(seed, nT)
    if (is.null(cache[[key]])) {
      set.seed(seed)
      cache[[key]] <<- vrox_simulate(pl_model(), nT, 10)
    }
    cache[[key]]
  }
})

ig <- function(a, b, infer = TRUE) list(infer = infer, prior_name = "invgamma", prior_param = c(a, b))

# Posterior quantiles of a positive parameter on a grid of its logarithm:
# p(theta | y) ~ p(y | theta) p(theta), the evidence p(y | theta) from "ffbs"
# with theta fixed (itself checked against an exact Gaussian likelihood), and
# an inverse-gamma(a, b) prior.
grid_posterior <- function(y, set_param, lgrid, a, b, N = 1000) {
  ev <- sapply(lgrid, function(l) {
    vrox_infer(set_param(pl_model(), exp(l)), y, "ffbs", list(num_particle = N), NULL, FALSE)$fit$log_marginal_likelihood
  })
  lp <- ev + dgamma(exp(-lgrid), a, b, log = TRUE) - lgrid  # density of ln theta
  p <- exp(lp - max(lp)); cdf <- cumsum(p) / sum(p)
  exp(approx(cdf, lgrid, c(0.025, 0.5, 0.975), ties = mean)$y)
}

# --- settings -----------------------------------------------------------------

test_that("pl default settings: the common list, max_iter and the five priors", {
  for (m in c("pl", "Particle_Learning", "particlelearning")) {
    s <- vrox_default_algo_settings(m)
    expect_named(s, c("num_particle", "num_smooth", "num_step_ahead_forecast", "use_discount",
                      "discount_factor", "do_smoothing", "max_iter", "W", "rho", "par1", "par2", "seas"))
  }
  expect_identical(s$max_iter, 10L)
  expect_identical(s$W, list(infer = FALSE, prior_param = c(1, 1), prior_name = "invgamma"))
  expect_identical(s$par1$prior_param, c(0, 1))
  expect_identical(s$seas, list(infer = FALSE))
})

# --- forward filter -------------------------------------------------------------

test_that("with nothing learned pl is an auxiliary filter: same evidence as ffbs, only filter outputs", {
  y <- as.numeric(pl_sim(1, 40)$y)
  m <- pl_model()
  set.seed(3)
  Lp <- replicate(6, vrox_infer(m, y, "pl", list(num_particle = 800), NULL, FALSE)$fit$log_marginal_likelihood)
  Lf <- replicate(6, vrox_infer(m, y, "ffbs", list(num_particle = 800), NULL, FALSE)$fit$log_marginal_likelihood)
  expect_lt(abs(mean(Lp) - mean(Lf)), 0.25)
  fit <- vrox_infer(m, y, "pl", list(num_particle = 50), NULL, FALSE)$fit
  expect_named(fit, c("psi_filter", "eff_forward", "log_marginal_likelihood", "psi_stored", "posterior", "flat_lookahead_steps", "failed_steps"))
  expect_equal(dim(fit$psi_filter), c(41, 3))
  expect_equal(dim(fit$eff_forward), c(1, 41))
  expect_equal(fit$eff_forward[1], 0)
  expect_true(all(fit$eff_forward[-1] > 0))
  expect_equal(dim(fit$psi_stored), c(41, 50))
  expect_null(fit$Theta_stored)
  # the last row of the summary is that of the stored, equally weighted draws
  expect_equal(fit$psi_filter[41, ], unname(quantile(fit$psi_stored[41, ], c(0.025, 0.5, 0.975), type = 5)))
})

test_that("learned W and rho match their grid posteriors and cover the truth", {
  sim <- pl_sim(1)
  y <- as.numeric(sim$y)
  st <- list(num_particle = 1000, W = ig(1, 0.01), rho = ig(1, 1))
  set.seed(21)
  fit <- vrox_infer(pl_model(), y, "pl", st, NULL, FALSE)$fit
  expect_equal(dim(fit$W), c(1, 1000))
  expect_length(fit$rho, 1000)
  expect_identical(fit$log_scale, c("rho", "par2")[1])
  qW <- quantile(fit$W, c(0.025, 0.5, 0.975))
  qr <- quantile(exp(fit$rho), c(0.025, 0.5, 0.975))
  expect_true(qW[1] < 0.01 && 0.01 < qW[3])    # truth W = 0.01
  expect_true(qr[1] < 30 && 30 < qr[3])        # truth rho = 30
  # against the posteriors on a grid (each with the other parameter at its truth)
  gW <- grid_posterior(y, function(m, v) { m$param$err$var <- matrix(v); m }, seq(log(5e-4), log(0.5), length.out = 16),
                       1, 0.01, N = 500)
  gr <- grid_posterior(y, function(m, v) { m$param$obs <- c(0, v); m }, seq(log(2), log(300), length.out = 16), 1, 1,
                       N = 500)
  expect_true(qW[2] > gW[1] && qW[2] < gW[3])
  expect_true(gW[2] > qW[1] && gW[2] < qW[3])
  expect_true(qr[2] > gr[1] && qr[2] < gr[3])
  expect_true(gr[2] > qr[1] && gr[2] < qr[3])
})

test_that("learned lag parameters change the likelihood through the lag weights", {
  # The model's lag (20 lags) differs from both tight priors; each fit must
  # score the data with its particles' lag weights, as ffbs does with those
  # parameters fixed.
  y <- as.numeric(pl_sim(1, 60)$y)
  wide <- pl_model(); wide$param$lag <- c(1.2, 0.5)
  tight <- function(mu, s2) list(num_particle = 600,
    par1 = list(infer = TRUE, prior_name = "gaussian", prior_param = c(mu, 0.002)),
    par2 = list(infer = TRUE, prior_name = "lognorm", prior_param = c(log(s2), 1e-5)))
  set.seed(4)
  for (lag in list(c(1.4, 0.3), c(2.0, 0.1))) {
    fit <- vrox_infer(wide, y, "pl", tight(lag[1], lag[2]), NULL, FALSE)$fit
    m <- pl_model(); m$param$lag <- lag
    L <- vrox_infer(m, y, "ffbs", list(num_particle = 600), NULL, FALSE)$fit$log_marginal_likelihood
    expect_lt(abs(fit$log_marginal_likelihood - L), 1.5)
    expect_equal(mean(fit$par1), lag[1], tolerance = 0.01)
    expect_equal(mean(exp(fit$par2)), lag[2], tolerance = 0.02)
  }
  expect_length(fit$par1, 600); expect_length(fit$par2, 600)
  expect_identical(fit$log_scale, "par2")
  # inferring only par2 learns par1 as well
  fit <- vrox_infer(pl_model(), y[1:30], "pl", list(num_particle = 50, par2 = ig(1, 1)), NULL, FALSE)$fit
  expect_true(all(c("par1", "par2") %in% names(fit)))
  expect_gt(sd(fit$par1), 0)
})

test_that("rho and the lag particles start from their priors", {
  y <- as.numeric(pl_sim(2, 30)$y)
  y[] <- 0   # no information: the particles stay near their prior
  st <- list(num_particle = 2000, rho = list(infer = TRUE, prior_name = "gamma", prior_param = c(50, 1)),
             par1 = list(infer = TRUE, prior_name = "gaussian", prior_param = c(3, 0.1)))
  set.seed(8)
  fit <- vrox_infer(pl_model(), y[1:17], "pl", st, NULL, FALSE)$fit
  expect_equal(mean(exp(fit$rho)), 50, tolerance = 0.1)
  expect_equal(mean(fit$par1), 3, tolerance = 0.05)
})

test_that("a learned seasonal intercept covers the truth", {
  m <- pl_model()
  m$season <- list(period = 1, in_state = FALSE, init = 4)
  set.seed(5)
  sim <- vrox_simulate(m, 80, 10)
  y <- as.numeric(sim$y)
  st <- list(num_particle = 1000, seas = list(infer = TRUE, prior_name = "gaussian", prior_param = c(2, 25)))
  fit <- vrox_infer(m, y, "pl", st, NULL, FALSE)$fit
  expect_equal(dim(fit$seas), c(1, 1000))
  q <- quantile(fit$seas, c(0.025, 0.975))
  expect_true(q[1] < 4 && 4 < q[2])
  expect_true(all(fit$seas >= 0))   # identity link: coefficients stay non-negative
  # a posterior far below zero under the identity link fails after max_iter redraws
  st$seas <- list(infer = TRUE, prior_name = "gaussian", prior_param = c(-50, 0.01))
  expect_error(vrox_infer(m, y, "pl", st, NULL, FALSE), "negative varphi when using identity link", fixed = TRUE)
})

test_that("pl fits are evaluated with rho and par2 on their natural scale", {
  y <- as.numeric(pl_sim(1, 40)$y)
  m <- pl_model()
  set.seed(9)
  fit <- vrox_infer(m, y, "pl", list(num_particle = 100, rho = ig(1, 1), par2 = ig(2, 0.5)), NULL, FALSE)$fit
  nat <- fit
  nat$rho <- exp(fit$rho); nat$par2 <- exp(fit$par2); nat$log_scale <- NULL
  set.seed(1); a <- vrox_posterior_predictive(fit, m, y, 5, NULL, 0.95, FALSE)
  set.seed(1); b <- vrox_posterior_predictive(nat, m, y, 5, NULL, 0.95, FALSE)
  expect_identical(a, b)
  set.seed(2); a <- vrox_forecast(fit, m, y, 5, 3, NULL, FALSE, TRUE, FALSE)
  set.seed(2); b <- vrox_forecast(nat, m, y, 5, 3, NULL, FALSE, TRUE, FALSE)
  expect_identical(a, b)
  expect_true(all(is.finite(a$ypred_samples)))
})

test_that("pl progress lines", {
  y <- as.numeric(pl_sim(1, 20)$y)
  out <- capture.output(res <- vrox_infer(pl_model(), y, "pl", list(num_particle = 10, verbose = TRUE), NULL, FALSE))
  expect_true(grepl("\rForward Filtering: 20/20", paste(out, collapse = "\n"), fixed = TRUE))
  expect_identical(capture.output(res <- vrox_infer(pl_model(), y, "pl", list(num_particle = 10), NULL, FALSE)),
                   character(0))
})

# --- bad input ----------------------------------------------------------------

test_that("pl rejects settings it cannot honour with clear errors", {
  y <- as.numeric(pl_sim(1, 20)$y)
  m <- pl_model()
  it <- m; it$model$sys_eq <- "nbinom"; it$param$lag <- c(0.5, 3)
  cases <- list(
    list(m, list(W = ig(1, 1), W_init = list(prior_name = "halfcauchy", prior_param = c(1, 1))),
         "SMC::PL::init_W: unknown prior for W."),
    list(m, list(W = list(infer = TRUE, prior_name = "gamma", prior_param = c(1, 1))), "its prior must be \"invgamma\""),
    list(m, list(rho = list(infer = TRUE, prior_name = "halft", prior_param = c(1, 1))), "has no sampler"),
    list(m, list(rho = list(infer = TRUE, prior_name = "nosuch", prior_param = c(1, 1))), "unknown prior \"nosuch\""),
    list(m, list(rho = list(infer = TRUE, prior_name = "gaussian", prior_param = c(-100, 1))), "no positive draw"),
    list(it, list(par1 = list(infer = TRUE)), "only with the sliding transfer"),
    list(m, list(num_particle = 0), "\"num_particle\" must be at least 1"),
    list(m, list(discount_factor = 0.2), "\"discount_factor\" must lie in"),
    list(m, list(max_iter = -1), "\"max_iter\" must be")
  )
  for (cs in cases) expect_error(vrox_infer(cs[[1]], y, "pl", modifyList(list(num_particle = 10), cs[[2]]), NULL, FALSE),
                                 cs[[3]], fixed = TRUE)
})

# --- backward filter and two-filter smoother -------------------------------------

test_that("pl smoothing: outputs, the first backward step, and coverage of the true psi", {
  sim <- pl_sim(1)
  y <- as.numeric(sim$y); psi <- as.numeric(sim$psi)
  for (st in list(list(num_particle = 800, do_smoothing = TRUE),
                  list(num_particle = 800, do_smoothing = TRUE, W = ig(1, 0.01)))) {
    set.seed(31)
    fit <- vrox_infer(pl_model(), y, "pl", st, NULL, FALSE)$fit
    expect_true(all(c("psi_filter", "eff_forward", "log_marginal_likelihood", "psi_backward", "eff_backward",
                      "psi", "psi_stored") %in% names(fit)))
    expect_null(fit$z)
    eb <- as.numeric(fit$eff_backward)
    expect_equal(eb[c(1, 101)], c(0, 0))
    expect_true(all(eb[2:100] > 0))   # every backward step, the first (t = nT - 1) included
    expect_equal(fit$psi[51, ], unname(quantile(fit$psi_stored[51, ], c(0.025, 0.5, 0.975), type = 5)))
    cover <- function(q) mean(psi >= q[, 1] & psi <= q[, 3])
    expect_gt(cover(fit$psi_filter), 0.85)
    expect_gt(cover(fit$psi), 0.8)
    expect_lte(mean(fit$psi[, 3] - fit$psi[, 1]), mean(fit$psi_filter[, 3] - fit$psi_filter[, 1]))
    expect_true(all(is.finite(fit$psi)) && all(is.finite(fit$psi_backward)))
  }
})

test_that("pl smoothing edge cases: one step, full-rank noise, progress lines and refused systems", {
  u <- pl_model(); u$model$lag_dist <- "uniform"; u$param$lag <- c(2, 0)
  fit <- vrox_infer(u, c(3, 5), "pl", list(num_particle = 30, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_equal(fit$psi, fit$psi_filter)
  expect_equal(fit$psi_backward, fit$psi_filter)
  # a single observation (nT = 0): both passes are skipped
  fit <- vrox_infer(u, 3, "pl", list(num_particle = 30, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_equal(dim(fit$psi), c(1, 3))
  expect_equal(fit$psi, fit$psi_filter)
  expect_equal(as.numeric(fit$eff_backward), 0)
  y <- as.numeric(pl_sim(1, 30)$y)
  fr <- pl_model(); fr$param$err$full_rank <- TRUE
  set.seed(2)
  fit <- vrox_infer(fr, y, "pl", list(num_particle = 100, do_smoothing = TRUE), NULL, FALSE)$fit
  expect_true(all(is.finite(fit$psi)) && is.finite(fit$log_marginal_likelihood))
  out <- capture.output(res <- vrox_infer(pl_model(), y, "pl", list(num_particle = 20, do_smoothing = TRUE,
                                                                     verbose = TRUE), NULL, FALSE))
  txt <- paste(out, collapse = "\n")
  expect_true(grepl("\rBackward Filtering: 2/30", txt, fixed = TRUE))
  expect_true(grepl("\rSmoothing: 29/30", txt, fixed = TRUE))
  nb <- pl_model(); nb$model$sys_eq <- "nbinom"; nb$param$lag <- c(0.5, 3)
  expect_error(vrox_infer(nb, y, "pl", list(num_particle = 20, do_smoothing = TRUE), NULL, FALSE),
               "backward_kernel: Wt must be either univaraite sliding trans or full-rank (discount is ok).", fixed = TRUE)
  expect_silent(vrox_infer(nb, y, "pl", list(num_particle = 20), NULL, FALSE))
  id <- pl_model(); id$model$sys_eq <- "identity"; id$param$lag <- c(0.2, 0.1)
  expect_error(vrox_infer(id, y, "pl", list(num_particle = 20, do_smoothing = TRUE), NULL, FALSE),
               "smoothing needs the \"shift\" system or a full-rank state error", fixed = TRUE)
})

test_that("artificial priors: the shift closed form equals the propagated Gaussian; other systems store one copy unless parameters are learned", {
  m <- pl_model(); m$param$err$var <- matrix(0.3)
  set.seed(3)
  y <- rpois(12, 5)
  X <- matrix(rnorm(16 * 12, 0, 1.5), 16, 12)
  r <- probe("pl_shift_prior")(m, y, X)
  expect_equal(as.numeric(r$closed), as.numeric(r$propagated), tolerance = 1e-6)
  y <- as.numeric(pl_sim(1, 20)$y)
  expect_true(probe("pl_prior_store")(m, y, list(num_particle = 20, W = ig(1, 1)))$closed_form)
  fr <- pl_model(); fr$param$err$full_rank <- TRUE
  s <- probe("pl_prior_store")(fr, y, list(num_particle = 20))
  expect_false(s$closed_form)
  expect_equal(c(s$slices, s$rows), c(1, 16^2))
  s <- probe("pl_prior_store")(fr, y, list(num_particle = 20, par2 = ig(2, 0.5)))
  expect_equal(s$slices, 20)
})
