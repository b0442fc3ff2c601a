# The front door's cost and size on a year of data: for every engine, the
# time of estimate_rt() with its defaults (scales learned from the data,
# weekday factors, predictive scores off) on a 365-day renewal series, beside
# the raw engine call at fixed scales; how the linear Bayes time splits into
# the evidence grid and the rest; and the size of the returned object (saved
# bytes) for a 389-day series.
#
#   R_LIBS=.lib Rscript bench/front_door.R
#   VROX_ENGINES=lba,ffbs R_LIBS=.lib Rscript bench/front_door.R
suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")

engines <- strsplit(Sys.getenv("VROX_ENGINES", paste(vrox_methods(), collapse = ",")), ",")[[1]]
reps <- as.integer(Sys.getenv("VROX_REPS", "3"))

p <- panel_simulate("wave", 7L)
si <- serial_interval(p$si[1], p$si[2])
y <- rep_len(p$cases, 365)
y[y == 0 & seq_along(y) > 30] <- 1
df <- data.frame(date = as.Date("2021-01-01") + seq_along(y) - 1L, cases = y)
mod <- vrox:::build_model(si, list(), FALSE, "bench")

med_time <- function(f, k = reps) median(vapply(seq_len(k), function(i) system.time(f())[["elapsed"]], 0))

rows <- lapply(engines, function(m) {
  set.seed(1)
  front <- med_time(function() estimate_rt(df, si, method = m, scores = FALSE), if (m == "lba") reps else 1L)
  algo <- vrox:::resolve_method(m, "bench")$defaults
  raw <- med_time(function() vrox_infer(mod, y, m, algo, NULL, FALSE), if (m == "lba") reps else 1L)
  data.frame(engine = m, days = length(y), front_door_s = round(front, 3), raw_fit_s = round(raw, 3))
})
cat("estimate_rt() with defaults against one raw engine call at fixed scales (365 days):\n")
print(do.call(rbind, rows), row.names = FALSE)

if ("lba" %in% engines) {
  grid <- med_time(function() vrox:::learn_scales(mod, y, "bench"))
  cat(sprintf("\nlinear Bayes: the evidence grid takes %.3f s of the front door's time\n", grid))
}

y389 <- rep_len(p$cases, 389)
df389 <- data.frame(date = as.Date("2021-01-01") + seq_along(y389) - 1L, cases = y389)
for (m in intersect(c("lba", "ffbs"), engines)) {
  set.seed(2)
  f <- estimate_rt(df389, si, method = m, scores = FALSE)
  cat(sprintf("%s fit of 389 days: %.1f MB saved (%d paths kept)\n", m, length(serialize(f, NULL)) / 2^20,
              ncol(f$posterior$psi)))
}
