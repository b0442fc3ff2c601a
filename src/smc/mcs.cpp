#include "smc/mcs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lba/linear_bayes.h"
#include "model/gain.h"
#include "model/obs.h"
#include "model/transfer.h"
#include "smc/kernel.h"
#include "smc/summary.h"
#include "smc/weights.h"

namespace SMC {

MCS::MCS(const Model &, const Rcpp::List &settings) : SequentialMonteCarlo(settings) {
    M = N;
    num_backward = 1;
    if (settings::has(settings, "num_backward")) {
        const double x = Rcpp::as<double>(settings["num_backward"]);
        if (!std::isfinite(x) || x < 0.0 || x >= 4294967296.0)
            throw std::invalid_argument("SMC: \"num_backward\" must be a finite, non-negative integer.");
        num_backward = static_cast<unsigned int>(x);
    }
}

void MCS::infer(Model &model, const arma::vec &y, bool verbose) {
    static const char *who = "SMC::MCS";
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("SMC::MCS: the series y is empty.");
    if (N == 0) throw std::invalid_argument("SMC::MCS: \"num_particle\" must be at least 1.");
    if (num_backward == 0)
        throw std::invalid_argument("SMC::MCS: \"num_backward\" (the smoothing lag B) must be at least 1.");
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("SMC::MCS: \"discount_factor\" must lie in (0, 1].");
    const arma::uword nP = model.nP;
    if (nP == 0) throw std::invalid_argument("SMC::MCS: the model has an empty state.");
    ErrDist &derr = model.derr;
    if (derr.full_rank && (derr.var.n_rows != nP || derr.var.n_cols != nP))
        throw std::invalid_argument("SMC::MCS: the state error covariance does not match the state dimension.");
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const unsigned int B = num_backward;
    const double logN = std::log(static_cast<double>(N));
    const bool full_rank = derr.full_rank;

    // Noise factor: the state noise is S' z, z standard normal.
    arma::mat S(nP, nP, arma::fill::zeros);
    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wt_cube = lba.get_Wt(model, y, discount_factor);
    } else if (full_rank) {
        S = arma::chol(arma::symmatu(derr.var));
    } else if (derr.par1 > EPS) {
        S(0, 0) = std::sqrt(derr.par1);
    }

    // The particle cube is the stored draws: written straight into the R
    // array returned. Slice t holds time t; only the initial slice is drawn,
    // every later one is written by the filter.
    bind_store(Theta, nP, N, n);
    Theta_smooth.reset();
    Theta.slice(0).randn();

    arma::mat psi_filter(n, qprob.n_elem);
    std::vector<double> qbuf(N);
    psi_row_quantiles(Theta.slice(0), qprob, psi_filter, 0, qbuf);

    // Fast path of the default structure (sliding transfer, shift system, no
    // seasonal block in the state, univariate noise): the lags shift down
    // and their gains h(psi) are cached per particle, so one gain is
    // evaluated per particle and step.
    const unsigned int nL = model.dlag.nL;
    const bool fast = model.trans_code == TransFunc::sliding && model.sys_code == SysEq::shift &&
                      !model.season.in_state && !full_rank && nL >= 1 && nP >= nL &&
                      model.dlag.Fphi.n_elem >= nL;
    arma::mat H, Hn, hbuf;
    arma::vec yF;
    if (fast) {
        H.set_size(nL, N);
        Hn.set_size(nL, N);
        hbuf.set_size(nL, N);
        yF.set_size(nL);
        const arma::mat &X0 = Theta.slice(0);
        for (arma::uword j = 0; j < N; j++)
            for (unsigned int l = 0; l < nL; l++) H(l, j) = GainFunc::hpsi_elem(X0(l, j), model.gain_code);
    }

    arma::vec lw(N), w(N), g(nP), z(nP);
    arma::uvec a(N);
    arma::mat slice_buf(nP, N);

    double L = 0.0;
    for (unsigned int t = 1; t <= nT; t++) {
        Rcpp::checkUserInterrupt();
        if (use_discount) {
            if (full_rank) {
                S = arma::chol(arma::symmatu(Wt_cube.slice(t)));
                derr.var = Wt_cube.slice(t);
            } else {
                const double Wt = Wt_cube(0, 0, t);
                S(0, 0) = (Wt > 0.0) ? std::sqrt(Wt) : 0.0;
                derr.par1 = Wt;
                derr.var(0, 0) = Wt;
            }
        }
        const double S00 = S(0, 0);
        const double yt = y[t], yprev = y[t - 1];
        const bool nb_fast = model.obs_code == AVAIL::nbinomm && whole_count(yt);
        // A missing observation leaves every weight equal.
        const bool miss = model.missing(t);
        const arma::mat &Xprev = Theta.slice(t - 1);
        arma::mat &Xnew = Theta.slice(t);
        double a_t = 0.0;
        unsigned int Lt = 0;
        if (fast) {
            a_t = seasonal_term(model.season, t);
            Lt = std::min(nL, t);
            const TransferAdjust &adj = model.dlag.adj;
            if (!adj.active) {
                for (unsigned int l = 0; l < nL; l++) yF[l] = (l < Lt) ? y[t - 1 - l] * model.dlag.Fphi[l] : 0.0;
            } else {
                // Infector counts and the step's scale (see TransferAdjust).
                const double st = adj.s(t);
                for (unsigned int l = 0; l < nL; l++)
                    yF[l] = (l < Lt) ? st * (adj.count(y, t - 1 - l) * model.dlag.Fphi[l]) : 0.0;
            }
        }

        // Propagation through the transition and weighting by y_t.
        for (arma::uword j = 0; j < N; j++) {
            const double *x = Xprev.colptr(j);
            double *xn = Xnew.colptr(j);
            double f;
            if (fast) {
                // One normal draw drives the univariate noise.
                xn[0] = x[0] + ((S00 > 0.0) ? S00 * R::norm_rand() : 0.0);
                for (arma::uword l = 1; l < nP; l++) xn[l] = x[l - 1];
                const double *hp = H.colptr(j);
                double *hn = Hn.colptr(j);
                hn[0] = GainFunc::hpsi_elem(xn[0], model.gain_code);
                for (unsigned int l = 1; l < nL; l++) hn[l] = hp[l - 1];
                f = 0.0;
                for (unsigned int l = 0; l < nL; l++) f += yF[l] * hn[l];
                f += a_t;
            } else {
                SysEq::func_gt(g.memptr(), x, nP, model.sys_code, model.gain_code, model.dlag, yprev,
                               model.season.period, model.season.in_state);
                if (full_rank) {
                    for (arma::uword r = 0; r < nP; r++) z[r] = R::norm_rand();
                    gauss_chol_draw(xn, g.memptr(), S, z.memptr());
                } else {
                    std::copy(g.begin(), g.end(), xn);
                    if (S00 > 0.0) xn[0] += S00 * R::norm_rand();
                }
                f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                       static_cast<int>(t), xn, nP, y);
            }
            const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
            lw[j] = miss     ? 0.0
                    : nb_fast ? R::dnbinom_mu(yt, model.dobs.par2, std::max(mu, EPS), 1)
                            : ObsDist::loglike(yt, model.obs_code, mu, model.dobs.par2, true);
        }

        // Weights, this step's evidence and the resampling.
        L += normalise_log_weights(lw.memptr(), w.memptr(), N, logN, who, t);
        systematic_resample(w.memptr(), N, a.memptr());

        // The new particles and those of the B - 1 previous times move
        // together, so that each column stays one path over the window.
        const unsigned int s0 = (t + 1 > B) ? t + 1 - B : 0;
        for (unsigned int s = s0; s <= t; s++) reorder_cols(Theta.slice(s), a.memptr(), slice_buf);
        if (fast) {
            reorder_cols(Hn, a.memptr(), hbuf);
            std::swap(H, Hn);
        }
        psi_row_quantiles(Xnew, qprob, psi_filter, t, qbuf);
        if (verbose) Rprintf("\rProgress: %u/%u", t, nT);
    }
    if (verbose) Rprintf("\n");

    output["psi_filter"] = psi_filter;
    output["psi"] = psi_quantiles(Theta, qprob);
    output["log_marginal_likelihood"] = L;
}

} // namespace SMC
