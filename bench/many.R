# Many regions through the front door: 1,000 series of 200 days with linear
# Bayes ("lba"), run sequentially and on 2 background R sessions
# (future's multisession plan). Prints the wall time of each plan (the start of
# the worker sessions is timed on its own), the time per series, and whether
# the two plans give identical tables for the same seed. cpu_s is the CPU time
# of this R process: for the sequential plan the whole cost of the fits, for
# multisession only what the main session spends (splitting, seeding,
# collecting); compare it with the wall time to see how busy the machine was.
suppressPackageStartupMessages({
  library(vrox)
  library(future)
})
n_series <- as.integer(Sys.getenv("VROX_BENCH_SERIES", "1000"))
n_days <- 200L
si <- serial_interval(5.2, 1.7)

# Series from a renewal process whose Rt drifts around 1, drawn in plain R.
phi <- as.vector(dlognorm0(si$nlag, si$lag[1], si$lag[2]))
renewal <- function(n) {
  Rt <- exp(cumsum(c(log(runif(1, 0.8, 1.3)), rnorm(n - 1, 0, 0.03))))
  y <- numeric(n); y[1] <- rpois(1, 20)
  for (t in 2:n) {
    past <- y[(t - 1):max(1, t - length(phi))]
    y[t] <- rnbinom(1, size = 30, mu = max(Rt[t] * sum(phi[seq_along(past)] * past), 1))
  }
  y
}
set.seed(1)
dates <- as.Date("2021-01-01") + seq_len(n_days) - 1L
data <- do.call(rbind, lapply(seq_len(n_series), function(i)
  data.frame(region = sprintf("R%04d", i), date = dates, cases = renewal(n_days))))

run <- function(scores) {
  set.seed(42)
  t0 <- proc.time()
  res <- estimate_rt_many(data, by = "region", serial_interval = si, method = "lba", scores = scores)
  t1 <- proc.time() - t0
  list(res = res, seconds = t1[["elapsed"]], cpu = t1[["user.self"]] + t1[["sys.self"]])
}

rows <- list()
tables <- list()
for (scores in c(FALSE, TRUE)) {
  plan(sequential)
  s <- run(scores)
  t0 <- proc.time()[["elapsed"]]
  plan(multisession, workers = 2)
  # wait until both workers are up with the package loaded
  invisible(future.apply::future_lapply(1:2, function(i) loadNamespace("vrox")))
  startup <- proc.time()[["elapsed"]] - t0
  m <- run(scores)
  plan(sequential)
  same <- identical(s$res$table, m$res$table)
  for (r in list(list("sequential", 1, s, 0), list("multisession", 2, m, startup)))
    rows[[length(rows) + 1L]] <- data.frame(
      plan = r[[1]], workers = r[[2]], scores = scores, series = n_series, days = n_days,
      fitted = length(r[[3]]$res$fits), seconds = round(r[[3]]$seconds, 2), cpu_s = round(r[[3]]$cpu, 2),
      worker_startup_s = round(r[[4]], 2),
      ms_per_series = round(1000 * r[[3]]$seconds / n_series, 2), identical_to_sequential = same)
}
cat(sprintf("estimate_rt_many: %d series x %d days, \"lba\" (%d cores reported; load average %s)\n", n_series,
            n_days, parallel::detectCores(), paste(tryCatch(scan("/proc/loadavg", n = 3, quiet = TRUE),
                                                             error = function(e) NA), collapse = " ")))
print(do.call(rbind, rows), row.names = FALSE)
