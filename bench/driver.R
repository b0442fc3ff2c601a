# The particle engines through the forward loop: particle-steps per second of
# each engine's raw call (vrox_infer, N = 1000 particles, a year of counts,
# the default model without zero inflation), and the front door's time
# against the raw call it makes at the same scales (estimate_rt with its
# defaults but the scales fixed, learn_scales = FALSE, and no scores: one
# engine call on the series and model it fits, with the settings it passes).
# Only the public routines are called, so the same script times any build.
#
# Run from the package root after `make install`: Rscript bench/driver.R

suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")

engines <- c("ffbs", "tfs", "mcs", "pl")
N <- 1000
reps <- 5
med_time <- function(f) {
  f()
  median(vapply(seq_len(reps), function(i) system.time(f())[["elapsed"]], 0))
}

set.seed(2024)
model <- vrox_default_model()
model$zero$inflated <- FALSE
model$season <- NULL
nT <- 365
y <- as.numeric(vrox_simulate(model, nT, 10)$y)
raw <- list()
for (e in engines) for (sm in c(FALSE, TRUE)) {
  s <- list(num_particle = N, do_smoothing = sm)
  if (e == "mcs") s$num_backward <- 10L
  t <- med_time(function() vrox_infer(model, y, e, s, NULL, FALSE))
  raw[[length(raw) + 1L]] <- data.frame(engine = e, smoothing = sm, N = N, nT = nT, median_s = round(t, 3),
                                        particle_steps_per_s = signif(N * nT / t, 3))
}
cat("\nRaw calls (vrox_infer), default model without zero inflation\n")
print(do.call(rbind, raw), row.names = FALSE)

# Front door against its own engine call.
set.seed(12)
w <- panel_si_weights(15.3, 9.3)
R <- c(rep(1.6, 80), seq(1.6, 0.8, length.out = 120), rep(0.8, 165))
cases <- panel_renewal(R, c(3, rep(0, 364)), w, k = 10)
data <- data.frame(date = as.Date("2014-05-01") + seq_along(cases) - 1L, cases = cases)
si <- serial_interval(15.3, 9.3)
front <- list()
for (e in engines) {
  quiet <- function(expr) withCallingHandlers(expr, warning = function(w) invokeRestart("muffleWarning"))
  fd <- quiet(estimate_rt(data, si, method = e, learn_scales = FALSE, scores = FALSE))
  s <- list(do_smoothing = TRUE)
  if (e != "pl") s$store <- "rt"
  t_front <- med_time(function() quiet(estimate_rt(data, si, method = e, learn_scales = FALSE, scores = FALSE)))
  t_raw <- med_time(function() vrox_infer(fd$model, fd$fitted_counts, e, s, NULL, FALSE))
  front[[length(front) + 1L]] <- data.frame(engine = e, days = length(cases), front_s = round(t_front, 3),
                                            raw_s = round(t_raw, 3), ratio = round(t_front / t_raw, 2))
}
cat("\nFront door (estimate_rt, scales fixed, no scores) against its raw engine call\n")
print(do.call(rbind, front), row.names = FALSE)
