# Cases of the golden fits (see tools/golden.R): each engine on a few model
# variants and seeds, small enough to run in a second or two each.
golden_series <- function() {
  c(3, 4, 2, 6, 5, 9, 7, 12, 10, 15, 14, 18, 22, 17, 25, 21, 28, 19, 24, 20,
    18, 21, 15, 17, 12, 14, 9, 11, 8, 10, 6, 7, 5, 8, 4, 3, 5, 2, 3, 1)
}

golden_models <- function() {
  base <- vrox_default_model()
  pois <- base
  pois$model$obs_dist <- "poisson"
  pois$model$gain_func <- "exponential"
  pois$model$lag_dist <- "nbinom"
  pois$param$lag <- c(0.4, 6)
  adj <- base
  adj$param$err$var <- matrix(0.05)
  adj$param$obs <- c(0, 10)
  adj$lag_weights <- c(0.1, 0.3, 0.3, 0.2, 0.1)
  adj$obs_scale <- rep(c(1.2, 0.9, 1, 1.1, 0.8), 8)
  adj$missing <- c(rep(0, 20), 1, rep(0, 19))
  list(base = base, pois = pois, adj = adj)
}

golden_settings <- function(method, variant) {
  s <- vrox_default_algo_settings(method)
  small <- c(num_particle = 100L, num_smooth = 50L, nsample = 60L, nburnin = 40L, niter = 30L,
             num_particle_sample = 20L, num_backward = 4L, max_iter = 3L)
  for (k in intersect(names(small), c(names(s), if (method %in% c("hva")) "num_particle_sample"))) s[[k]] <- small[[k]]
  if (variant == "smooth" && "do_smoothing" %in% names(s)) s$do_smoothing <- TRUE
  if (variant == "learn") {
    if (method %in% c("pl", "mcmc", "hva")) s$W$infer <- TRUE
    if (method %in% c("pl", "mcmc")) s$rho$infer <- TRUE
    if (method == "hva") s$sample_paths <- TRUE
  }
  s
}

golden_cases <- function() {
  cases <- list()
  for (m in vrox_methods()) for (mv in names(golden_models())) for (v in c("plain", "smooth", "learn")) {
    if (v == "smooth" && !m %in% c("ffbs", "tfs", "mcs", "pl", "lba")) next
    if (v == "learn" && !m %in% c("pl", "mcmc", "hva")) next
    if (mv != "base" && v != "plain") next
    seeds <- if (mv == "base") c(11L, 29L) else 11L
    for (sd in seeds) cases[[length(cases) + 1L]] <- list(id = paste(m, mv, v, sd, sep = "/"), method = m,
                                                          model = mv, variant = v, seed = sd)
  }
  cases
}

run_golden_case <- function(case) {
  mod <- golden_models()[[case$model]]
  set.seed(case$seed)
  res <- vrox_infer(mod, golden_series(), case$method, golden_settings(case$method, case$variant), NULL, TRUE)
  # Run times are the one entry that may differ between identical fits.
  res$fit <- res$fit[!grepl("^elapsed_", names(res$fit))]
  fit <- res$fit
  # Forecast and predictive summary from the fit, where the fit holds what they read.
  fc <- tryCatch({
    set.seed(case$seed + 1L)
    vrox_forecast(fit, mod, c(0, golden_series()), 2L, 3L, NULL, FALSE, TRUE, FALSE)
  }, error = function(e) conditionMessage(e))
  pp <- tryCatch({
    set.seed(case$seed + 2L)
    vrox_posterior_predictive(fit, mod, c(0, golden_series()), 2L, NULL, 0.95, FALSE)
  }, error = function(e) conditionMessage(e))
  list(fit = res, forecast = fc, predictive = pp)
}
