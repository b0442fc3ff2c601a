# Linear Bayes ("lba") against the conjugate sliding-window estimator in common
# use (EpiEstim's estimate_R with a parametric serial interval), timed on the
# same series. Series are drawn in plain R from a renewal process whose true Rt
# oscillates around 1, so that long series neither die out nor explode; both
# estimators get the same serial interval (mean and sd). Also times the
# posterior predictive summary and the forecaster.
suppressPackageStartupMessages(library(vrox))
have_epiestim <- requireNamespace("EpiEstim", quietly = TRUE)
if (!have_epiestim) message("EpiEstim is not installed (Debian: r-cran-epiestim); timing vrox only.")

median_time <- function(f, reps) {
  f()
  median(vapply(seq_len(reps), function(i) { t0 <- proc.time()[["elapsed"]]; f(); proc.time()[["elapsed"]] - t0 }, 0))
}

s <- vrox_default_model(); s$zero$inflated <- FALSE; s$season <- NULL
si <- lognorm2serial(1.4, 0.3); si_mean <- si[1]; si_sd <- sqrt(si[2])
nL <- trunc(qlnorm(0.995, 1.4, sqrt(0.3)))
phi <- as.vector(dlognorm0(nL, 1.4, 0.3))

renewal <- function(n, seed) {
  set.seed(seed)
  Rt <- 1 + 0.4 * sin(2 * pi * seq_len(n) / 90)
  y <- numeric(n); y[1:nL] <- 20
  for (t in (nL + 1):n) {
    lam <- Rt[t] * sum(phi * y[t - seq_len(nL)])
    y[t] <- rnbinom(1, size = 30, mu = max(lam, 1))
  }
  list(y = y, Rt = Rt)
}

rows <- list()
for (n in c(1e2, 1e3, 1e4)) {
  d <- renewal(n, 1)
  reps <- if (n < 1e4) 20 else 5
  t_lba <- median_time(function() vrox_infer(s, d$y, "lba", list(), NULL, FALSE), reps)
  fit <- vrox_infer(s, d$y, "lba", list(), NULL, FALSE)$fit
  rt_lba <- log1p(exp(fit$psi[, 2]))
  row <- data.frame(n = n, lba_s = t_lba, lba_us_per_step = 1e6 * t_lba / n)
  if (have_epiestim) {
    cfg <- suppressMessages(EpiEstim::make_config(list(mean_si = si_mean, std_si = si_sd)))
    est <- function() suppressWarnings(suppressMessages(
      EpiEstim::estimate_R(d$y, method = "parametric_si", config = cfg)))
    t_epi <- median_time(est, if (n < 1e4) 5 else 2)
    r <- est()$R
    te <- r$t_end
    row$epiestim_s <- t_epi
    row$ratio_epiestim_over_lba <- t_epi / t_lba
    row$cor_Rt <- cor(rt_lba[te], r$`Mean(R)`)
    row$mad_Rt <- mean(abs(rt_lba[te] - r$`Mean(R)`))
    row$rmse_truth_lba <- sqrt(mean((rt_lba[te] - d$Rt[te])^2))
    row$rmse_truth_epiestim <- sqrt(mean((r$`Mean(R)` - d$Rt[te])^2))
  }
  rows[[length(rows) + 1]] <- row
}
cat("Linear Bayes vs sliding-window estimator (median seconds)\n")
print(do.call(rbind, rows), digits = 4, row.names = FALSE)

d <- renewal(200, 2)
fit <- vrox_infer(s, d$y, "lba", list(), NULL, FALSE)$fit
S <- 1000
paths <- list(psi_stored = fit$psi[, 2] + outer(sqrt(pmax((fit$psi[, 3] - fit$psi[, 2]) / 2, 0))^2, rep(1, S)) *
                matrix(rnorm(200 * S), 200))
t_pp <- median_time(function() vrox_posterior_predictive(paths, s, d$y, 10, NULL, 0.95, FALSE), 3)
t_fc <- median_time(function() vrox_forecast(paths, s, d$y, 10, 14, NULL, FALSE, FALSE, FALSE), 3)
cat(sprintf("\nvrox_posterior_predictive, S = %d paths, n = 200, nrep = 10: %.3f s\n", S, t_pp))
cat(sprintf("vrox_forecast, k = 14, S = %d, nrep = 10: %.3f s\n", S, t_fc))

# The stages of one linear Bayes fit, each timed through vrox_infer on the
# default count model (a call's fixed cost included): the filter alone (with
# the update at the mode, as the scales are learned), the smoother on top of
# it, 1000 jointly sampled paths on top of both, and the instantaneous Rt of
# those paths (in C++ with store = "rt", and in R from the paths as the front
# door computes it). Then the evidence of a grid of 24 scale pairs (W, rho),
# as one vrox_infer call per pair and as one call with "scale_grid". Each
# figure is the median over 3 batches of the time per call, a batch running
# for at least 0.2 s; NA where the setting does not exist.
per_call <- function(f, min_time = 0.2) {
  f()
  one <- function() {
    k <- 0L; t0 <- proc.time()[["elapsed"]]
    repeat { f(); k <- k + 1L; el <- proc.time()[["elapsed"]] - t0; if (el >= min_time) break }
    el / k
  }
  median(c(one(), one(), one()))
}
stage_times <- function(n) {
  d <- renewal(n, 3)
  y <- d$y
  filt <- list(do_smoothing = FALSE, mode_update = TRUE)
  t_f <- per_call(function() vrox_infer(s, y, "lba", filt, NULL, FALSE))
  t_fs <- per_call(function() vrox_infer(s, y, "lba", list(mode_update = TRUE), NULL, FALSE))
  paths <- list(mode_update = TRUE, num_paths = 1000)
  t_p <- per_call(function() vrox_infer(s, y, "lba", paths, NULL, FALSE))
  fit <- vrox_infer(s, y, "lba", paths, NULL, FALSE)$fit
  phi_m <- as.vector(dlognorm0(fit$nlag, 1.4, 0.3))
  t_rt_r <- per_call(function() vrox:::inst_or_case(fit$psi_stored, y, phi_m, "softplus", "instantaneous"))
  probe_rt <- try(vrox_infer(s, y, "lba", list(num_paths = 10, store = "rt"), NULL, FALSE)$fit, silent = TRUE)
  rt_ok <- is.list(probe_rt) && !is.null(probe_rt$Rt_stored)
  t_prt <- if (rt_ok) per_call(function() vrox_infer(s, y, "lba", c(paths, list(store = "rt")), NULL, FALSE)) else NA
  G <- as.matrix(expand.grid(W = 4^(-4:1), rho = c(1, 10, 100, 1000)))
  t_loop <- per_call(function() for (k in seq_len(nrow(G)))
    vrox_infer(vrox:::with_scales(s, G[k, 1], G[k, 2]), y, "lba", filt, NULL, FALSE))
  probe_grid <- try(vrox_infer(s, y, "lba", c(filt, list(scale_grid = G[1:2, ])), NULL, FALSE)$fit, silent = TRUE)
  grid_ok <- is.list(probe_grid) && !is.null(probe_grid$grid_log_evidence)
  t_grid <- if (grid_ok) per_call(function() vrox_infer(s, y, "lba", c(filt, list(scale_grid = G)), NULL, FALSE)) else NA
  t_rng <- per_call(function() stats::rnorm(1000 * n))
  data.frame(n = n, filter_ms = 1e3 * t_f, smoother_ms = 1e3 * (t_fs - t_f), paths_1000_ms = 1e3 * (t_p - t_fs),
             of_which_normals_ms = 1e3 * t_rng, rt_in_R_ms = 1e3 * t_rt_r, rt_in_cpp_ms = 1e3 * (t_prt - t_p),
             grid24_loop_ms = 1e3 * t_loop, grid24_one_call_ms = 1e3 * t_grid)
}
cat("\nLinear Bayes stages on the default count model (ms per call; of_which_normals: R's own rnorm of n x 1000)\n")
print(do.call(rbind, list(stage_times(365), stage_times(3650))), digits = 3, row.names = FALSE)
