#ifndef VROX_MODEL_STATIC_H
#define VROX_MODEL_STATIC_H

// Static parameters as one vector: the joint log density with its gradient.
// The selection, packing and transforms, resolved once per fit into a
// Layout, are in static_layout.h.
//
// The engines that infer static parameters (the disturbance sampler's
// Hamiltonian step and the hybrid variational engine) see the selected
// parameters as one vector. Its natural-scale values are "eta"; the engines
// move an unconstrained copy, "tilde" (the transforms: static_layout.h).
//
// Joint density. logJoint is the log density of the data, the state and the
// static parameters *in the tilde coordinates*:
//
//   sum_t log p(y_t | lambda_t)                (structural zeros skipped)
// + state term of psi given W                  (W inferred)
// + sum_t log p(z_t | z_{t-1})                 (zero inflation)
// + sum_j log p_tilde(tilde_j)                 (priors of the inferred)
//
// Prior of a coordinate. Prior::dprior(x, prior, log, jac = 1) is the log
// density of the family's own unconstrained coordinate c: ln x for the
// inverse-gamma, gamma, half-t and half-normal families, logit x for the
// beta, x itself for every other family. When the engine's coordinate u
// differs from c (a gaussian prior on rho, for example, whose u is ln rho),
// the log Jacobian ln|dc/du| is added, so that the density is always that of
// the coordinate the engine moves. Without that term a sampler in tilde
// would target a different posterior.
//
// State term. Centred form (nc = false): sum_{t=1}^{nT} log N(psi_t;
// psi_{t-1}, W) at every t (structural zeros included: the state evolves
// whatever the observation), and over every row of Theta when the state
// error is full rank. Non-centred form (nc = true): the sampler moves W with
// the level psi_0 and the standardised state u = (psi - psi_0) / sqrt(W)
// held fixed, psi = psi_0 + sqrt(W) u. The
// density of u is N(0, I) whatever W: the -nT/2 ln W of the Gaussian and the
// +nT/2 ln W of the Jacobian of psi = psi_0 + sqrt(W) u cancel, and the state term
// is a constant, left out. W then enters the joint only through the
// likelihood (psi, hence lambda, scale with sqrt(W)) and its prior.
//
// Gradient. dlogJoint_deta is the exact derivative of logJoint with respect
// to tilde (finite differences of logJoint through constrain and
// update_params agree with it). For W its last argument x selects the form:
//
//   x finite     non-centred: x = d loglik / d ln W with u held fixed
//                (dloglike_dlogW_nc); the state term contributes nothing;
//   x not finite centred: the derivative of the state term at fixed psi.
//
// The lag-parameter gradient d_lag is Model::dloglik_dlag's: (d/d mu,
// d/d ln sigma2) for the lognormal lag, (d/d logit kappa, 0) for the
// negative binomial; it is carried to tilde by the chain rule.

#include "common.h"
#include "model/model.h"
#include "model/prior.h"
#include "model/static_layout.h"

#include <string>
#include <vector>

namespace Static {

// The settings block: one list per parameter ("W", "seas", "rho", "par1",
// "par2") and the two zero-inflation flags (static_layout.cpp).
Rcpp::List default_settings();

// Reads the five priors and the two flags from `settings`; names lists the
// inferred parameters in the order W, seas, rho, par1, par2, zintercept,
// zzcoef, and count is the number of slots ("seas" takes season.period
// slots; with no seasonality it is not selected) (static_layout.cpp).
void init_prior(std::vector<std::string> &names, unsigned int &count, Prior &W_prior, Prior &seas_prior,
                Prior &rho_prior, Prior &par1_prior, Prior &par2_prior, bool &infer_zintercept,
                bool &infer_zzcoef, const Rcpp::List &settings, const Model &model);

// Mean series lambda of the sliding transfer at the model's parameters:
// lambda_0 = 0, lambda_t = g^-1(sum_l phi_l y_{t-l} hpsi_{t-l+1} + x_t' s)
// with the model's nL, Fphi, link and seasonal regression term.
arma::vec mean_series(const arma::vec &y, const arma::vec &hpsi, const Model &model);

// d loglik / d ln W when psi = psi_0 + sqrt(W) u moves with W (the level
// psi_0 = psi[0] and the standardised increments u fixed): d psi_t / d ln W
// = (psi_t - psi_0) / 2, so this is
// sum_t e_t sum_l phi_l y_{t-l} h'(psi_{t-l+1}) (psi_{t-l+1} - psi_0) / 2,
// e_t the score of the observation at t (structural zeros skipped).
double dloglike_dlogW_nc(const arma::vec &y, const arma::vec &psi, const Model &model);

// The priors and the parameters they belong to come from the layout L.
double logJoint(const arma::vec &y, const arma::mat &Theta, const arma::vec &lambda, const Layout &L,
                const Model &model, bool nc);

arma::vec dlogJoint_deta(const arma::vec &y, const arma::mat &Theta, const arma::vec &lambda,
                         const arma::vec &dlag, const arma::vec &eta, const Layout &L, const Model &model,
                         double x);

// Score of the log-likelihood with respect to the seasonal coefficients s
// (with respect to ln s for the "nbinom" observation), length p.
arma::vec dloglike_dseas(const arma::vec &y, const arma::vec &lambda, const ObsDist &dobs,
                         const ZeroInflation &zero, const arma::vec &s, const arma::mat &X,
                         const std::string &link);

} // namespace Static

#endif
