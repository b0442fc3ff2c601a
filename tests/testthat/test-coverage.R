# Coverage of the true psi by the particle engines' bands on a series
# simulated from the default model. A new engine joins by adding a row.

test_that("psi bands of the particle engines cover the simulated truth", {
  set.seed(1)
  m <- default_no_season(); m$zero$inflated <- FALSE
  m$param$err$w0 <- 1
  sim <- vrox_simulate(m, 100, 20)
  y <- as.numeric(sim$y); psi <- as.numeric(sim$psi)
  covers <- function(b) mean((psi >= b[, 1] & psi <= b[, 3])[-1])
  width <- function(b) mean((b[, 3] - b[, 1])[-1])
  engines <- list(
    tfs = list(num_particle = 1000, do_smoothing = TRUE),
    mcs = list(num_particle = 1000, num_backward = 10))
  for (e in names(engines)) {
    fit <- vrox_infer(m, y, e, engines[[e]], NULL, FALSE)$fit
    expect_gte(covers(fit$psi_filter), 0.85, label = paste(e, "filtered"))
    expect_gte(covers(fit$psi), 0.8, label = paste(e, "smoothed"))
    expect_lte(width(fit$psi), width(fit$psi_filter), label = paste(e, "band width"))
  }
})
