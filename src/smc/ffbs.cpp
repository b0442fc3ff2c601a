#include "smc/ffbs.h"

#include "lba/linear_bayes.h"
#include "smc/summary.h"
#include "memory.h"

#include <memory>

namespace SMC {

FFBS::FFBS(const Model &, const Rcpp::List &settings) : SequentialMonteCarlo(settings) {}

void FFBS::infer(Model &model, const arma::vec &y, bool verbose) {
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("SMC::FFBS: the series y is empty.");
    if (N == 0) throw std::invalid_argument("SMC::FFBS: \"num_particle\" must be at least 1.");
    if (do_smoothing && M == 0) throw std::invalid_argument("SMC::FFBS: \"num_smooth\" must be at least 1 when smoothing.");
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("SMC::FFBS: \"discount_factor\" must lie in (0, 1].");
    const arma::uword nP = model.nP;
    if (nP == 0) throw std::invalid_argument("SMC::FFBS: the model has an empty state.");

    // Peak memory: the particle cube, the indicators, the look-ahead
    // history and a psi store of the forward pass; with smoothing the
    // smoothed cube and its psi store; and the copies returned to R (the
    // stored cube and psi of the cube the fit reports).
    {
        const double dn = static_cast<double>(n), dP = static_cast<double>(nP);
        const double dN = static_cast<double>(N), dM = do_smoothing ? static_cast<double>(M) : 0.0;
        const double stored = do_smoothing ? dM : dN;
        const double need = dP * dN * dn + 3.0 * dN * dn + dP * dM * (dn + num_backward) + dM * dn +
                            (dP + 1.0) * stored * dn;
        memory::require(need, "SMC::FFBS",
                        "num_particle = " + std::to_string(N) + (do_smoothing ? ", num_smooth = " + std::to_string(M) : "") +
                            ", " + std::to_string(n) + " time points, state dimension " + std::to_string(nP));
    }

    // 1. Zero indicators at time 0.
    draw_initial_indicators(model, n);

    // 2. Evolution variances by discounting.
    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wt_cube = lba.get_Wt(model, y, discount_factor);
    }

    // 3. Initial particles.
    // Every later slice is written by the filter before it is read. Without
    // smoothing the filtered particles are the stored draws: they are
    // written straight into the R array returned.
    // With store = "minimal" and no smoothing only psi is recorded while
    // filtering, and two slices serve in turn.
    std::unique_ptr<PsiRecord> record = size_forward_store(nP, n, true);
    arma::mat &X0 = Theta.slice(0);
    X0.zeros();
    const unsigned int p = model.season.period;
    if (model.sys_code == SysEq::identity) {
        for (arma::uword j = 0; j < N; j++)
            for (arma::uword i = 0; i < nP; i++) X0(i, j) = R::runif(0.0, 1.0);
    } else if (model.season.in_state && p > 0) {
        if (p > nP) throw std::invalid_argument("SMC::FFBS: the seasonal period does not fit in the state vector.");
        X0.randn();
        if (!(model.season.hibnd > model.season.lobnd))
            throw std::invalid_argument("randu(): incorrect distribution parameters; a must be less than b");
        for (arma::uword r = nP - p; r < nP; r++)
            for (arma::uword j = 0; j < N; j++) X0(r, j) = R::runif(model.season.lobnd, model.season.hibnd);
    } else {
        X0.randn();
    }

    // 4. Forward filter.
    arma::vec eff;
    const double L = forward_filter(Theta, z_particles, lw_history, eff, Wt_cube, model, y, N, false, true,
                                    use_discount, verbose, true, record.get());

    // 5. Outputs.
    if (record) {
        output["psi_filter"] = record->quantiles;
        output["psi_stored"] = record->psi();
        output["Theta_last"] = arma::mat(Theta.slice((n - 1) % Theta.n_slices));
    } else {
        output["psi_filter"] = psi_quantiles(Theta, qprob);
    }
    output["eff_forward"] = arma::mat(eff.t());
    output["log_marginal_likelihood"] = L;

    // 6. Backward sampling.
    if (do_smoothing) smoother(model, y, verbose);
}

void FFBS::smoother(Model &model, const arma::vec &y, bool verbose) {
    const arma::uword n = y.n_elem;
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    if (Theta.n_slices != n || Theta.n_cols != N || weights.n_elem != N)
        throw std::invalid_argument("SMC::FFBS::smoother: the forward filter has not run on this series.");

    // Paths end at particles drawn by the final filter weights.
    arma::uvec a(M);
    for (unsigned int k = 0; k < M; k++) a[k] = static_cast<arma::uword>(sample(static_cast<int>(N), weights, true));
    // The paths are the stored draws: written straight into the R array
    // returned. Slices 0 .. nT are written below; any further slice is zero.
    if (store_full)
        bind_store(Theta_smooth, nP, M, nT + num_backward);
    else
        Theta_smooth.set_size(nP, M, nT + num_backward);
    for (arma::uword s = nT + 1; s < Theta_smooth.n_slices; s++) Theta_smooth.slice(s).zeros();
    for (unsigned int k = 0; k < M; k++) Theta_smooth.slice(nT).col(k) = Theta.slice(nT).col(a[k]);

    // Slice t - 1 of Theta holds the particles of t - 1 after their
    // resampling by the look-ahead weights lambda of step t (row t of
    // lw_history holds log lambda of each stored column). Those particles
    // represent the filtering distribution at t - 1 once each is weighted by
    // 1 / lambda; this prior weight enters every backward draw.
    arma::vec log_prior(N);
    arma::vec sd(M);
    for (unsigned int t = nT; t >= 1; t--) {
        Rcpp::checkUserInterrupt();
        for (arma::uword i = 0; i < N; i++) log_prior[i] = -lw_history(t, i);
        arma::uvec b;
        if (model.derr.full_rank) {
            const arma::mat W = use_discount ? arma::mat(Wt_cube.slice(t)) : model.derr.var;
            b = get_smooth_index(Theta_smooth.slice(t), Theta.slice(t - 1), W, log_prior);
        } else {
            double s;
            if (use_discount) {
                const double v = Wt_cube(0, 0, t);
                s = (v == 0.0) ? 0.0 : std::sqrt(v);
            } else {
                s = (model.derr.par1 > EPS) ? std::sqrt(model.derr.par1) : EPS;
            }
            sd.fill(s);
            b = get_smooth_index(arma::rowvec(Theta_smooth.slice(t).row(0)), arma::rowvec(Theta.slice(t - 1).row(0)),
                                 sd, log_prior);
        }
        arma::mat &dst = Theta_smooth.slice(t - 1);
        const arma::mat &src = Theta.slice(t - 1);
        for (unsigned int k = 0; k < M; k++) std::copy(src.colptr(b[k]), src.colptr(b[k]) + nP, dst.colptr(k));
        if (verbose) Rprintf("\rSmoothing: %u/%u", static_cast<unsigned int>(n - t), nT);
    }
    if (verbose) Rprintf("\n");
    output["psi"] = psi_quantiles(Theta_smooth, qprob);
    if (!store_full) {
        output["psi_stored"] = psi_rows(Theta_smooth, nT + 1);
        output["Theta_last"] = arma::mat(Theta_smooth.slice(nT));
    }
}

} // namespace SMC
