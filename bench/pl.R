# Throughput and peak memory of the particle learning engine "pl" at
# N = 1000 particles and nT = 200 steps on the default model (zero inflation
# off, a growing epidemic), next to "ffbs" and the particle floor (one normal
# draw and one negative binomial log density per particle step, compiled
# here). Each configuration runs in its own R process, so its peak resident
# memory (VmHWM) is its own; the "extra MB" column is that peak minus the
# peak of a process that only loads the package and simulates the series.
#
# Run from the package root after `make install`: make bench.

suppressPackageStartupMessages(library(vrox))
lib <- Sys.getenv("R_LIBS")

configs <- list(
  floor = NULL,
  ffbs = list(method = "ffbs", st = list()),
  ffbs_smooth = list(method = "ffbs", st = list(do_smoothing = TRUE)),
  pl = list(method = "pl", st = list()),
  pl_W = list(method = "pl", st = list(W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01)))),
  pl_W_rho = list(method = "pl", st = list(W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01)),
                                           rho = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 1)))),
  pl_lag = list(method = "pl", st = list(par1 = list(infer = TRUE, prior_name = "gaussian", prior_param = c(1.4, 0.1)),
                                         par2 = list(infer = TRUE, prior_name = "lognorm", prior_param = c(log(0.3), 0.05)))),
  pl_smooth = list(method = "pl", st = list(do_smoothing = TRUE)),
  pl_W_smooth = list(method = "pl", st = list(do_smoothing = TRUE,
                                              W = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01))))
)

child <- function(name) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    "suppressPackageStartupMessages(library(vrox))",
    "m <- vrox_default_model(); m$season <- NULL; m$zero$inflated <- FALSE; m$param$err$w0 <- 0.7",
    "set.seed(1); y <- as.numeric(vrox_simulate(m, 200, 10)$y)",
    "peak <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1', grep('VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
    sprintf("name <- '%s'", name),
    "cfg <- readRDS(Sys.getenv('VROX_BENCH_CFG'))",
    "if (name == 'base') { cat(0, peak(), '\\n'); quit() }",
    "if (name == 'floor') {",
    "  Rcpp::cppFunction('double fl(arma::vec y, unsigned int N, double rho) { arma::vec z(N); double acc = 0.0;",
    "    for (arma::uword t = 1; t < y.n_elem; t++) { z.randn(); for (unsigned int i = 0; i < N; i++) {",
    "      const double mu = 1.0 + y[t - 1] * (0.5 + 0.01 * z[i] * z[i]); acc += R::dnbinom_mu(y[t], rho, mu, 1); } }",
    "    return acc; }', depends = 'RcppArmadillo')",
    "  ts <- replicate(5, system.time(fl(y, 1000, 30))[['elapsed']])",
    "} else {",
    "  c0 <- cfg[[name]]; st <- modifyList(list(num_particle = 1000), c0$st)",
    "  ts <- replicate(3, system.time(vrox_infer(m, y, c0$method, st, NULL, FALSE))[['elapsed']])",
    "}",
    "cat(median(ts), peak(), '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE,
                 env = c(paste0("R_LIBS=", lib), paste0("VROX_BENCH_CFG=", cfg_file)))
  as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
}

cfg_file <- tempfile(fileext = ".rds")
saveRDS(configs, cfg_file)
base <- child("base")
rows <- lapply(names(configs), function(nm) {
  r <- child(nm)
  data.frame(engine = nm, N = 1000, nT = 200, median_s = r[1], steps_per_s = 1000 * 200 / r[1],
             extra_MB = round(r[2] - base[2], 1))
})
tab <- do.call(rbind, rows)
tab$x_floor <- round(tab$median_s / tab$median_s[tab$engine == "floor"], 1)
tab$steps_per_s <- signif(tab$steps_per_s, 3)
tab$median_s <- signif(tab$median_s, 3)
print(tab, row.names = FALSE)
