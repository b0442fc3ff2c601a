# Speed of the "hva" engine at its default settings (5000 optimisation
# iterations with 500 particles, 1000 sampling draws with 50 particles) on a
# 70-day and a 200-day series simulated from the default model, with nothing
# inferred (the defaults) and with W inferred. The engine's time is almost all
# auxiliary particle filter, so the table reports particle-steps per second
# over both phases, and, from the same run, the particle benchmark's floor
# ratio: the auxiliary filter's fast path against a minimal loop that makes
# only the draws and the negative binomial densities every particle step
# needs (see bench/particles.R).
#
# Both wall-clock and CPU seconds are shown: on a shared machine the wall
# clock also counts time spent waiting for a core.
#
# Run from the package root after `make install`: make bench, or
# Rscript bench/hva.R. HVA_BENCH_REPS sets the repeats (default 3).

suppressPackageStartupMessages(library(vrox))

reps <- as.integer(Sys.getenv("HVA_BENCH_REPS", "3"))

# ---- the floor ratio of the particle benchmark ------------------------------
source("bench/common/probes.R")
code <- '

// [[Rcpp::export]]
double bench_aux_reuse(Rcpp::List settings, arma::vec y, unsigned int N, int times) {
    Model m(settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, y.n_elem - 1, m.season.P);
    arma::mat state_mean;
    arma::cube particles;
    arma::vec active(y.n_elem);
    double L = 0.0;
    for (int k = 0; k < times; k++)
        L += SMC::SequentialMonteCarlo::auxiliary_filter0(state_mean, particles, active, m, y, N,
                                                          false, 0.95, true);
    return L;
}

'
compile_probes(c(code, bench_floor_cpp), c("model/model.h", "smc/smc.h"))

set.seed(2024)
pm <- vrox_default_model()
pm$zero$inflated <- FALSE
pm$season$init <- 5
py <- as.numeric(vrox_simulate(pm, 200, 10)$y)
rho <- pm$param$obs[2]
invisible(bench_floor(py, 1000, rho)); invisible(bench_aux_reuse(pm, py, 1000, 2))   # warm-up
cpu <- function(expr) {
  t <- system.time(expr)
  t[["user.self"]] + t[["sys.self"]]
}
# CPU seconds, interleaved repeats; the filter is timed over 10 calls.
fr <- t(replicate(7, c(floor = cpu(for (i in 1:10) bench_floor(py, 1000, rho)) / 10,
                       aux = cpu(bench_aux_reuse(pm, py, 1000, 10)) / 10)))
floor_ratio <- median(fr[, "aux"] / fr[, "floor"])
floor_step <- median(fr[, "floor"]) / (1000 * 200)
cat(sprintf(paste("\nParticle benchmark (N = 1000, nT = 200, zero inflation off), CPU seconds per run:",
                  "floor %.4f, auxiliary filter fast path %.4f, floor ratio %.2f\n"),
            median(fr[, "floor"]), median(fr[, "aux"]), floor_ratio))

# ---- the engine at its defaults ----------------------------------------------
model <- vrox_default_model()
model$season$init <- 5   # one seasonal intercept for simulation and fit
run <- function(nT, infer_W) {
  set.seed(100 + nT)
  y <- as.numeric(vrox_simulate(model, nT, 10)$y)
  s <- vrox_default_algo_settings("hva")
  s$W$infer <- infer_W
  steps <- (s$niter * s$num_particle + s$nsample * 50) * nT
  tm <- replicate(if (nT > 100) max(1, reps - 2) else reps, {
    pt <- proc.time()
    fit <- vrox_infer(model, y, "hva", s, NULL, FALSE)$fit
    d <- proc.time() - pt
    c(wall = d[["elapsed"]], cpu = d[["user.self"]] + d[["sys.self"]],
      opt = fit$elapsed_opt_us / 1e6, samp = fit$elapsed_sample_us / 1e6)
  })
  tm <- apply(matrix(tm, nrow = 4, dimnames = list(c("wall", "cpu", "opt", "samp"), NULL)), 1, median)
  data.frame(nT = nT, W_inferred = infer_W, wall_s = round(tm[["wall"]], 1), cpu_s = round(tm[["cpu"]], 1),
             optimisation_s = round(tm[["opt"]], 1), sampling_s = round(tm[["samp"]], 1),
             particle_steps_per_cpu_s = signif(steps / tm[["cpu"]], 3),
             cpu_ratio_to_floor = round((tm[["cpu"]] / steps) / floor_step, 2))
}
tab <- rbind(run(70, FALSE), run(70, TRUE), run(200, FALSE), run(200, TRUE))
cat("\n\"hva\" at its default settings on the default model (zero inflation on)\n")
print(tab, row.names = FALSE)
cat("\nparticle_steps_per_cpu_s counts niter x num_particle x nT + nsample x 50 x nT particle steps;",
    "cpu_ratio_to_floor compares the CPU time per particle step with the floor loop's time per step",
    "(the floor has no zero inflation, the engine's model has).\n")
