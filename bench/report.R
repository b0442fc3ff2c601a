# The report of many regions: vrox_report() on estimate_rt_many with 100
# regions of 200 days ("lba"), timed apart from the fits, with the size of the
# file it writes and of its images. VROX_BENCH_REGIONS changes the number of
# regions, VROX_REPORT_OUT keeps the file.
suppressPackageStartupMessages(library(vrox))
n_regions <- as.integer(Sys.getenv("VROX_BENCH_REGIONS", "100"))
n_days <- 200L
si <- serial_interval(5.2, 1.7)
phi <- as.vector(dlognorm0(si$nlag, si$lag[1], si$lag[2]))
# Renewal series whose Rt drifts around 1, drawn in plain R.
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
data <- do.call(rbind, lapply(seq_len(n_regions), function(i)
  data.frame(region = sprintf("Region %03d", i), date = dates, cases = renewal(n_days))))
fit_s <- system.time(res <- estimate_rt_many(data, serial_interval = si, scores = FALSE))[["elapsed"]]
out <- Sys.getenv("VROX_REPORT_OUT", tempfile(fileext = ".html"))
rep_s <- replicate(3, system.time(vrox_report(res, out))[["elapsed"]])
html <- readLines(out, warn = FALSE)
img <- regmatches(html, gregexpr("base64,[A-Za-z0-9+/=]+", html))
img_bytes <- nchar(unlist(img)) * 3 / 4
cat(sprintf("%-10s %8s %10s %10s %9s %12s %12s\n", "regions", "days", "fits_s", "report_s", "file_MB", "images", "mean_img_KB"))
cat(sprintf("%-10d %8d %10.2f %10.2f %9.2f %12d %12.1f\n", n_regions, n_days, fit_s, stats::median(rep_s),
            file.size(out) / 2^20, length(img_bytes), mean(img_bytes) / 1024))
