# The engine table: every keyword of a method reaches the same row.

test_that("every alias of a method has the canonical method's defaults and fit", {
  aliases <- list(lba = c("LBE", "linearbayes", "linear_bayes"), tfs = c("two_filter", "TwoFilter"),
                  pl = c("particlelearning", "particle_learning"),
                  hva = c("hybridvariation", "hybrid_variation", "hybrid-variation", "hybridvb", "hvb", "vb"))
  for (m in names(aliases)) for (a in aliases[[m]])
    expect_identical(vrox_default_algo_settings(a), vrox_default_algo_settings(m), info = a)
  y <- c(3, 5, 4, 8, 7, 10, 9, 12)
  set.seed(1); f1 <- vrox_infer(vrox_default_model(), y, "tfs", list(num_particle = 20), NULL, TRUE)
  set.seed(1); f2 <- vrox_infer(vrox_default_model(), y, "Two_Filter", list(num_particle = 20), NULL, TRUE)
  expect_identical(f1, f2)
})

test_that("every engine returns the common entries with fixed keys and shapes", {
  y <- c(3, 5, 4, 8, 7, 10, 9, 12, 11, 14)
  n <- length(y) + 1
  keys <- c("method", "n_draws", "psi", "psi_band", "state_paths", "state_band", "params", "learned",
            "log_evidence", "W_forecast", "diagnostics", "capabilities", "draw_ess", "particle_states",
            "rt_draws", "last_state")
  for (m in vrox_methods()) {
    s <- vrox_default_algo_settings(m)
    small <- list(num_particle = 30, num_smooth = 30, nsample = 20, nburnin = 10, niter = 10, num_backward = 3)
    for (k in intersect(names(small), names(s))) s[[k]] <- small[[k]]
    if (m %in% c("pl", "mcmc", "hva")) s$W$infer <- TRUE
    if (m == "pl") s$rho$infer <- TRUE
    set.seed(1)
    f <- vrox_infer(vrox_default_model(), y, m, s, NULL, TRUE)$fit
    p <- f$posterior
    expect_identical(names(p), keys, info = m)
    expect_identical(p$method, m)
    expect_equal(dim(p$psi), c(n, p$n_draws), info = m)
    expect_equal(dim(p$psi_band), c(n, 3), info = m)
    expect_identical(ncol(p$params), length(colnames(p$params)), info = m)
    if (ncol(p$params) > 0) expect_identical(nrow(p$params), p$n_draws, info = m)
    expect_true(all(p$learned %in% colnames(p$params)), info = m)
    expect_identical(is.na(p$log_evidence), m %in% c("mcmc", "hva"), info = m)
    if (!is.null(f$psi_stored)) expect_identical(p$psi, f$psi_stored, info = m)
    if (m %in% c("pl", "mcmc", "hva")) {
      expect_true("W" %in% p$learned, info = m)
      expect_equal(p$params[, "W"], as.vector(f$W), info = m)
    }
    # particle learning keeps ln rho; the common entry is rho itself
    if (m == "pl") {
      expect_identical(f$log_scale, "rho")
      expect_equal(p$params[, "rho"], exp(as.vector(f$rho)))
    }
  }
})

test_that("the predictive summary and the forecast read a fit with or without its common entries alike", {
  y <- c(3, 5, 4, 8, 7, 10, 9, 12, 11, 14)
  mod <- vrox_default_model()
  for (m in c("lba", "pl")) {
    s <- vrox_default_algo_settings(m)
    if (m == "pl") { s$num_particle <- 40; s$rho$infer <- TRUE }
    set.seed(2)
    f <- vrox_infer(mod, y, m, s, NULL, TRUE)$fit
    old <- f[setdiff(names(f), "posterior")]
    pp <- function(fit) { set.seed(3); vrox_posterior_predictive(fit, mod, c(0, y), 2L, NULL, 0.9, FALSE) }
    fc <- function(fit) { set.seed(4); vrox_forecast(fit, mod, c(0, y), 2L, 3L, NULL, FALSE, TRUE, FALSE) }
    expect_identical(pp(f), pp(old), info = m)
    expect_identical(fc(f), fc(old), info = m)
  }
  # edited raw entries are read, not the common entries built before the
  # edit; a parameter with fewer values than draws is refused, naming it
  set.seed(2)
  f <- vrox_infer(mod, y, "pl", list(num_particle = 40, rho = list(infer = TRUE)), NULL, TRUE)$fit
  f$rho <- f$rho[1:5]
  expect_error(vrox_posterior_predictive(f, mod, c(0, y), 2L, NULL, 0.9, FALSE),
               "the fit's \"rho\" has 5 values but there are 40 posterior samples", fixed = TRUE)
})
