# Timing of vrox_simulate: median seconds over repeats for ntime = 1e3, 1e4,
# 1e5, the cost per step (from the after-gc column; it should stay flat, the
# cost being linear in ntime) and, as a baseline, a plain-R loop of the same
# sliding simulation.
suppressPackageStartupMessages(library(vrox))

# Median over `reps` measurements of the seconds per call; each measurement
# times a batch of `batch` calls, so that short calls stay above the clock's
# resolution.
# With collect = TRUE, R's garbage collector runs (untimed) before each
# measurement: on this kind of machine, allocating and releasing the ~18 MB
# that a 1e5-step result takes costs as much as the simulation itself.
median_time <- function(f, reps, batch = 1, collect = FALSE) {
  f()  # warm-up
  median(vapply(seq_len(reps), function(i) {
    if (collect) invisible(gc())
    t0 <- Sys.time()
    for (b in seq_len(batch)) f()
    as.numeric(difftime(Sys.time(), t0, units = "secs")) / batch
  }, numeric(1)))
}

def <- vrox_default_model()
# The default random walk of psi (W = 0.01) wanders far enough over 1e4+ steps
# for the counts to overflow (they become NaN with a warning and the later
# draws are skipped); the "stable" variant holds psi at 0 so every step draws.
stable <- def
stable$param$err$var <- matrix(0)
variants <- list(
  "default" = def,
  "default, W = 0" = stable,
  "nbinom system" = modifyList(def, list(model = list(sys_eq = "nbinom"), param = list(lag = c(0.4, 3)))),
  "full-rank noise" = modifyList(stable, list(param = list(err = list(full_rank = TRUE, var = matrix(1e-4))))),
  "season in state (p = 7)" = modifyList(stable, list(season = list(in_state = TRUE, period = 7)))
)

# Plain-R version of the default sliding simulation (W = 0, nbinom counts,
# zero inflation drawn), for comparison.
sim_R <- function(n, y0 = 10) {
  val <- 1 + 9 * runif(1)
  nL <- length(dlognorm0(16, 1.4, 0.3)); phi <- dlognorm0(nL, 1.4, 0.3)[, 1]
  z <- c(0, as.numeric(runif(n) < 0.5))
  y <- c(y0, numeric(n)); h <- log(2)
  for (t in 1:n) {
    l <- seq_len(min(t, nL))
    lam <- sum(phi[l] * y[t - l + 1] * h) + val
    y[t + 1] <- if (z[t + 1] == 1) rnbinom(1, size = 30, mu = lam) else 0
  }
  y
}

sizes <- c(1e3, 1e4, 1e5)
reps <- c(21, 15, 11)
batch <- c(20, 3, 1)
rows <- list()
set.seed(1)
for (nm in names(variants)) {
  for (i in seq_along(sizes)) {
    n <- sizes[i]
    f <- function() suppressWarnings(vrox_simulate(variants[[nm]], n, 10))
    sec <- median_time(f, reps[i], batch[i])
    sec_gc <- median_time(f, reps[i], batch[i], collect = TRUE)
    rows[[length(rows) + 1]] <- data.frame(impl = "vrox", setting = nm, ntime = n, median_s = sec,
                                           median_s_after_gc = sec_gc, us_per_step = 1e6 * sec_gc / n,
                                           steps_per_s = n / sec_gc)
  }
}
for (i in 1:2) {
  n <- sizes[i]
  sec <- median_time(function() sim_R(n), 5)
  sec_gc <- median_time(function() sim_R(n), 5, collect = TRUE)
  rows[[length(rows) + 1]] <- data.frame(impl = "plain R", setting = "default, W = 0", ntime = n, median_s = sec,
                                         median_s_after_gc = sec_gc, us_per_step = 1e6 * sec_gc / n,
                                         steps_per_s = n / sec_gc)
}
tab <- do.call(rbind, rows)
tab$median_s <- signif(tab$median_s, 3)
tab$median_s_after_gc <- signif(tab$median_s_after_gc, 3)
tab$us_per_step <- signif(tab$us_per_step, 3)
tab$steps_per_s <- format(round(tab$steps_per_s), big.mark = ",")
print(tab, row.names = FALSE)
res <- vrox_simulate(stable, 1e5, 10)
cat(sprintf("\nresult size for ntime = 1e5 (default, W = 0): %.1f MB\n", as.numeric(object.size(res)) / 2^20))
