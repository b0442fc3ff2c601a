#ifndef VROX_SMC_BACKWARD_PRIOR_H
#define VROX_SMC_BACKWARD_PRIOR_H

// Prior providers: the artificial priors of the backward information filters
// and of the two-filter smoothing passes, as the passes see them.
//
// Both passes need, for backward particle k at time t,
//
//   logdens(x, t, k)        log gamma_t(x) under that particle's artificial
//                           prior (the backward filter's weight has
//                           gamma_t(x_t) / gamma_t+1(x_t+1));
//   pair_logdens(b, t, k)   what the smoothing pass divides by to turn the
//                           backward particle b ~ pi_t into the backward
//                           likelihood p(y_t:T | b): gamma_t(b) itself with a
//                           full-rank state error, and with univariate noise
//                           the prior's marginal density of psi_t = b_0 (the
//                           pair of a forward and a backward particle is
//                           linked through psi alone, the lags of b
//                           integrated under the prior);
//   mean(t, k), precision(t, k)
//                           mu_t and Omega_t, for the backward kernel.
//
// Two providers follow. SharedPrior serves engines whose particles share the
// model's parameters ("tfs"): one prior, with the state variance of each
// time (discounting may change it over time). ParticlePriors serves particle
// learning, whose particles carry their own state variance and lag
// parameters: the prior of particle k is built from its own parameters
// (stored per particle, or once when no particle has parameters of its own).
//
// For the "shift" system with univariate noise (and no seasonal block in the
// state) both evaluate gamma_t in closed form (shift_prior_logdens,
// backward.h); other systems store the Gaussian propagated by
// artificial_prior. The two closed forms differ only in how the variance of
// psi_t is accumulated: a running sum of the variances by time (SharedPrior)
// or 2 + t W for one variance W (ParticlePriors); each keeps its own order of
// arithmetic, which the recorded fits depend on.

#include <algorithm>
#include <cmath>

#include "common.h"
#include "model/gauss.h"
#include "model/model.h"
#include "smc/backward.h"

namespace SMC {

// The closed-form prior of backward.h with one state variance w for every
// step: var_at(s) = 2 + s w.
struct ScalarShiftPrior {
    double w, lnw, ln2;
    explicit ScalarShiftPrior(double W) : w(std::max(W, EPS)), lnw(std::log(w)), ln2(std::log(2.0)) {}
    double W_at(arma::uword) const { return w; }
    double ln_W_at(arma::uword) const { return lnw; }
    double var_at(arma::uword s) const { return 2.0 + static_cast<double>(s) * w; }
    double ln_var_at(arma::uword s) const { return std::log(var_at(s)); }
};

// One artificial prior for every particle.
class SharedPrior {
  public:
    // The prior of the model over the times of y, with the state variance of
    // time t taken from slice t of Wt_cube when `discounted`.
    void build(const Model &model, const arma::vec &y, const arma::cube &Wt_cube, bool discounted);

    bool closed() const { return closed_; }
    arma::uword times() const { return mean_.n_cols; }
    double logdens(const double *x, arma::uword t, arma::uword, double *buf) const {
        return closed_ ? shift_.logdens(x, mean_.n_rows, t) : gauss_logdens(x, t, buf);
    }
    double pair_logdens(const double *b, arma::uword t, arma::uword k, double *buf, bool full_rank) const {
        return full_rank ? logdens(b, t, k, buf) : log_density_short_lv(b[0] - mean_(0, t), var0_[t], lnvar0_[t]);
    }
    // mu_t (zero in the closed form: the shift of a zero mean is zero, so the
    // backward kernel's offset vanishes) and Omega_t (not formed in the
    // closed form, where the kernel reads none: one zero matrix stands for
    // every time).
    arma::vec mean(arma::uword t, arma::uword) const { return mean_.col(t); }
    const arma::mat &precision(arma::uword t, arma::uword) const { return prec_.slice(closed_ ? 0 : t); }

  private:
    bool closed_ = false;
    ShiftPrior shift_;
    arma::mat mean_;   // nP x n
    arma::cube prec_;  // nP x nP x n (one zero slice in the closed form)
    arma::vec logdet_; // ln |Omega_t|
    arma::vec var0_;   // prior variance of psi_t
    arma::vec lnvar0_; // and its logarithm
    double gauss_logdens(const double *x, arma::uword t, double *buf) const;
};

// The artificial prior of each particle, built from its own parameters: a
// view of the priors an engine stores. W_own says whether the particles
// carry their own state variance (W[k]) or share W_fixed.
class ParticlePriors {
  public:
    ParticlePriors(bool closed_form, bool per_particle, arma::uword nP, const arma::cube &means,
                   const arma::cube &precs, bool W_own, const arma::vec &W, double W_fixed)
        : closed_form(closed_form), per_particle(per_particle), nP(nP), means(means), precs(precs), W_own(W_own),
          Wp(W), W_fixed(W_fixed), zeros_nP(nP, arma::fill::zeros), zeros_P(nP, nP, arma::fill::zeros) {}

    // The univariate state variance of particle k.
    double W(arma::uword k) const { return W_own ? Wp[k] : W_fixed; }
    double logdens(const double *x, arma::uword t, arma::uword k, double * = nullptr) const {
        if (closed_form) return shift_prior_logdens(x, nP, t, ScalarShiftPrior(W(k)));
        const arma::uword s = per_particle ? k : 0;
        const arma::vec xv(const_cast<double *>(x), nP, false, true);
        const arma::vec m(const_cast<double *>(means.slice(s).colptr(t)), nP, false, true);
        const arma::mat Om(const_cast<double *>(precs.slice(s).colptr(t)), nP, nP, false, true);
        return MVNorm::dmvnorm2(xv, m, Om, true);
    }
    // Univariate noise has the closed form here (other univariate systems
    // are refused): psi_t ~ N(0, 2 + t W).
    double pair_logdens(const double *b, arma::uword t, arma::uword k, double *buf = nullptr) const {
        return closed_form ? Gauss::log_density_short(b[0] - 0.0, 2.0 + static_cast<double>(t) * std::max(W(k), EPS))
                           : logdens(b, t, k, buf);
    }
    arma::vec mean(arma::uword t, arma::uword k) const {
        if (closed_form) return zeros_nP;
        return means.slice(per_particle ? k : 0).col(t);
    }
    arma::mat precision(arma::uword t, arma::uword k) const {
        if (closed_form) return zeros_P;
        return arma::reshape(precs.slice(per_particle ? k : 0).col(t), nP, nP);
    }

    const bool closed_form, per_particle;

  private:
    arma::uword nP;
    const arma::cube &means; // nP x n x K
    const arma::cube &precs; // nP^2 x n x K
    bool W_own;
    const arma::vec &Wp;
    double W_fixed;
    arma::vec zeros_nP;
    arma::mat zeros_P;
};

} // namespace SMC

#endif
