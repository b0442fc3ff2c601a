#ifndef VROX_MCMC_POSTERIOR_H
#define VROX_MCMC_POSTERIOR_H

// Full-conditional updates of the disturbance sampler (MCMC::Disturbance).
//
// The sampler's model, shared by every update: psi_0 = w_0 ~ N(PSI0_MEAN,
// PSI0_VAR), psi_t = psi_{t-1} + w_t with w_t ~ N(0, W), and for t = 1 .. nT
//
//   eta_t    = sum_{l=1}^{min(t, nL)} phi_l y_{t-l} h(psi_{t-l+1}) + x_t' s,
//   lambda_t = g^-1(eta_t),   y_t ~ p(y | lambda_t, rho)  (unless z_t = 0),
//
// (psi_0 itself never enters a mean: the first gain used is h(psi_1)) with
// the seasonal effect always in its regression form x_t' s (x_t =
// column t of season.X, s = season.val) and structural zeros z_t = 0 of a
// zero-inflated model left out of the likelihood.
//
// update_wt    single-site random-walk Metropolis-Hastings over w_0 .. w_nT
//              (w_0 = psi_0 is the level: moving it shifts the whole path);
//              the proposal scale at site i is 1 / sqrt(sum_t (d eta_t /
//              d w_i)^2 / V_t), the precision of w_i under the Gaussian
//              approximation of the observations (ApproxDisturbance)
//              linearised at the current path. Because that scale depends on
//              the state, the acceptance ratio carries the Hastings factor
//              q(w_old | w_new) / q(w_new | w_old) with the scale recomputed
//              at the proposed path.
//
//              Cost: a move at i changes psi_j for j >= i only, so only
//              eta_t, t >= i, are recomputed (O((nT - i) nL) each), and only
//              column i of the sensitivity matrix is needed (d eta_t / d w_i =
//              sum_{j=i}^{t} phi_{t-j+1} y_{j-1} h'(psi_j), again O(nL) per
//              t). A sweep costs O(nT^2 nL) instead of rebuilding the whole
//              nT x nT approximation at every site (O(nT^3)). The linear
//              predictor of the approximation, f0 + Fn w, equals the exact
//              eta at the expansion point (w_0 = 0), except that the first
//              intercept is floored at 1e-8; that one term is kept exactly.
//
// update_zt    forward filtering, backward sampling of the two-state chain of
//              zero indicators.
//
// update_pg_psi  Gibbs draw of the whole psi path for the "nbinomp"
//              observation, p(y | lambda) ~ lambda^y (1 - lambda)^rho with
//              lambda = logistic(eta): given omega_t ~ PG(y_t + rho, eta_t),
//              y_t contributes the Gaussian pseudo-observation
//              (y_t - rho) / (2 omega_t) ~ N(eta_t, 1 / omega_t). This is exact
//              only when eta is linear in psi and lambda = logistic(eta), so
//              the update requires the identity gain and the logistic link.
//              psi_{1:nT} | omega is then Gaussian with the banded precision
//              D'D / W + e_1 e_1' / (PSI0_VAR + W) + A' Omega A (psi_0
//              integrated out: psi_1 ~ N(PSI0_MEAN, PSI0_VAR + W); D the
//              first-difference operator, A the transfer coefficients,
//              bandwidth nL), drawn exactly by a banded Cholesky
//              factorisation in O(nT nL^2); psi_0 | psi_1 is then drawn
//              from its Gaussian conditional.
//
// update_W_centred  a draw of W from p(W | psi) (the centred form): the
//              increments psi_t - psi_{t-1}, t = 1 .. nT, are N(0, W). It
//              complements the non-centred Hamiltonian move of W (which
//              holds the standardised increments fixed): when the counts are
//              large the data pin psi, so W given the standardised path is
//              pinned too and a non-centred chain keeps whatever W its
//              burn-in wandered to; given psi, W is as free as the path's
//              roughness allows. Alternating the two forms (interweaving)
//              mixes well at both ends.
//
// update_static_hmc (mcmc/hmc.h)  the static parameters.

#include "common.h"
#include "model/approx.h"
#include "model/model.h"
#include "model/prior.h"

namespace MCMC {
namespace Posterior {

// Prior of the initial state psi_0 ~ N(PSI0_MEAN, PSI0_VAR). With the
// softplus gain (the default), sd 3 gives Rt = h(psi_0) a central 95% range
// of about (0.003, 6): every plausible reproduction number lies well inside,
// and over the range the data usually pin (Rt 0.2 - 3, psi -1.5 - 2.9) the
// prior density varies by a factor of at most about 1.6, so it is diffuse there
// while still proper (it keeps the level identified when W is tiny and a
// series carries little information). A larger variance would only add
// mass at Rt values nobody expects (h(psi) grows linearly, h(6) = 6).
const double PSI0_MEAN = 0.0;
const double PSI0_VAR = 9.0;

void update_wt(arma::vec &wt, arma::vec &wt_accept, ApproxDisturbance &approx, const arma::vec &y, Model &model,
               const double &mh_sd);

void update_zt(Model &model, const arma::vec &y, const arma::vec &wt);

arma::vec update_pg_psi(const Model &model, const arma::vec &y, const arma::vec &psi);

// One draw of W from p(W | psi) under the W prior (exact: a slice sampler
// on ln W); writes it into the model (derr.par1, and derr.var when the state
// error is full rank) and returns it.
double update_W_centred(Model &model, const arma::vec &psi, const Prior &W_prior);

// Proposal standard deviation of site i (before the mh_sd multiplier) at
// the disturbances wt, as update_wt computes it.
double proposal_sd(unsigned int i, const arma::vec &wt, const ApproxDisturbance &approx, const arma::vec &y,
                   const Model &model);

} // namespace Posterior
} // namespace MCMC

#endif
