# Throughput of the particle engines: particle-steps per second of the
# auxiliary particle filter (fast path), the forward filter, and the whole of
# "ffbs" with and without smoothing, on the default model (zero inflation
# off) with N = 1000 particles and nT = 200 steps. The floor is a minimal
# loop compiled here that makes only the random draws and the negative
# binomial density evaluations every particle step needs (one normal draw and
# one R::dnbinom_mu per particle per step); each engine's time is reported as
# a ratio to it. A second table shows that the auxiliary filter's time grows
# linearly in N and in nT (constant particle-steps per second).
#
# Run from the package root after `make install`: make bench.

suppressPackageStartupMessages(library(vrox))

source("bench/common/probes.R")
code <- '

static Model bench_model(const Rcpp::List &settings, arma::uword n) {
    Model m(settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, n - 1, m.season.P);
    return m;
}

// [[Rcpp::export]]
double bench_aux(Rcpp::List settings, arma::vec y, unsigned int N, bool allow_fast) {
    Model m = bench_model(settings, y.n_elem);
    arma::mat state_mean;
    arma::cube particles;
    arma::vec active(y.n_elem);
    return SMC::SequentialMonteCarlo::auxiliary_filter0(state_mean, particles, active, m, y, N,
                                                        false, 0.95, allow_fast);
}

// The hybrid engine calls the filter repeatedly with the same buffers: run
// it `times` times reusing them.
// [[Rcpp::export]]
double bench_aux_reuse(Rcpp::List settings, arma::vec y, unsigned int N, int times) {
    Model m = bench_model(settings, y.n_elem);
    arma::mat state_mean;
    arma::cube particles;
    arma::vec active(y.n_elem);
    double L = 0.0;
    for (int k = 0; k < times; k++)
        L += SMC::SequentialMonteCarlo::auxiliary_filter0(state_mean, particles, active, m, y, N,
                                                          false, 0.95, true);
    return L;
}

// [[Rcpp::export]]
double bench_forward(Rcpp::List settings, arma::vec y, unsigned int N) {
    Model m = bench_model(settings, y.n_elem);
    SMC::SequentialMonteCarlo s;
    arma::cube Theta(m.nP, N, y.n_elem, arma::fill::zeros);
    Theta.slice(0).randn();
    arma::mat z, lw;
    arma::vec eff;
    arma::cube Wt;
    return s.forward_filter(Theta, z, lw, eff, Wt, m, y, N, SMC::PARENTS_IN_PLACE, false, false);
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

time_med <- function(f, reps = 5) {
  f()  # warm-up
  median(replicate(reps, system.time(f())[["elapsed"]]))
}

ffbs_settings <- function(smooth) list(num_particle = N, num_smooth = N, do_smoothing = smooth)
runs <- list(
  "floor (draws + dnbinom_mu)" = function() bench_floor(y, N, rho),
  "auxiliary_filter0 fast path" = function() bench_aux(model, y, N, TRUE),
  "auxiliary_filter0 fast path, buffers reused" = function() bench_aux_reuse(model, y, N, 10) / 10,
  "auxiliary_filter0 general path" = function() bench_aux(model, y, N, FALSE),
  "forward_filter" = function() bench_forward(model, y, N),
  "ffbs (no smoothing)" = function() vrox_infer(model, y, "ffbs", ffbs_settings(FALSE), NULL, FALSE),
  "ffbs (with smoothing)" = function() vrox_infer(model, y, "ffbs", ffbs_settings(TRUE), NULL, FALSE)
)
# Interleaved repeats (every engine once per round) so that a slow spell of
# the machine affects all of them alike; ratios are medians of per-round ratios.
for (f in runs) f()  # warm-up
reps <- 7
tm <- sapply(seq_len(reps), function(r) vapply(runs, function(f) system.time(f())[["elapsed"]], numeric(1)))
tm["auxiliary_filter0 fast path, buffers reused", ] <- tm["auxiliary_filter0 fast path, buffers reused", ] / 10
secs <- apply(tm, 1, median)
ratio <- apply(sweep(tm, 2, tm[1, ], "/"), 1, median)
steps <- N * nT
# Size of the particle store each engine fills (nP x N x (nT + 1) doubles);
# ffbs with smoothing keeps a second cube of the same size for the paths.
nP <- as.numeric(vrox_simulate(model, 1, 10)$nlag)
store_mb <- nP * N * (nT + 1) * 8 / 2^20
tab <- data.frame(engine = names(runs), N = N, nT = nT, median_s = round(secs, 4),
                  particle_steps_per_s = signif(steps / secs, 3),
                  ratio_to_floor = round(ratio, 2),
                  store_MB = round(c(0, store_mb, store_mb, store_mb, store_mb, store_mb, 2 * store_mb), 1),
                  row.names = NULL)
cat("\nParticle engines on the default model (zero inflation off)\n")
print(tab, row.names = FALSE)
cat("\nThe first auxiliary_filter0 row allocates its particle store on every call; whether the C library",
    "serves that from memory it already holds or maps fresh pages (which this kind of machine makes slow)",
    "depends on what ran before, so its time varies. The hybrid engine passes the same buffers on every",
    "call, as in the 'buffers reused' row.\n")
cat("\nffbs adds the result assembly to the filter: the particle store is returned to R as an array",
    "(one more allocation and copy of the store) with the quantile summaries; its smoother draws each of",
    "M = N backward indices by rejection against the transition density, with an exact O(N) draw as fallback.\n")

# Linear growth of the auxiliary filter's fast path (buffers reused across
# calls, as the hybrid engine uses it: a freshly allocated particle store above
# the C library's mmap threshold of 32 MB is otherwise paged in anew on every
# call, which adds a step to the curve that is not the filter's).
grow <- function(Ns, nTs) {
  do.call(rbind, Map(function(n, tt) {
    yy <- as.numeric(vrox_simulate(model, tt, 10)$y)
    s <- time_med(function() bench_aux_reuse(model, yy, n, 5), reps = 3) / 5
    data.frame(N = n, nT = tt, median_s = round(s, 4), particle_steps_per_s = signif(n * tt / s, 3))
  }, Ns, nTs))
}
g1 <- grow(c(250, 500, 1000, 2000, 4000), rep(nT, 5))
g2 <- grow(rep(N, 4), c(50, 100, 200, 400))
slope <- function(x, s) unname(coef(lm(log(s) ~ log(x)))[2])
cat("\nauxiliary_filter0 fast path, growing N (nT = 200): log-log slope of time",
    round(slope(g1$N, g1$median_s), 2), "\n")
print(g1, row.names = FALSE)
cat("\nauxiliary_filter0 fast path, growing nT (N = 1000): log-log slope of time",
    round(slope(g2$nT, g2$median_s), 2), "\n")
print(g2, row.names = FALSE)
