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
