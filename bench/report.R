# The report of many regions: vrox_report() on estimate_rt_many with 100
# regions ("lba"), timed apart from the fits, with the size of the file it
# writes and of its images. The regions are the independent renewal outbreaks
# of bench/common/panel.R, every scenario in turn with its own seed (60 to 120
# days each). VROX_BENCH_REGIONS changes the number of regions,
# VROX_REPORT_OUT keeps the file. Run from the package root.
suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")
n_regions <- as.integer(Sys.getenv("VROX_BENCH_REGIONS", "100"))
sims <- lapply(seq_len(n_regions), function(i) panel_simulate(panel_scenarios[(i - 1L) %% length(panel_scenarios) + 1L], i))
data <- do.call(rbind, lapply(seq_len(n_regions), function(i)
  data.frame(region = sprintf("Region %03d (%s)", i, sims[[i]]$scenario), date = sims[[i]]$date, cases = sims[[i]]$cases)))
si <- serial_interval(4.7, 2.9)
set.seed(1)
fit_s <- system.time(res <- estimate_rt_many(data, serial_interval = si, scores = FALSE))[["elapsed"]]
out <- Sys.getenv("VROX_REPORT_OUT", tempfile(fileext = ".html"))
rep_s <- replicate(3, system.time(vrox_report(res, out))[["elapsed"]])
html <- readLines(out, warn = FALSE)
img <- regmatches(html, gregexpr("base64,[A-Za-z0-9+/=]+", html))
img_bytes <- nchar(unlist(img)) * 3 / 4
cat(sprintf("%-8s %8s %9s %9s %9s %8s %12s\n", "regions", "days", "fits_s", "report_s", "file_MB", "images", "mean_img_KB"))
cat(sprintf("%-8d %8d %9.2f %9.2f %9.2f %8d %12.1f\n", n_regions, nrow(data), fit_s, stats::median(rep_s),
            file.size(out) / 2^20, length(img_bytes), mean(img_bytes) / 1024))
