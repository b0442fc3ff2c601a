// Disturbance update (update_wt) and zero-indicator update (update_zt).

#include "mcmc/posterior.h"
#include "mcmc/sweep.h"
#include "model/gain.h"
#include "model/obs.h"
#include "model/static.h"

#include <cmath>

namespace MCMC {
namespace Posterior {

namespace {

// Current path state (and the proposed one, kept equal to it between moves).
struct PathState {
    arma::vec psi, h, dh, eta, ll;
};

void fill_path(PathState &P, const arma::vec &wt, const Sweep &S) {
    P.psi = arma::cumsum(wt);
    const arma::uword n = wt.n_elem;
    P.h.set_size(n);
    P.dh.set_size(n);
    for (arma::uword j = 0; j < n; j++) {
        P.h[j] = GainFunc::hpsi_elem(P.psi[j], S.gain);
        P.dh[j] = GainFunc::psi2dhpsi(P.psi[j], S.gain);
    }
    P.eta.zeros(n);
    P.ll.zeros(n);
    for (unsigned int t = 1; t <= S.nT; t++) {
        P.eta[t] = S.eta(t, P.h.memptr());
        P.ll[t] = S.loglik(t, P.eta[t]);
    }
}

void copy_tail(PathState &dst, const PathState &src, unsigned int i) {
    const arma::uword n = src.psi.n_elem;
    for (arma::uword j = i; j < n; j++) {
        dst.psi[j] = src.psi[j];
        dst.h[j] = src.h[j];
        dst.dh[j] = src.dh[j];
        dst.eta[j] = src.eta[j];
        dst.ll[j] = src.ll[j];
    }
}

} // namespace

double proposal_sd(unsigned int i, const arma::vec &wt, const ApproxDisturbance &approx, const arma::vec &y,
                   const Model &model) {
    const Sweep S(y, approx, model);
    if (i < 1 || i > S.nT) throw std::out_of_range("Col::subvec(): indices out of bounds or incorrectly used");
    if (model.gain_code == AVAIL::ramp) throw std::invalid_argument("Ramp function is non-differentiable.");
    PathState P;
    fill_path(P, wt, S);
    return S.sd(i, P.psi.memptr(), P.h.memptr(), P.dh.memptr(), P.eta.memptr());
}

void update_wt(arma::vec &wt, arma::vec &wt_accept, ApproxDisturbance &approx, const arma::vec &y, Model &model,
               const double &mh_sd) {
    const Sweep S(y, approx, model);
    const unsigned int nT = S.nT;
    if (wt.n_elem != nT + 1 || wt_accept.n_elem != nT + 1)
        throw std::invalid_argument("MCMC::Posterior::update_wt: wt and wt_accept must have the length of y.");
    if (model.gain_code == AVAIL::ramp) throw std::invalid_argument("Ramp function is non-differentiable.");
    const double sW = std::sqrt(model.derr.par1);
    const double s0 = std::sqrt(PSI0_VAR);

    PathState cur, prop;
    fill_path(cur, wt, S);
    prop = cur;

    // Site 0 is the level psi_0 = w_0 with prior N(PSI0_MEAN, PSI0_VAR). It
    // does not enter any mean itself, but moving it shifts psi_1 .. psi_nT
    // with it, so its likelihood sensitivity is that of w_1; its proposal
    // precision adds the prior's, since a weak likelihood alone would give
    // proposals far outside the prior.
    auto site_sd = [&](unsigned int i, const PathState &P) {
        const double sd = S.sd(std::max(i, 1u), P.psi.memptr(), P.h.memptr(), P.dh.memptr(), P.eta.memptr());
        if (i > 0) return sd;
        return 1.0 / std::sqrt(1.0 / (sd * sd) + 1.0 / PSI0_VAR);
    };
    auto log_prior = [&](unsigned int i, double w) {
        return i == 0 ? R::dnorm(w, PSI0_MEAN, s0, 1) : R::dnorm(w, 0.0, sW, 1);
    };

    for (unsigned int i = 0; i <= nT; i++) {
        const unsigned int t0 = std::max(i, 1u); // first mean that the move changes
        const double w_old = wt[i];
        double l_old = 0.0;
        for (unsigned int t = t0; t <= nT; t++) l_old += cur.ll[t];
        const double p_old = log_prior(i, w_old);

        const double sig = site_sd(i, cur);
        const double w_new = R::rnorm(w_old, sig * mh_sd);
        const double delta = w_new - w_old;

        // The proposed path: psi_j + delta for j >= i.
        for (unsigned int j = i; j <= nT; j++) {
            prop.psi[j] = cur.psi[j] + delta;
            prop.h[j] = GainFunc::hpsi_elem(prop.psi[j], S.gain);
            prop.dh[j] = GainFunc::psi2dhpsi(prop.psi[j], S.gain);
        }
        double l_new = 0.0;
        for (unsigned int t = t0; t <= nT; t++) {
            prop.eta[t] = S.eta(t, prop.h.memptr());
            prop.ll[t] = S.loglik(t, prop.eta[t]);
            l_new += prop.ll[t];
        }
        const double p_new = log_prior(i, w_new);

        double log_alpha = (p_new + l_new) - (l_old + p_old);
        if (mh_sd > 0.0) {
            // Hastings factor: the reverse proposal's scale is that of the
            // proposed path.
            const double sig_rev = site_sd(i, prop);
            log_alpha += R::dnorm(w_old, w_new, sig_rev * mh_sd, 1) - R::dnorm(w_new, w_old, sig * mh_sd, 1);
        }

        const double u = unif_rand();
        if (std::min(log_alpha, 0.0) > std::log(u)) {
            wt[i] = w_new;
            wt_accept[i] += 1.0;
            copy_tail(cur, prop, i);
        } else {
            copy_tail(prop, cur, i);
        }
    }

    // The approximation's state follows the final path.
    approx.wt = wt;
    approx.psi = cur.psi;
    approx.hpsi = cur.h;
    approx.dhpsi = cur.dh;
}

double update_W_centred(Model &model, const arma::vec &psi, const Prior &W_prior) {
    const arma::uword n = psi.n_elem;
    if (n < 2) return model.derr.par1;
    double SS = 0.0;
    for (arma::uword t = 1; t < n; t++) {
        const double d = psi[t] - psi[t - 1];
        SS += d * d;
    }
    if (!std::isfinite(SS)) return model.derr.par1;
    const double half_n = 0.5 * static_cast<double>(n - 1);
    const AVAIL::Dist code = AVAIL::lookup(AVAIL::dist_list, W_prior.name);
    // Prior::dprior(x, jac = 1) is already the density of ln x for these
    // families; for any other the ln W Jacobian W is added.
    const bool log_coord = code == AVAIL::invgamma || code == AVAIL::gamma || code == AVAIL::halft ||
                           code == AVAIL::halfnormal;
    // log p(v | psi) for v = ln W, up to a constant: the increments give
    // -nT/2 v - SS / (2 W).
    auto logf = [&](double v) {
        if (v < -700.0 || v > 700.0) return -HUGE_VAL;
        const double W = std::exp(v);
        double l = -half_n * v - 0.5 * SS / W;
        l += Prior::dprior(W, code, W_prior.par1, W_prior.par2, true, 1.0);
        if (!log_coord) l += v;
        return std::isnan(l) ? -HUGE_VAL : l;
    };

    // Slice sampler (stepping out, then shrinking) on v: exact for any prior
    // and free of tuning; the width 1 matches the posterior sd of ln W,
    // about sqrt(2 / nT), within a few steps for any series length.
    const double v0 = std::log(model.derr.par1);
    const double f0 = logf(v0);
    if (!std::isfinite(f0)) return model.derr.par1;
    const double level = f0 - exp_rand();
    const double width = 1.0;
    double lo = v0 - width * unif_rand(), hi = lo + width;
    for (int k = 0; k < 60 && logf(lo) > level; k++) lo -= width;
    for (int k = 0; k < 60 && logf(hi) > level; k++) hi += width;
    double v = v0;
    for (int k = 0; k < 200; k++) {
        const double c = lo + (hi - lo) * unif_rand();
        if (logf(c) > level) {
            v = c;
            break;
        }
        if (c < v0) lo = c;
        else hi = c;
    }
    const double W = std::exp(v);
    Static::set_W(model, W);
    return W;
}

void update_zt(Model &model, const arma::vec &y, const arma::vec &wt) {
    const arma::vec lambda = model.wt2lambda(y, wt, model.season.period, model.season.X, model.season.val);
    const ZeroInflation &zr = model.zero;
    const arma::uword n = y.n_elem;
    if (n < 2) return; // z_0 is never drawn
    if (zr.z.n_elem < n) throw std::out_of_range("Mat::operator(): index out of bounds");
    const bool cov = zr.X.n_elem > 0;
    if (cov && (zr.X.n_cols < n || zr.X.n_rows != zr.beta.n_elem))
        throw std::invalid_argument("Zero: dimension of beta != number of covariates in X.");
    auto logistic = [](double u) { return 1.0 / (1.0 + std::exp(-u)); };

    // P(z_t = 1 | z_{t-1} = 0) and P(z_t = 1 | z_{t-1} = 1).
    arma::vec p01(n), p11(n);
    for (arma::uword t = 0; t < n; t++) {
        const double x = (cov && t >= 1) ? arma::dot(zr.X.col(t), zr.beta) : 0.0;
        p01[t] = logistic(zr.intercept + x);
        p11[t] = logistic(zr.intercept + zr.coef + x);
    }

    // Forward filter: f_t = P(z_t = 1 | y_1 .. y_t).
    arma::vec f(n);
    f[0] = p01[0];
    for (arma::uword t = 1; t < n; t++) {
        if (model.missing(t)) {
            // No observation: the indicator's own chain predicts it.
            f[t] = p01[t] * std::fabs(1.0 - f[t - 1]) + p11[t] * f[t - 1];
            continue;
        }
        if (y[t] > EPS) {
            f[t] = 1.0;
            continue;
        }
        const double p0 = ObsDist::loglike(0.0, model.obs_code, lambda[t], model.dobs.par2, false);
        const double s = p01[t] * std::fabs(1.0 - f[t - 1]) + p11[t] * f[t - 1];
        f[t] = p0 * s / (std::fabs(1.0 - p01[t]) * std::fabs(1.0 - f[t - 1]) + std::fabs(1.0 - p11[t]) * f[t - 1] +
                         p0 * s + EPS);
    }

    // Backward sampling.
    arma::vec &z = model.zero.z;
    z[n - 1] = (unif_rand() < f[n - 1]) ? 1.0 : 0.0;
    for (arma::uword t = n - 1; t-- > 1;) {
        if (y[t] > EPS && !model.missing(t)) {
            z[t] = 1.0;
            continue;
        }
        double d, e;
        if (z[t + 1] == 1.0) {
            d = std::fabs(p11[t + 1]) * f[t];
            e = p01[t + 1];
        } else {
            d = std::fabs(1.0 - p11[t + 1]) * f[t];
            e = 1.0 - p01[t + 1];
        }
        z[t] = (unif_rand() < d / (std::fabs(1.0 - f[t]) * std::fabs(e) + d + EPS)) ? 1.0 : 0.0;
    }
}

} // namespace Posterior
} // namespace MCMC
