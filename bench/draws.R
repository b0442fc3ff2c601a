# Effective draws of Rt at the front door's defaults: for every particle
# engine, on an Ebola-like series of 389 days (a renewal process simulated in
# plain R, bench/common/panel.R, serial interval mean 15.3, sd 9.3) and on a
# year of the bundled Sierra Leone series, the smallest and the last day's
# effective number of Rt draws (copies of each distinct draw counted, as the
# fit's diagnostics do) and the time of estimate_rt.
#
# Run from the package root after `make install`: Rscript bench/draws.R

suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")

ebola_like <- function(seed = 12) {
  set.seed(seed)
  w <- panel_si_weights(15.3, 9.3)
  n <- 389
  R <- c(rep(1.6, 80), seq(1.6, 0.8, length.out = 120), rep(0.8, 189))
  imp <- c(3, rep(0, n - 1))
  y <- panel_renewal(R, imp, w, k = 10)
  data.frame(date = as.Date("2014-05-01") + seq_len(n) - 1L, cases = y)
}

series <- list(ebola_like = ebola_like(),
               sierraleone_365 = utils::head(get(utils::data("ebola_sierraleone_2014", package = "vrox")), 365))
si <- serial_interval(15.3, 9.3)
engines <- commandArgs(TRUE)
if (length(engines) == 0L) engines <- c("ffbs", "tfs", "mcs", "pl")
rows <- list()
for (nm in names(series)) for (m in engines) {
  set.seed(1)
  t <- system.time(f <- withCallingHandlers(estimate_rt(series[[nm]], si, method = m, scores = FALSE),
                                            warning = function(w) invokeRestart("muffleWarning")))[["elapsed"]]
  dg <- f$diagnostics
  rows[[length(rows) + 1L]] <- data.frame(series = nm, engine = m, days = nrow(series[[nm]]),
                                          ess_min = round(dg$ess_min, 1), ess_last = round(dg$ess_last, 1),
                                          draws = dg$draws, seconds = round(t, 2))
}
print(do.call(rbind, rows), row.names = FALSE)
