#ifndef VROX_SMC_BACKWARD_H
#define VROX_SMC_BACKWARD_H

// Building blocks of the backward information filters of the two-filter
// smoothers.
//
// A two-filter smoother writes the smoothing marginal as
//
//   p(x_t | y_1:T)  ~  p(x_t | y_1:t-1) g(y_t | x_t) p(y_t+1:T | x_t),
//
// and estimates the backward likelihood p(y_t+1:T | x_t+1) by a particle
// filter that runs backwards in time. Because that likelihood need not be
// integrable in x, the backward filter targets
//
//   pi_t(x_t)  ~  gamma_t(x_t) p(y_t:T | x_t),
//
// with an "artificial prior" gamma_t = N(mu_t, Omega_t^-1): the Gaussian that
// the deterministic transition, linearised along the prior mean, and the
// state noise give when started from N(0, 2 I) (artificial_prior; for the
// "shift" system with univariate noise a random walk whose density is known
// in closed form, ShiftPrior). The smoother then recovers p(y_t+1:T | x_t+1)
// as pi_t+1(x_t+1) / gamma_t+1(x_t+1).
//
// A backward step moves a particle x_t+1 to x_t. The backward kernel is the
// linear-Gaussian reverse of the transition under the artificial prior:
//
//   x_t | x_t+1  ~  N(K x_t+1 + offset, Sigma),
//
// - "shift" system with univariate noise: the lags of x_t are the lags of
//   x_t+1 moved up one place, and only the oldest lag is new; it is the
//   previous oldest lag plus noise of variance W (a random walk run
//   backwards). The seasonal block, when carried in the state, is rotated
//   back. Sigma is W on the oldest lag and 0 elsewhere.
// - "identity" system: x_t = x_t+1 plus noise (K = I, Sigma = W I).
// - any system with a full-rank state error: the Gaussian posterior of x_t
//   under the prior N(mu_t, Omega_t^-1) and the linearised transition
//   x_t+1 = c + G x_t + w, w ~ N(0, W):
//     Sigma^-1 = Omega_t + G' W^-1 G,
//     mean     = Sigma (Omega_t mu_t + G' W^-1 (x_t+1 - c)).
// - any other system (the "nbinom" recursion with univariate noise) has no
//   such reverse and is refused.
//
// The first stage of a backward step weights each particle x_t+1 by a
// look-ahead of the observation y_t: the density of yhat_t = mu2ft(y_t)
// under the Gaussian approximation of the observation, N(f, V(mu)), at the
// kernel's predicted state xhat = K x_t+1 + offset; with a full-rank state
// error the state is integrated out under the kernel's Gaussian, which also
// yields the linearised optimal proposal N(m, P^-1) of x_t:
//
//   P = Sigma^-1 + F F' / V,   m = P^-1 (Sigma^-1 xhat + F (yhat - f + F' xhat) / V),
//
// F the gradient of the transfer value at xhat, and the look-ahead is
// N(yhat; f, V + F' Sigma F).

#include <algorithm>
#include <cmath>

#include "common.h"
#include "model/gauss.h"
#include "model/model.h"

namespace SMC {

// log N(x; m, V) with d = x - m, given lnV = ln V: Gauss::log_density_short
// (the library's scalar form, equal to it bit for bit when lnV = log(V)) for
// the many densities of one step that share a variance, whose logarithm is
// then taken once.
inline double log_density_short_lv(double d, double V, double lnV) {
    return -0.5 * (d * d / V + lnV + LOG2PI_SHORT);
}

// The artificial prior of the "shift" system with univariate noise (no
// seasonal block in the state) in closed form. The state at t is (psi_t, ...,
// psi_t-nP+1); started from N(0, 2 I) at time 0 and moved by the shift with
// noise of variance W_s on psi at step s, the lags before time 0 stay
// independent N(0, 2), psi_0 ~ N(0, 2) and psi_s | psi_s-1 ~ N(psi_s-1, W_s):
//
//   log gamma_t(x) = sum_{e > k0} log N(x_e; 0, 2) + log N(x_k0; 0, 2 + sum_{s <= t-k0} W_s)
//                  + sum_{e < k0} log N(x_e; x_e+1, W_t-e),   k0 = min(t, nP - 1),
//
// O(nP) per evaluation instead of a quadratic form, and nothing to invert.
// var_at(s) gives 2 + sum_{r=1..s} W_r, W_at(s) the variance W_s (both
// floored at EPS by the caller) and their logarithms; the terms are added in
// the order above.
template <class Prior> double shift_prior_logdens(const double *x, arma::uword nP, arma::uword t, const Prior &pr) {
    double l = 0.0;
    const arma::uword k0 = std::min<arma::uword>(t, nP - 1);
    for (arma::uword e = k0 + 1; e < nP; e++) l += log_density_short_lv(x[e], 2.0, pr.ln2);
    l += log_density_short_lv(x[k0], pr.var_at(t - k0), pr.ln_var_at(t - k0));
    for (arma::uword e = k0; e-- > 0;) l += log_density_short_lv(x[e] - x[e + 1], pr.W_at(t - e), pr.ln_W_at(t - e));
    return l;
}

// The closed-form prior with a state variance W_s for each time s = 0 .. n-1
// (W_0 is not used), logarithms taken once.
struct ShiftPrior {
    arma::vec W, lnW, var, lnvar;
    double ln2 = std::log(2.0);
    void set(const arma::vec &W_by_time) {
        const arma::uword n = W_by_time.n_elem;
        W.set_size(n);
        lnW.set_size(n);
        var.set_size(n);
        lnvar.set_size(n);
        double acc = 2.0;
        for (arma::uword s = 0; s < n; s++) {
            W[s] = std::max(W_by_time[s], EPS);
            lnW[s] = std::log(W[s]);
            if (s > 0) acc += W[s];
            var[s] = acc;
            lnvar[s] = std::log(acc);
        }
    }
    double W_at(arma::uword s) const { return W[s]; }
    double ln_W_at(arma::uword s) const { return lnW[s]; }
    double var_at(arma::uword s) const { return var[s]; }
    double ln_var_at(arma::uword s) const { return lnvar[s]; }
    double logdens(const double *x, arma::uword nP, arma::uword t) const { return shift_prior_logdens(x, nP, t, *this); }
};

// Artificial prior of the backward filter for times 0 .. nT (n = len(y)):
// column t of prior_mean is mu_t and slice t of prior_prec is Omega_t.
// mu_0 = 0, Omega_0 = I / 2; then mu_t = g(mu_t-1), P_t = G P_t-1 G' + 1e-8 I
// + W_t with G the transition's Jacobian at mu_t-1 and W_t the state variance
// at t (slice t of Wt_cube with use_discount, else derr.var with a full-rank
// error, else derr.par1 on the first element). Fails with
// "\nError: matrice is not invertible." when some P_t is not positive definite.
void artificial_prior(arma::mat &prior_mean, arma::cube &prior_prec, const Model &model, const arma::vec &y,
                      const arma::cube &Wt_cube, bool use_discount);

// Backward kernel of one particle at time t (see above): x_t | x_t+1 ~
// N(K x_t+1 + offset, Sigma) with factor * factor' = Sigma, precision =
// Sigma^-1 where it exists (on the noisy elements in the univariate cases)
// and logdet = ln |Sigma| (over the noisy elements). mu_t, mu_next and
// Omega_t are the artificial prior's mean at t and t + 1 and its precision at
// t. Uses the model's current state error (derr.par1 or derr.var).
void backward_kernel(arma::mat &K, arma::vec &offset, arma::mat &factor, arma::mat &precision, double &logdet,
                     const Model &model, unsigned int t, const arma::vec &mu_t, const arma::vec &mu_next,
                     const arma::mat &Omega_t, const arma::vec &y);

// First stage of the backward step t for every particle at t + 1 (columns of
// Theta_next), all sharing one artificial prior: q (log look-ahead weights),
// the predicted states xhat (nP x N) and the proposal means (nP x N). With a
// full-rank state error also the proposal factors (slice d = inv(R_d) with
// P_d = R_d' R_d, so mean + inv(R_d) z, z standard normal, is a proposal
// draw) and the kernel precisions (slice d); without it the proposal is the
// kernel's univariate noise, the two cubes are left empty and the proposal
// means are the predicted states.
void backward_first_stage(arma::vec &q, arma::mat &prop_mean, arma::cube &prop_factor, arma::mat &xhat,
                          arma::cube &prop_prec, const Model &model, unsigned int t, const arma::mat &Theta_next,
                          const arma::vec &mu_t, const arma::vec &mu_next, const arma::mat &Omega_t,
                          const arma::vec &y);

// The same for one particle theta_next with its own model and artificial
// prior (engines whose particles carry their own parameters); returns q and
// writes the predicted state, the proposal mean and, with a full-rank state
// error, the proposal factor and the kernel precision (nP x nP each).
double backward_first_stage_one(arma::vec &prop_mean, arma::mat &prop_factor, arma::vec &xhat, arma::mat &prop_prec,
                                const Model &model, unsigned int t, const arma::vec &theta_next,
                                const arma::vec &mu_t, const arma::vec &mu_next, const arma::mat &Omega_t,
                                const arma::vec &y);

} // namespace SMC

#endif
