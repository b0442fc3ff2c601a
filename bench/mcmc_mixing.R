# Mixing of the "mcmc" engine at the front door: effective sample size and
# split R-hat of the daily Rt draws, and the time of estimate_rt(), with the
# single-site disturbance sweep at the previous front-door length (300 + 600
# iterations) and with the front door's current settings (the block update).
#
# Series: the bundled hagelloch, mers_korea_2015, sars_hongkong_2003 and
# covid_calls_england_2020, and a 365-day renewal outbreak simulated outside
# the package (bench/common/panel.R). For each, estimate_rt() runs with 4
# seeds; the columns are
#   sec          median seconds of estimate_rt() (3 grid points of the scales)
#   fd_ess       the front door's min effective sample size of Rt (pooled)
#   fd_rhat      the front door's max split R-hat (on each grid point's share
#                of a day's draws, however few)
#   chain_ess    min over days and grid points of one chain's ESS of Rt
#   chain_rhat   max over days and grid points of one chain's split R-hat
#   multi_rhat   max over days and grid points of the split R-hat of the 4
#                chains (one per seed) of the same grid point
# all over the informed days, medians over seeds for the first four.
#
# Run from the package root after `make install`: R_LIBS=.lib Rscript bench/mcmc_mixing.R

suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")

si_of <- list(hagelloch = c(11.7, 2), mers_korea_2015 = c(12.6, 2.8), sars_hongkong_2003 = c(8.4, 3.8),
              covid_calls_england_2020 = c(4.7, 2.9))
series <- list()
for (nm in names(si_of)) {
  e <- new.env()
  data(list = nm, package = "vrox", envir = e)
  series[[nm]] <- list(d = e[[nm]], si = si_of[[nm]])
}
set.seed(365)
n <- 365
R <- 1 + 0.35 * sin(2 * pi * seq_len(n) / 120)
inc <- panel_renewal(R, c(20, rep(0, n - 1)), panel_si_weights(4.7, 2.9), 20)
series$sim365 <- list(d = data.frame(date = as.Date("2021-01-01") + seq_len(n) - 1, cases = inc), si = c(4.7, 2.9))
keep <- env_list("VROX_SERIES", names(series))
series <- series[keep]

samplers <- list(single_site = list(state_update = "disturbance", nburnin = 300L, nsample = 600L, nthin = 1L),
                 front_default = list())
seeds <- 1:4

# Rt draws of one engine fit (its own chain) on the informed days.
chain_rt <- function(fit, f, si) {
  n_all <- nrow(f$data)
  days <- f$fit_start:n_all
  phi <- vrox:::lag_weights_of(si, f$model)
  R <- vrox:::inst_or_case(fit$psi_stored[seq_along(days), , drop = FALSE], f$infectors[days], phi, f$gain, f$type)
  R[f$rt$informed[days], , drop = FALSE]
}

rhat1 <- function(x) split_rhat_cpp(matrix(x, ncol = 1L))

rows <- list()
for (nm in names(series)) {
  s <- series[[nm]]
  si <- serial_interval(mean = s$si[1], sd = s$si[2])
  for (sm in names(samplers)) {
    runs <- lapply(seeds, function(seed) {
      set.seed(seed)
      t0 <- proc.time()[["elapsed"]]
      f <- suppressWarnings(estimate_rt(s$d, si, method = "mcmc", settings = samplers[[sm]], scores = FALSE,
                                        keep_fit = TRUE))
      list(f = f, sec = proc.time()[["elapsed"]] - t0)
    })
    chains <- lapply(runs, function(r) lapply(r$f$fit, chain_rt, f = r$f, si = si))
    per_run <- t(vapply(seq_along(runs), function(i) {
      ch <- chains[[i]]
      c(sec = runs[[i]]$sec, fd_ess = runs[[i]]$f$diagnostics$ess_min, fd_rhat = runs[[i]]$f$diagnostics$rhat_max,
        chain_ess = min(vapply(ch, function(R) min(apply(R, 1, ess_cpp)), 0)),
        chain_rhat = max(vapply(ch, function(R) max(apply(R, 1, rhat1)), 0)))
    }, numeric(5)))
    K <- min(lengths(chains))
    multi <- max(vapply(seq_len(K), function(k) {
      Rs <- lapply(chains, `[[`, k)
      if (length(unique(vapply(Rs, nrow, 0L))) != 1L) return(NA_real_)
      max(vapply(seq_len(nrow(Rs[[1]])), function(t) split_rhat_cpp(sapply(Rs, function(R) R[t, ])), 0))
    }, 0), na.rm = TRUE)
    med <- apply(per_run, 2, median)
    rows[[length(rows) + 1L]] <- data.frame(series = nm, n = nrow(s$d), sampler = sm, sec = med[["sec"]],
                                            fd_ess = med[["fd_ess"]], fd_rhat = med[["fd_rhat"]],
                                            chain_ess = med[["chain_ess"]], chain_rhat = med[["chain_rhat"]],
                                            multi_rhat = multi)
    cat(sprintf("%-26s %-14s done\n", nm, sm))
  }
}
tab <- do.call(rbind, rows)
cat("\nThe \"mcmc\" engine at the front door, medians over", length(seeds), "seeds\n")
print(format(tab, digits = 3), row.names = FALSE)
