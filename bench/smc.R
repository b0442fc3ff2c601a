# Throughput and peak memory of the particle engines on the default model
# (zero inflation off) with N = 1000 particles and nT = 200 steps.
#
# Speed: particle-steps per second (N nT / seconds) and the ratio of each
# engine's time to the particle floor of bench/particles.R (a compiled loop
# making only the draws and negative binomial densities every particle step
# needs). The forward filter alone is timed too: a whole "ffbs" or "tfs" call
# without smoothing is that filter plus the result assembly.
#
# Memory: each engine runs once in a fresh R process; the peak resident set
# size of the call (VmHWM after the call minus VmRSS before it, the peak
# reset by /proc/self/clear_refs) is reported in MB beside the size of the
# particle store it returns.
#
# Run from the package root after `make install`: make bench.

suppressPackageStartupMessages(library(vrox))

source("bench/common/probes.R")
code <- '

// [[Rcpp::export]]
double bench_forward(Rcpp::List settings, arma::vec y, unsigned int N) {
    Model m(settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, y.n_elem - 1, m.season.P);
    SMC::SequentialMonteCarlo s;
    arma::cube Theta(m.nP, N, y.n_elem);
    Theta.slice(0).randn();
    arma::mat z, lw;
    arma::vec eff;
    arma::cube Wt;
    return s.forward_filter(Theta, z, lw, eff, Wt, m, y, N, false, true, false, false);
}

'
compile_probes(c(code, bench_floor_cpp), c("model/model.h", "smc/smc.h"))

set.seed(2024)
model <- vrox_default_model()
model$zero$inflated <- FALSE
nT <- 200
N <- 1000
y <- as.numeric(vrox_simulate(model, nT, 10)$y)
rho <- model$param$obs[2]
nP <- as.numeric(vrox_simulate(model, 1, 10)$nlag)

have_pl <- !inherits(try(vrox_default_algo_settings("pl"), silent = TRUE), "try-error")
engines <- list(
  "ffbs" = list("ffbs", list(num_particle = N)),
  "ffbs, smoothing" = list("ffbs", list(num_particle = N, num_smooth = N, do_smoothing = TRUE)),
  "tfs" = list("tfs", list(num_particle = N)),
  "tfs, smoothing" = list("tfs", list(num_particle = N, do_smoothing = TRUE)),
  "mcs, B = 1" = list("mcs", list(num_particle = N, num_backward = 1)),
  "mcs, B = 10" = list("mcs", list(num_particle = N, num_backward = 10)))
if (have_pl) {
  engines[["pl"]] <- list("pl", list(num_particle = N))
  engines[["pl, smoothing"]] <- list("pl", list(num_particle = N, do_smoothing = TRUE))
  # learned W (conjugate), W and rho (kernel), and the lag parameters
  W_ig <- list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 0.01))
  engines[["pl, W learned"]] <- list("pl", list(num_particle = N, W = W_ig))
  engines[["pl, W + rho learned"]] <- list("pl", list(num_particle = N, W = W_ig,
    rho = list(infer = TRUE, prior_name = "invgamma", prior_param = c(1, 1))))
  engines[["pl, lag learned"]] <- list("pl", list(num_particle = N,
    par1 = list(infer = TRUE, prior_name = "gaussian", prior_param = c(1.4, 0.1)),
    par2 = list(infer = TRUE, prior_name = "lognorm", prior_param = c(log(0.3), 0.05))))
  engines[["pl, W learned, smoothing"]] <- list("pl", list(num_particle = N, W = W_ig, do_smoothing = TRUE))
}
run_engine <- function(e) vrox_infer(model, y, e[[1]], e[[2]], NULL, FALSE)

runs <- c(list("floor (draws + dnbinom_mu)" = function() bench_floor(y, N, rho),
               "forward_filter alone" = function() bench_forward(model, y, N)),
          lapply(engines, function(e) function() run_engine(e)))

# Timing. Large blocks (the particle stores) come either from freshly
# mapped pages, whose first touch is slow on this kind of machine, or from
# memory the C library kept from earlier calls; which one a call gets depends
# on the allocation history, not on the engine. The timing therefore runs
# twice in child processes with the C library's malloc fixed either way:
# "fresh" maps every block of 1 MB or more anew (a single call in a new
# session), "reused" keeps freed memory for the next call (repeated calls).
# Within a child, interleaved rounds (every run once per round, after a gc()
# and one untimed call) spread slow spells of the machine over all runs;
# ratios are medians of per-round ratios.
reps <- 7
time_runs <- function() {
  timed <- function(f) { invisible(gc()); f(); invisible(gc()); system.time(f())[["elapsed"]] }
  tm <- sapply(seq_len(reps), function(r) vapply(runs, timed, numeric(1)))
  list(secs = apply(tm, 1, median), ratio = apply(sweep(tm, 2, tm[1, ], "/"), 1, median),
       to_filter = apply(sweep(tm, 2, tm[2, ], "/"), 1, median))
}
child <- Sys.getenv("VROX_BENCH_TIMING")
if (nzchar(child)) {
  saveRDS(time_runs(), child)
  quit(save = "no")
}
this_script <- normalizePath("bench/smc.R")
timing <- lapply(c(fresh = "MALLOC_MMAP_THRESHOLD_=1048576",
                   reused = "MALLOC_MMAP_THRESHOLD_=33554432 MALLOC_TRIM_THRESHOLD_=1099511627776"),
                 function(env) {
                   out <- tempfile(fileext = ".rds")
                   status <- system2(file.path(R.home("bin"), "Rscript"), this_script,
                                     env = c(strsplit(env, " ")[[1]], paste0("VROX_BENCH_TIMING=", out),
                                             paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
                   if (status != 0 || !file.exists(out)) stop("bench/smc.R: a timing run failed")
                   readRDS(out)
                 })

# Peak memory of one call in a fresh process.
lib <- dirname(find.package("vrox"))
peak_mb <- function(e) {
  script <- tempfile(fileext = ".R")
  writeLines(c(
    sprintf("suppressPackageStartupMessages(library(vrox, lib.loc = %s))", deparse(lib)),
    "set.seed(2024); model <- vrox_default_model(); model$zero$inflated <- FALSE",
    sprintf("y <- as.numeric(vrox_simulate(model, %d, 10)$y)", nT),
    sprintf("st <- %s", paste(deparse(e[[2]]), collapse = "")),
    "status <- function(k) { l <- grep(paste0('^', k, ':'), readLines('/proc/self/status'), value = TRUE)",
    "  as.numeric(strsplit(trimws(sub(paste0(k, ':'), '', l)), ' +')[[1]][1]) / 1024 }",
    "invisible(gc()); cat('5', file = '/proc/self/clear_refs')",
    "base <- status('VmRSS')",
    sprintf("fit <- vrox_infer(model, y, %s, st, NULL, FALSE)", deparse(e[[1]])),
    "cat('PEAK', status('VmHWM') - base, '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  l <- grep("^PEAK", out, value = TRUE)
  if (length(l) == 0) return(NA_real_)
  as.numeric(strsplit(l, " ")[[1]][2])
}
mem <- c(NA, NA, vapply(engines, peak_mb, numeric(1)))

store_mb <- nP * N * (nT + 1) * 8 / 2^20
stores <- c(NA, store_mb, vapply(engines, function(e) {
  if (e[[1]] == "pl") return(N * (nT + 1) * 8 / 2^20)  # psi paths only
  store_mb
}, numeric(1)))

steps <- N * nT
tab <- data.frame(run = names(runs), N = N, nT = nT,
                  fresh_s = round(timing$fresh$secs, 4),
                  fresh_steps_per_s = signif(steps / timing$fresh$secs, 3),
                  fresh_to_floor = round(timing$fresh$ratio, 2),
                  fresh_to_filter = round(timing$fresh$to_filter, 2),
                  reused_s = round(timing$reused$secs, 4),
                  reused_steps_per_s = signif(steps / timing$reused$secs, 3),
                  reused_to_floor = round(timing$reused$ratio, 2),
                  reused_to_filter = round(timing$reused$to_filter, 2),
                  peak_MB = round(mem, 1), store_MB = round(stores, 1), row.names = NULL)
cat("\nParticle engines on the default model (zero inflation off), nP =", nP, "\n")
cat("(fresh: every large block newly mapped; reused: freed memory kept for the next call;",
    "*_to_floor and *_to_filter: time over the particle floor and over the forward filter alone)\n")
print(tab, row.names = FALSE)
cat("\nEvery engine writes its particle store straight into the R array it returns, so a call without",
    "smoothing costs the forward filter plus the quantile summaries. With smoothing, 'tfs' holds three",
    "cubes (forward, backward, smoothed) and 'ffbs' two; 'mcs' holds one whatever its window B.\n")
