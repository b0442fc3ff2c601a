# Effective draws of Rt at the front door's defaults: for every particle
# engine, on an Ebola-like series of 389 days (a renewal process simulated in
# plain R, bench/common/panel.R, serial interval mean 15.3, sd 9.3) and on a
# year of the bundled Sierra Leone series: the smallest effective number of
# Rt draws over the informed days as the fit's diagnostics report it (summed
# over the scale components), the same count on the pooled draws (copies of
# each distinct draw counted), its value on the last day, the number of days
# below 100, and the time of estimate_rt.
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
  # The same count on the pooled Rt draws of the informed days, computed
  # here, so that any build is measured alike.
  D <- f$draws[f$rt$informed, , drop = FALSE]
  pooled <- apply(D, 1L, function(x) length(x)^2 / sum(tabulate(match(x, x))^2))
  rows[[length(rows) + 1L]] <- data.frame(series = nm, engine = m, days = nrow(series[[nm]]),
                                          ess_min = if (is.null(dg$ess_min)) NA else round(dg$ess_min, 1),
                                          pooled_min = round(min(pooled), 1), pooled_last = round(pooled[length(pooled)], 1),
                                          days_below_100 = sum(pooled < 100), draws = ncol(D), seconds = round(t, 2))
}
print(do.call(rbind, rows), row.names = FALSE)
