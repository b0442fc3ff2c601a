# Speed of the disturbance sampler ("mcmc").
#
# 1. Seconds per iteration at the default model and the default algorithm
#    settings (201 iterations), for nT = 50, 100, 200, 400, with the static
#    parameters fixed and with W inferred (one Hamiltonian transition per
#    iteration), for the single-site disturbance update and the block update
#    of the path, and the growth exponent of the time in nT (slope of log
#    time on log nT). One sweep of the disturbance update costs O(nT^2 nL),
#    one of the block update O(nT nL^2) for its windows (with W fixed, the
#    whole path's proposal is kept across sweeps) plus its level shifts.
# 2. The baseline: the same sweep written literally in plain R at nT = 100,
#    rebuilding the whole nT x nT approximation and the whole mean series at
#    every site (O(nT^3) per sweep).
# 3. Draws per second of the Polya-Gamma generator in each of its regimes.
#
# Run from the package root after `make install`: make bench.

suppressPackageStartupMessages(library(vrox))

# Times are CPU seconds of this process (user + system), median of `reps`
# runs: on a shared machine they are steadier than wall-clock times.
reps <- 3
med_time <- function(f) median(replicate(reps, { st <- system.time(f()); st[["user.self"]] + st[["sys.self"]] }))

# --- 1. the engine ----------------------------------------------------------------

model <- vrox_default_model()
model$season <- list(period = 1, init = 2)
settings <- vrox_default_algo_settings("mcmc")
niter <- settings$nburnin + settings$nthin * settings$nsample + 1
sizes <- c(50, 100, 200, 400)
rows <- list()
for (upd in c("disturbance", "block")) for (W_inferred in c(FALSE, TRUE)) {
  st <- settings
  st$W$infer <- W_inferred
  st$state_update <- upd
  for (nT in sizes) {
    set.seed(nT)
    y <- rpois(nT, 20)
    el <- med_time(function() vrox_infer(model, y, "mcmc", st, NULL, TRUE))
    rows[[length(rows) + 1]] <- data.frame(engine = "mcmc", state_update = upd, W_inferred = W_inferred, nT = nT,
                                           sec_per_iter = el / niter, site_updates_per_sec = nT * niter / el)
  }
}
tab <- do.call(rbind, rows)
cat("Disturbance sampler, default model (16 lags) and settings,", niter, "iterations; CPU time, median of", reps, "runs\n")
print(format(tab, digits = 3), row.names = FALSE)
for (upd in c("disturbance", "block")) for (w in c(FALSE, TRUE)) {
  s <- tab[tab$W_inferred == w & tab$state_update == upd, ]
  b <- coef(lm(log(sec_per_iter) ~ log(nT), data = s))[2]
  cat(sprintf("growth exponent (%s, W inferred = %s): time ~ nT^%.2f\n", upd, w, b))
}

# --- 2. the literal O(nT^3) sweep in plain R ------------------------------------------

# One sweep of single-site updates exactly as the algorithm is written: at
# every site the approximation (h, h', the intercepts, the whole sensitivity
# matrix, the approximate mean and its variance) is rebuilt from scratch, and
# the whole mean series is recomputed for the proposal.
literal_sweep <- function(wt, y, phi, rho, W, season) {
  nT <- length(y) - 1
  nL <- length(phi)
  Fphi <- c(0, phi[seq_len(min(nL, nT))], rep(0, max(0, nT - nL)))
  gain <- function(p) log1p(exp(p)); dgain <- function(p) 1 / (1 + exp(-p))
  lambda_of <- function(w) {
    h <- gain(cumsum(w)); lam <- numeric(nT + 1)
    for (t in 1:nT) { l <- 1:min(t, nL); lam[t + 1] <- sum(phi[l] * y[t - l + 1] * h[t - l + 2]) + season }
    lam
  }
  lam <- lambda_of(wt)
  for (i in 1:nT) {
    lold <- sum(dnbinom(y[(i + 1):(nT + 1)], size = rho, mu = pmax(lam[(i + 1):(nT + 1)], 2.220446e-16), log = TRUE))
    psi <- cumsum(wt); h <- gain(psi); dh <- dgain(psi)
    cc <- h - psi * dh
    Fn <- matrix(0, nT, nT); f0 <- numeric(nT)
    for (t in 1:nT) {
      k <- 0:(t - 1)
      r <- Fphi[k + 2] * y[t - k] * dh[t - k + 1]
      Fn[t, 1:t] <- rev(cumsum(r))
      f0[t] <- sum(Fphi[k + 2] * y[t - k] * cc[t - k + 1])
    }
    f0[1] <- max(f0[1], 1e-8)
    eta <- drop(Fn %*% wt[-1]) + f0 + season
    V <- (eta + rho) * eta / rho + 1e-8
    sig <- sqrt(1 / (sum(Fn[, i]^2 / V) + 1e-8))
    wn <- rnorm(1, wt[i + 1], sig)
    w2 <- wt; w2[i + 1] <- wn
    lam2 <- lambda_of(w2)
    lnew <- sum(dnbinom(y[(i + 1):(nT + 1)], size = rho, mu = pmax(lam2[(i + 1):(nT + 1)], 2.220446e-16), log = TRUE))
    la <- dnorm(wn, 0, sqrt(W), log = TRUE) + lnew - lold - dnorm(wt[i + 1], 0, sqrt(W), log = TRUE)
    if (log(runif(1)) < la) { wt <- w2; lam <- lam2 }
  }
  wt
}
nT <- 100
set.seed(nT)
y <- c(0, rpois(nT, 20))
phi <- as.vector(dlognorm0(16, 1.4, 0.3))
wt <- c(0, abs(rnorm(nT, 0, 0.01)))
base <- med_time(function() literal_sweep(wt, y, phi, 30, 0.01, 2))
ours <- tab$sec_per_iter[tab$nT == 100 & !tab$W_inferred & tab$state_update == "disturbance"]
cat(sprintf("\nOne sweep at nT = 100: literal O(nT^3) plain-R sweep %.3f s, the engine (a whole iteration) %.5f s: %.0f x\n",
            base, ours, base / ours))

# --- 3. Polya-Gamma draws per second ----------------------------------------------------

source("bench/common/probes.R")
code <- '
// [[Rcpp::export]]
double bench_pg(double b, double z, int n) {
    double s = 0.0;
    for (int i = 0; i < n; i++) s += pg::rpg_scalar_hybrid(b, z);
    return s;
}
'
compile_probes(code, "mcmc/pg.h")
regimes <- data.frame(regime = c("exact series (b = 1)", "exact series (b = 2)", "gamma series (b = 1.5)",
                                 "gamma series (b = 13)", "saddle point (b = 13.5)", "saddle point (b = 100)",
                                 "normal (b = 200)"),
                      b = c(1, 2, 1.5, 13, 13.5, 100, 200))
n <- 2e5
pgrows <- lapply(seq_len(nrow(regimes)), function(k) {
  sapply(c(0.5, 5), function(z) {
    set.seed(1)
    el <- med_time(function() bench_pg(regimes$b[k], z, n))
    n / el
  })
})
pgtab <- cbind(regimes, draws_per_sec_z0.5 = sapply(pgrows, `[`, 1), draws_per_sec_z5 = sapply(pgrows, `[`, 2))
cat("\nPolya-Gamma draws per second\n")
print(format(pgtab, digits = 3, big.mark = ","), row.names = FALSE)
