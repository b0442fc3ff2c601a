// Polya-Gamma Gibbs draw of the psi path for the "nbinomp" observation.

#include "mcmc/pg.h"
#include "mcmc/posterior.h"

#include <cmath>

namespace MCMC {
namespace Posterior {

arma::vec update_pg_psi(const Model &model, const arma::vec &y, const arma::vec &psi) {
    // The augmentation makes the likelihood Gaussian in eta only for
    // lambda = logistic(eta), and the pseudo-observations are linear in psi
    // only with the identity gain.
    if (model.gain_code != AVAIL::identity || model.link_code != LinkFunc::logistic)
        throw std::invalid_argument("MCMC::Posterior::update_pg_psi: the Polya-Gamma update of the nbinomp "
                                    "observation needs the identity gain and the logistic link (gain_func = "
                                    "\"identity\", link_func = \"logistic\"); the model has gain \"" +
                                    model.fgain + "\" and link \"" + model.flink + "\".");
    const arma::uword n = y.n_elem;
    if (n < 2) return arma::vec(n, arma::fill::zeros);
    if (psi.n_elem != n) throw std::invalid_argument("MCMC::Posterior::update_pg_psi: psi and y differ in length.");
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const double W = model.derr.par1, rho = model.dobs.par2;
    if (!(W > 0.0) || !std::isfinite(W))
        throw std::invalid_argument("MCMC::Posterior::update_pg_psi: the state variance W must be positive and finite.");
    if (!(rho > 0.0) || !std::isfinite(rho))
        throw std::invalid_argument("MCMC::Posterior::update_pg_psi: the size rho of the nbinomp observation must be positive and finite.");

    // Transfer weights phi_1 .. phi_Lmax and the seasonal regression term.
    const arma::vec &w = model.dlag.Fphi.n_elem > 0 ? model.dlag.Fphi : model.dlag.lag_weights(model.lag_code);
    const unsigned int Lmax = std::min<unsigned int>(std::min<unsigned int>(model.dlag.nL, nT),
                                                     static_cast<unsigned int>(w.n_elem));
    if (Lmax == 0) throw std::invalid_argument("MCMC::Posterior::update_pg_psi: the model has no lags.");
    arma::vec off(n, arma::fill::zeros);
    const Season &s = model.season;
    if (s.period != 0 && s.X.n_elem > 0 && s.val.n_elem > 0) {
        if (s.X.n_cols < n || s.X.n_rows != s.val.n_elem)
            throw std::invalid_argument("MCMC::Posterior::update_pg_psi: the seasonal design matrix does not match the series.");
        for (arma::uword t = 0; t < n; t++) off[t] = arma::dot(s.X.col(t), s.val);
    }
    const arma::vec &z = model.zero.z;
    // A missing observation contributes neither a Polya-Gamma term nor data.
    auto active = [&](arma::uword t) {
        return (t >= z.n_elem || std::fabs(z[t] - 1.0) < EPS) && !model.missing(t);
    };
    // Infector counts and scale of the transfer.
    const TransferAdjust &adj = model.dlag.adj;
    const arma::vec yI = adj.infectors(y);
    // eta_t = sum_l phi_l y_{t-l} psi_{t-l+1} + off_t: row t of A has
    // a_{t,j} = phi_{t-j+1} y_{j-1} for j = t - Lmax + 1 .. t (j >= 1).
    auto eta_at = [&](arma::uword t) {
        double e = off[t];
        const arma::uword a = std::min<arma::uword>(t, Lmax);
        if (!adj.active) {
            for (arma::uword l = 1; l <= a; l++) e += w[l - 1] * y[t - l] * psi[t - l + 1];
            return e;
        }
        double s = 0.0;
        for (arma::uword l = 1; l <= a; l++) s += w[l - 1] * yI[t - l] * psi[t - l + 1];
        return e + adj.s(t) * s;
    };

    // 1. Polya-Gamma variables at the current path.
    arma::vec omega(n, arma::fill::ones);
    for (arma::uword t = 0; t < n; t++)
        if (active(t)) omega[t] = pg::rpg_scalar_hybrid(y[t] + rho, eta_at(t));

    // 2. Precision Q = D'D / W + A' Omega A of psi_1 .. psi_nT (index k = j - 1)
    // in lower band storage B(d, k) = Q(k + d, k), d = 0 .. bw, and the
    // linear term b = A' ((y - rho) / 2 - Omega off).
    const unsigned int bw = std::max(Lmax - 1, 1u);
    arma::mat B(bw + 1, nT, arma::fill::zeros);
    arma::vec b(nT, arma::fill::zeros);
    for (unsigned int k = 0; k < nT; k++) {
        B(0, k) = ((k + 1 < nT) ? 2.0 : 1.0) / W;
        if (k + 1 < nT) B(1, k) = -1.0 / W;
    }
    arma::vec a(Lmax);
    for (unsigned int t = 1; t <= nT; t++) {
        if (!active(t)) continue;
        const unsigned int jlo = (t > Lmax) ? t - Lmax + 1 : 1;
        const double st = adj.s(t);
        for (unsigned int j = jlo; j <= t; j++) a[j - jlo] = st * (w[t - j] * yI[j - 1]);
        const double om = omega[t];
        const double r = 0.5 * (y[t] - rho) - om * off[t];
        for (unsigned int j = jlo; j <= t; j++) {
            const double aj = a[j - jlo];
            if (aj == 0.0) continue;
            b[j - 1] += aj * r;
            // lower triangle: rows i >= j
            for (unsigned int i = j; i <= t; i++) B(i - j, j - 1) += om * aj * a[i - jlo];
        }
    }

    // 3. Banded Cholesky Q = L L' in place (L in the same band storage).
    for (unsigned int k = 0; k < nT; k++) {
        const unsigned int m0 = (k > bw) ? k - bw : 0;
        double d = B(0, k);
        for (unsigned int m = m0; m < k; m++) d -= B(k - m, m) * B(k - m, m);
        if (!(d > 0.0) || !std::isfinite(d))
            throw std::runtime_error("MCMC::Posterior::update_pg_psi: the precision of psi is not positive definite.");
        const double Lkk = std::sqrt(d);
        B(0, k) = Lkk;
        const unsigned int iend = std::min(nT - 1, k + bw);
        for (unsigned int i = k + 1; i <= iend; i++) {
            const unsigned int mi0 = (i > bw) ? i - bw : 0;
            double v = B(i - k, k);
            for (unsigned int m = std::max(m0, mi0); m < k; m++) v -= B(i - m, m) * B(k - m, m);
            B(i - k, k) = v / Lkk;
        }
    }

    // 4. psi = L'^-1 (L^-1 b + eps): mean Q^-1 b, covariance Q^-1.
    arma::vec v(nT);
    for (unsigned int k = 0; k < nT; k++) {
        double acc = b[k];
        const unsigned int m0 = (k > bw) ? k - bw : 0;
        for (unsigned int m = m0; m < k; m++) acc -= B(k - m, m) * v[m];
        v[k] = acc / B(0, k);
    }
    for (unsigned int k = 0; k < nT; k++) v[k] += norm_rand();
    arma::vec out(n, arma::fill::zeros);
    for (unsigned int k = nT; k-- > 0;) {
        double acc = v[k];
        const unsigned int iend = std::min(nT - 1, k + bw);
        for (unsigned int i = k + 1; i <= iend; i++) acc -= B(i - k, k) * out[i + 1];
        out[k + 1] = acc / B(0, k);
    }
    return out;
}

} // namespace Posterior
} // namespace MCMC
