// Polya-Gamma Gibbs draw of the psi path for the "nbinomp" observation.

#include "mcmc/band.h"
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

    // 1. Polya-Gamma variables at the current path. The normal approximation
    // used for large b can, with a tiny probability, return a value that is
    // not positive; such a draw (no valid precision) is replaced by the
    // conditional mean E omega = b / (2 z) tanh(z / 2).
    arma::vec omega(n, arma::fill::ones);
    for (arma::uword t = 0; t < n; t++) {
        if (!active(t)) continue;
        const double bt = y[t] + rho, zt = eta_at(t);
        double om = pg::rpg_scalar_hybrid(bt, zt);
        if (!(om > 0.0) || !std::isfinite(om)) {
            const double x = 0.5 * std::fabs(zt);
            om = (x > 1e-8) ? 0.25 * bt * std::tanh(x) / x : 0.25 * bt;
        }
        omega[t] = om;
    }

    // The random-walk precision 1 / W is used with W at least W_MIN. With
    // psi_0 free the prior precision of the path has one direction (the
    // level) of precision about 1 / (nT PSI0_VAR) against 4 / W along the
    // roughest one; below W_MIN the ratio nears 1 / machine epsilon and the
    // factorisation below would lose the level to rounding when the data
    // are weak. A daily sd of 1e-4 is indistinguishable from a constant
    // state over any series (1e-3 over a century of days).
    const double W_MIN = 1e-8;
    const double Wp = std::max(W, W_MIN);

    // 2. Precision Q of psi_1 .. psi_nT (index k = j - 1), psi_0 integrated
    // out (psi_1 ~ N(PSI0_MEAN, PSI0_VAR + W)):
    // Q = D'D / W + e_1 e_1' / (PSI0_VAR + W) + A' Omega A, in lower band
    // storage B(d, k) = Q(k + d, k), d = 0 .. bw, and the linear term
    // b = e_1 PSI0_MEAN / (PSI0_VAR + W) + A' ((y - rho) / 2 - Omega off).
    const unsigned int bw = std::max(Lmax - 1, 1u);
    arma::mat B(bw + 1, nT, arma::fill::zeros);
    arma::vec b(nT, arma::fill::zeros);
    const double P1 = 1.0 / (PSI0_VAR + Wp);
    for (unsigned int k = 0; k < nT; k++) {
        B(0, k) = ((k > 0) ? 1.0 / Wp : P1) + ((k + 1 < nT) ? 1.0 / Wp : 0.0);
        if (k + 1 < nT) B(1, k) = -1.0 / Wp;
    }
    b[0] += PSI0_MEAN * P1;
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
    // Q is a sum of positive (semi-)definite terms, so a non-positive pivot
    // can only come from rounding, when the Polya-Gamma precisions (of order
    // y (phi y)^2 for counts in the thousands) swamp the prior's in some
    // direction. The factorisation is then repeated with a ridge at the
    // rounding level of Q itself (nT eps times its largest diagonal entry,
    // raised tenfold per retry): a change of Q below what its own entries
    // resolve, so the draw is as exact as double precision allows.
    if (!B.is_finite())
        throw std::runtime_error("MCMC::Posterior::update_pg_psi: the precision of psi is not finite "
                                 "(Polya-Gamma weights or transfer coefficients overflow).");
    const arma::mat Q0 = B;
    const double dmax = Q0.row(0).max();
    double ridge = 0.0;
    bool ok = false;
    for (int attempt = 0; attempt < 8 && !ok; attempt++) {
        if (attempt > 0) {
            B = Q0;
            ridge = (ridge == 0.0) ? static_cast<double>(nT) * 2.220446e-16 * dmax : 10.0 * ridge;
            B.row(0) += ridge;
        }
        ok = band::cholesky(B, nT, bw);
    }
    if (!ok)
        throw std::runtime_error("MCMC::Posterior::update_pg_psi: the precision of psi is not positive definite.");

    // 4. psi = L'^-1 (L^-1 b + eps): mean Q^-1 b, covariance Q^-1.
    arma::vec v(nT), x(nT);
    band::solve_lower(B, nT, bw, b.memptr(), v.memptr());
    for (unsigned int k = 0; k < nT; k++) v[k] += norm_rand();
    band::solve_upper(B, nT, bw, v.memptr(), x.memptr());
    arma::vec out(n, arma::fill::zeros);
    out.tail(nT) = x;
    // 5. psi_0 | psi_1: prior N(PSI0_MEAN, PSI0_VAR) times N(psi_1; psi_0, W).
    const double prec0 = 1.0 / PSI0_VAR + 1.0 / Wp;
    const double mean0 = (PSI0_MEAN / PSI0_VAR + out[1] / Wp) / prec0;
    out[0] = mean0 + norm_rand() / std::sqrt(prec0);
    return out;
}

} // namespace Posterior
} // namespace MCMC
