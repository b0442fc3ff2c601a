#ifndef VROX_MCMC_SWEEP_H
#define VROX_MCMC_SWEEP_H

// What the state updates of the disturbance sampler read of the model,
// resolved once per sweep: the lag weights, the infector counts and the
// scale of the transfer, the seasonal offset, the zero and missing
// indicators, and the codes of the observation, link and gain. It evaluates
//
//   eta_t = s_t sum_{l=1}^{min(t, Lmax)} phi_l yI_{t-l} h(psi_{t-l+1}) + off_t,
//
// the log-likelihood of y_t at eta_t (up to terms free of the mean), and
// for the block update its score and Fisher information in eta_t.

#include "common.h"
#include "model/approx.h"
#include "model/model.h"
#include "model/obs.h"

#include <cmath>

namespace MCMC {
namespace Posterior {

// Everything of the model that a sweep reads, resolved once.
struct Sweep {
    const arma::vec &y;
    const double *phi; // phi[l] = weight of lag l (phi[0] unused)
    unsigned int nT, Lmax;
    arma::vec off;     // seasonal regression term x_t' s
    const double *z;   // zero indicators, or null without zero inflation
    AVAIL::Dist obs;
    LinkFunc::Func link;
    AVAIL::Func gain;
    double rho;
    // Infector counts and scale of the transfer (the counts themselves and 1
    // when the model has no adjustments), and the missing observations.
    arma::vec yI, sc;
    const TransferAdjust &adj;

    Sweep(const arma::vec &y_, const ApproxDisturbance &approx, const Model &model)
        : y(y_), phi(approx.Fphi.memptr()), nT(static_cast<unsigned int>(y_.n_elem) - 1), z(nullptr),
          obs(model.obs_code), link(model.link_code), gain(model.gain_code), rho(model.dobs.par2),
          yI(model.dlag.adj.infectors(y_)), sc(y_.n_elem, arma::fill::ones), adj(model.dlag.adj) {
        for (arma::uword t = 0; t < sc.n_elem; t++) sc[t] = adj.s(t);
        if (approx.nT != nT || approx.Fphi.n_elem != nT + 1)
            throw std::invalid_argument("MCMC::Posterior::update_wt: the approximation is not sized for the series.");
        // Lags beyond min(nL, nT) carry no weight.
        Lmax = std::min(model.dlag.nL, nT);
        off.zeros(nT + 1);
        const Season &s = model.season;
        if (s.period != 0 && s.X.n_elem > 0 && s.val.n_elem > 0) {
            if (s.X.n_cols < nT + 1 || s.X.n_rows != s.val.n_elem)
                throw std::invalid_argument("MCMC::Posterior::update_wt: the seasonal design matrix does not match the series.");
            for (unsigned int t = 0; t <= nT; t++) off[t] = arma::dot(s.X.col(t), s.val);
        }
        if (model.zero.inflated) {
            if (model.zero.z.n_elem < nT + 1) throw std::out_of_range("Mat::operator(): index out of bounds");
            z = model.zero.z.memptr();
        }
    }

    bool active(unsigned int t) const { return (z == nullptr || z[t] != 0.0) && !adj.missing(t); }

    // eta_t from the gain values h.
    double eta(unsigned int t, const double *h) const {
        const unsigned int a = std::min(t, Lmax);
        double s = 0.0;
        for (unsigned int l = 1; l <= a; l++) s += phi[l] * yI[t - l] * h[t - l + 1];
        return sc[t] * s + off[t];
    }

    // Log-likelihood of y_t at eta_t up to terms that do not depend on the
    // mean: only differences enter the acceptance ratio, and dropping the
    // log-gamma terms of the count densities makes the O(nT^2) evaluations of
    // a sweep several times cheaper. Same floors as ObsDist::loglike.
    double loglik(unsigned int t, double eta_t) const {
        if (!active(t)) return 0.0;
        const double lam = LinkFunc::ft2mu(eta_t, link, 0.0, 1.0);
        const double yt = y[t];
        switch (obs) {
        case AVAIL::nbinomm: {
            // y ln m - (y + rho) ln(1 + m / rho)
            const double m = std::max(lam, EPS);
            return (yt > 0.0 ? yt * std::log(m) : 0.0) - (yt + rho) * std::log1p(m / rho);
        }
        case AVAIL::poisson: {
            const double m = std::max(lam, EPS);
            return (yt > 0.0 ? yt * std::log(m) : 0.0) - m;
        }
        case AVAIL::gaussian: {
            const double r = yt - lam;
            return -0.5 * r * r / rho;
        }
        default:
            // nbinomp and unregistered observations: the density itself
            return ObsDist::loglike(yt, obs, lam, rho, true);
        }
    }

    // Score u = d loglik / d eta, Fisher information I = E[u^2] and observed
    // information J = -d^2 loglik / d eta^2 of y_t at eta_t, through the mean
    // lambda = g^-1(eta): u = l'(lambda) lambda', I = lambda'^2 F(lambda)
    // with F the information in lambda (Poisson 1 / lambda, negative
    // binomial rho / (lambda (lambda + rho)), Gaussian 1 / rho), and
    // J = -(l''(lambda) lambda'^2 + l'(lambda) lambda''). Where a floor or
    // clamp of the mean is active the mean does not move with eta, and all
    // three are 0. Any other observation takes central differences of
    // loglik, with I = J = the curvature (never negative).
    void score_info(unsigned int t, double eta_t, double &u, double &I, double &J) const {
        u = I = J = 0.0;
        if (!active(t)) return;
        const double yt = y[t];
        if (obs != AVAIL::nbinomm && obs != AVAIL::poisson && obs != AVAIL::gaussian) {
            const double d = 1e-4 * std::max(1.0, std::fabs(eta_t));
            const double lp = loglik(t, eta_t + d), l0 = loglik(t, eta_t), lm = loglik(t, eta_t - d);
            if (!std::isfinite(lp) || !std::isfinite(l0) || !std::isfinite(lm)) return;
            u = (lp - lm) / (2.0 * d);
            I = J = std::max(0.0, -(lp - 2.0 * l0 + lm) / (d * d));
            return;
        }
        const double lam = LinkFunc::ft2mu(eta_t, link, 0.0, 1.0);
        double d1, d2; // lambda', lambda''
        switch (link) {
        case LinkFunc::exponential:
            d1 = d2 = lam;
            break;
        case LinkFunc::logistic:
            d1 = (lam > EPS && lam < 0.999) ? lam * (1.0 - lam) : 0.0;
            d2 = d1 * (1.0 - 2.0 * lam);
            break;
        default:
            d1 = 1.0;
            d2 = 0.0;
        }
        double l1, l2, F; // l'(lambda), l''(lambda), information in lambda
        if (obs == AVAIL::gaussian) {
            l1 = (yt - lam) / rho;
            l2 = -1.0 / rho;
            F = 1.0 / rho;
        } else {
            if (!(lam > EPS)) return; // the mean sits on its floor
            if (obs == AVAIL::poisson) {
                l1 = yt / lam - 1.0;
                l2 = -yt / (lam * lam);
                F = 1.0 / lam;
            } else {
                l1 = yt / lam - (yt + rho) / (rho + lam);
                l2 = -yt / (lam * lam) + (yt + rho) / ((rho + lam) * (rho + lam));
                F = rho / (lam * (lam + rho));
            }
        }
        u = l1 * d1;
        I = d1 * d1 * F;
        J = -(l2 * d1 * d1 + l1 * d2);
        if (!std::isfinite(u) || !std::isfinite(I) || !std::isfinite(J)) u = I = J = 0.0;
    }

    // Proposal standard deviation at site i for the path (psi, h, dh, eta).
    double sd(unsigned int i, const double *psi, const double *h, const double *dh, const double *eta) const {
        double S = 0.0;
        for (unsigned int t = i; t <= nT; t++) {
            if (adj.missing(t)) continue; // no observation to inform w_i
            // d eta_t / d w_i = s_t sum_{j=i}^{t} phi_{t-j+1} y_{j-1} h'(psi_j).
            const unsigned int jlo = (t + 1 > i + Lmax) ? t + 1 - Lmax : i;
            double f = 0.0;
            for (unsigned int j = jlo; j <= t; j++) f += phi[t - j + 1] * yI[j - 1] * dh[j];
            f *= sc[t];
            if (f == 0.0) continue;
            double etahat = eta[t];
            if (t == 1) {
                // f0 + Fn w at t = 1 with the first intercept floored at 1e-8.
                const double c = sc[1] * (phi[1] * yI[0]);
                etahat = std::max(c * (h[1] - psi[1] * dh[1]), 1e-8) + c * dh[1] * psi[1] + off[1];
            }
            const double lam = LinkFunc::ft2mu(etahat, link, 0.0, 1.0);
            const double V = ApproxDisturbance::Vt_raw(lam, obs, link, rho) + 1e-8;
            const double zt = (z == nullptr) ? 1.0 : z[t];
            S += zt * f * f / V;
        }
        return std::sqrt(1.0 / (S + 1e-8));
    }
};

} // namespace Posterior
} // namespace MCMC

#endif
