# Cost of the particle engines against a lean one-pass floor.
#
# The floor is the forward filter's loop reduced to what no particle filter on
# the default model can avoid: per particle and step one normal draw, the
# shift of the lags with one new gain, the transfer value, one negative
# binomial log density, then the normalisation of the weights and a
# systematic resampling. It stores nothing beyond the current and previous
# particle columns. Every engine time below is a ratio to the floor on the
# same series, measured in interleaved rounds (each row once per round) so
# that a slow spell of the machine affects all rows alike.
#
# Table 1: N = 1000 particles, nT = 200 days, "ffbs", "tfs" and "mcs" with and
# without smoothing (default settings otherwise; num_smooth = N), median of
# 9 interleaved rounds. Table 2: the whole
# vrox_infer call without smoothing at 200, 400, 800 and 1600 days, with the
# full store (the default), with store = "minimal" and with the front door's
# store = "rt" (minimal plus Rt of every particle and day) where the engine has
# that setting, each against the floor of the same length.
#
# Run from the package root after `make install`: R_LIBS=.lib Rscript bench/floor.R
# (with the argument 1 or 2, only that table).

suppressPackageStartupMessages(library(vrox))
source("bench/common/probes.R")

floor_cpp <- '
// [[Rcpp::export]]
double lean_floor(arma::vec y, arma::vec Fphi, double W, double rho, unsigned int N) {
    const unsigned int nL = Fphi.n_elem;
    arma::mat X(nL, N, arma::fill::zeros), Xn(nL, N), H(nL, N), Hn(nL, N);
    for (unsigned int j = 0; j < N; j++)
        for (unsigned int l = 0; l < nL; l++) H(l, j) = std::log1p(std::exp(X(l, j)));
    arma::vec lw(N), w(N);
    std::vector<arma::uword> a(N);
    const double sd = std::sqrt(W);
    double L = 0.0;
    for (arma::uword t = 1; t < y.n_elem; t++) {
        for (unsigned int j = 0; j < N; j++) {
            const double *x = X.colptr(j), *h = H.colptr(j);
            double *xn = Xn.colptr(j), *hn = Hn.colptr(j);
            xn[0] = x[0] + sd * R::norm_rand();
            for (unsigned int l = 1; l < nL; l++) { xn[l] = x[l - 1]; hn[l] = h[l - 1]; }
            hn[0] = std::log1p(std::exp(-std::fabs(xn[0]))) + std::max(xn[0], 0.0);
            double f = 0.0;
            for (unsigned int l = 0; l < nL && l < t; l++) f += y[t - 1 - l] * Fphi[l] * hn[l];
            lw[j] = R::dnbinom_mu(y[t], rho, std::max(f, 1e-8), 1);
        }
        const double mx = lw.max();
        double s = 0.0;
        for (unsigned int j = 0; j < N; j++) { w[j] = std::exp(lw[j] - mx); s += w[j]; }
        L += std::log(s / N) + mx;
        const double step = s / N;
        double u = R::runif(0.0, step), c = w[0];
        arma::uword i = 0;
        for (unsigned int k = 0; k < N; k++) {
            while (i + 1 < N && u > c) c += w[++i];
            a[k] = i;
            u += step;
        }
        for (unsigned int k = 0; k < N; k++) {
            std::copy(Xn.colptr(a[k]), Xn.colptr(a[k]) + nL, X.colptr(k));
            std::copy(Hn.colptr(a[k]), Hn.colptr(a[k]) + nL, H.colptr(k));
        }
    }
    return L;
}

// Lag weights and state variance of a model as the engines see them.
// [[Rcpp::export]]
Rcpp::List model_lags(Rcpp::List settings) {
    Model m(settings);
    return Rcpp::List::create(Rcpp::Named("Fphi") = m.dlag.Fphi, Rcpp::Named("W") = m.derr.par1,
                              Rcpp::Named("rho") = m.dobs.par2, Rcpp::Named("nL") = m.dlag.nL);
}
'
compile_probes(floor_cpp, "model/model.h")

set.seed(2024)
model <- vrox_default_model()
model$zero$inflated <- FALSE
N <- 1000
ml <- model_lags(model)
fphi <- as.numeric(ml$Fphi)[seq_len(ml$nL)]
W <- ml$W
rho <- ml$rho
series <- function(nT) {
  set.seed(nT)
  as.numeric(vrox_simulate(model, nT, 10)$y)
}
# The "store" setting (read but not listed among the defaults) exists when a
# minimal store is accepted.
has_store <- tryCatch({
  vrox_infer(model, c(1, 2, 3), "ffbs", list(num_particle = 10, store = "minimal"), NULL, TRUE)
  TRUE
}, error = function(e) FALSE)
settings <- function(method, smooth, store = NULL) {
  s <- vrox_default_algo_settings(method)
  s$num_particle <- N
  s$num_smooth <- N
  s$do_smoothing <- smooth
  if (!is.null(store)) s$store <- store
  s
}

rounds <- function(runs, reps) {
  for (f in runs) f()  # warm-up
  tm <- sapply(seq_len(reps), function(r) vapply(runs, function(f) system.time(f())[["elapsed"]], numeric(1)))
  list(secs = apply(tm, 1, median), ratio = apply(sweep(tm, 2, tm[1, ], "/"), 1, median))
}

floor_run <- function(yy) function() lean_floor(c(0, yy), fphi, W, rho, N)
tables <- if (length(commandArgs(TRUE))) as.integer(commandArgs(TRUE)) else 1:2
# Rounds of table 1 (the environment variable FLOOR_REPS overrides): on a
# shared machine the ratios of single rounds spread by 10 to 20 per cent.
reps1 <- as.integer(Sys.getenv("FLOOR_REPS", "9"))

# Table 1.
if (1 %in% tables) {
nT <- 200
y <- series(nT)
runs <- list("floor (one pass, no store)" = floor_run(y))
for (m in c("ffbs", "tfs", "mcs")) for (sm in c(FALSE, TRUE)) {
  local({
    mm <- m; ss <- sm
    runs[[sprintf("%s, do_smoothing = %s", mm, ss)]] <<- function() vrox_infer(model, y, mm, settings(mm, ss), NULL, TRUE)
  })
}
r <- rounds(runs, reps1)
tab <- data.frame(run = names(runs), N = N, nT = nT, median_s = round(r$secs, 4),
                  particle_steps_per_s = signif(N * nT / r$secs, 3), ratio_to_floor = round(r$ratio, 2),
                  row.names = NULL)
cat("\nParticle engines against the one-pass floor (default model, zero inflation off)\n")
print(tab, row.names = FALSE)
}

# Table 2.
if (2 %in% tables) {
rows <- list()
for (nT in c(200, 400, 800, 1600)) {
  y <- series(nT)
  runs <- list(floor = floor_run(y))
  for (m in c("ffbs", "tfs", "mcs")) {
    local({
      mm <- m; yy <- y
      runs[[mm]] <<- function() vrox_infer(model, yy, mm, settings(mm, FALSE), NULL, TRUE)
      if (has_store) {
        runs[[paste0(mm, ", store = \"minimal\"")]] <<- function()
          vrox_infer(model, yy, mm, settings(mm, FALSE, "minimal"), NULL, TRUE)
        # (the front door's store: psi and Rt of every particle and day)
        runs[[paste0(mm, ", store = \"rt\"")]] <<- function()
          vrox_infer(model, yy, mm, settings(mm, FALSE, "rt"), NULL, TRUE)
      }
    })
  }
  r <- rounds(runs, 3)
  rows[[length(rows) + 1]] <- data.frame(run = names(runs), nT = nT, median_s = round(r$secs, 4),
                                         ratio_to_floor = round(r$ratio, 2), row.names = NULL)
}
tab2 <- do.call(rbind, rows)
cat("\nWhole vrox_infer call without smoothing, N = 1000, against the floor of the same length\n")
print(tab2, row.names = FALSE)
}
