# The front door beside a sliding window, side by side in one run:
# estimate_rt() with "lba" and every default (scales learned, weekday test,
# predictive scores) against EpiEstim's estimate_R (parametric serial
# interval, weekly windows) on the same renewal series of 365 and 3,650 days.
# EpiEstim is taken from bench/.lib (bench/thin.R installs it there from CRAN)
# or from the library path.
#
#   R_LIBS=.lib Rscript bench/epiestim.R
.libPaths(c(file.path("bench", ".lib"), .libPaths()))
suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")
if (!requireNamespace("EpiEstim", quietly = TRUE)) stop("EpiEstim is not installed; run bench/thin.R once to install it into bench/.lib")
for (n in c(365L, 3650L)) {
  set.seed(5)
  w <- panel_si_weights(5, 3)
  R <- 1 + 0.3 * sin(2 * pi * seq_len(n) / 120)
  inc <- panel_renewal(R, c(50, rep(0, n - 1L)), w, k = 20)
  df <- data.frame(date = as.Date("2015-01-01") + seq_len(n) - 1L, cases = inc)
  si <- serial_interval(mean = 5, sd = 3)
  cfg <- suppressMessages(EpiEstim::make_config(list(mean_si = 5, std_si = 3)))
  epi <- function() suppressMessages(suppressWarnings(EpiEstim::estimate_R(df$cases, method = "parametric_si", config = cfg)))
  invisible(estimate_rt(df, si)); invisible(epi())
  reps <- if (n > 1000L) 3L else 10L
  tv <- stats::median(replicate(reps, system.time(estimate_rt(df, si))[["elapsed"]]))
  te <- stats::median(replicate(reps, system.time(epi())[["elapsed"]]))
  cat(sprintf("%5d days: estimate_rt(\"lba\") %.3f s, EpiEstim estimate_R %.3f s, ratio %.2f\n", n, tv, te, tv / te))
}
