#ifndef VROX_MCMC_HMC_H
#define VROX_MCMC_HMC_H

// Hamiltonian Monte Carlo step of the static parameters of the disturbance
// sampler, and its two helpers.
//
// The inferred static parameters move jointly in their unconstrained
// coordinates theta (Static::unconstrain) with potential U(theta) = -logJoint
// and kinetic energy K(p) = 1/2 sum_j p_j^2 / m_j, p ~ N(0, diag(m)):
//
//   p <- p - eps/2 grad U;  L times { theta <- theta + eps p / m;
//   p <- p - eps grad U (a half step at the end) };  p <- -p;
//   accept with probability min(1, exp(-(H1 - H0))).
//
// The latent path is held fixed, except that an inferred W moves in a
// non-centred way: the level psi_0 and the standardised increments u =
// (psi - psi_0) / sqrt(W) stay fixed and psi = psi_0 + sqrt(W) u follows W.
// The density of u does not depend on W, so the potential is -(log
// likelihood at psi_0 + sqrt(W) u + log prior), and the gradient
// with respect to W is the likelihood's, through psi (see model/static.h).
// This keeps psi and W from locking each other, which a centred update of W
// given psi does when W is small.
//
// On rejection the model, psi and wt are restored exactly (the model from a
// full copy, so lag weights and state dimension too). A non-finite energy
// change, one above 100, or a trajectory that leaves the domain of the
// model (a component raising an error part-way) is a rejection with
// acceptance probability 0.

#include "common.h"
#include "model/model.h"
#include "model/prior.h"
#include "model/static_layout.h"

#include <string>
#include <vector>

// Running mean and sum of squared deviations (Welford) of the unconstrained
// parameter draws during burn-in; the mass diagonal is the inverse variance.
class MassAdapter_arma {
  public:
    arma::vec mean;
    arma::vec M2;
    unsigned int count = 0;

    MassAdapter_arma() = default;
    explicit MassAdapter_arma(const arma::vec &start) : mean(start), M2(start.n_elem, arma::fill::zeros) {}

    void update(const arma::vec &x);
    // 1 / variance, each entry clamped to [0.1, 100], once at least 10
    // draws were seen; ones before that.
    arma::vec get_mass_diag() const;
};

// Per-iteration energy change and gradient norm, and per-burn-in-iteration
// step size and number of leapfrog steps.
class HMCDiagnostics_arma {
  public:
    arma::vec energy_diff;
    arma::vec grad_norm;
    arma::vec leapfrog_step_size;
    arma::vec nleapfrog;
    bool allocated = false;

    HMCDiagnostics_arma() = default;
    HMCDiagnostics_arma(unsigned int niter, unsigned int nburnin)
        : energy_diff(niter, arma::fill::zeros), grad_norm(niter, arma::fill::zeros),
          leapfrog_step_size(nburnin + 1, arma::fill::zeros), nleapfrog(nburnin + 1, arma::fill::zeros),
          allocated(true) {}

    Rcpp::List to_list() const;
};

namespace MCMC {
namespace Posterior {

// One HMC transition; returns its acceptance probability. energy_diff and
// grad_norm receive the change of the Hamiltonian and the norm of grad U at
// the start.
// L is the layout of the static parameters, resolved once per fit.
double update_static_hmc(double &energy_diff, double &grad_norm, Model &model, const arma::vec &y, arma::vec &psi,
                         arma::vec &wt, const Static::Layout &L, const double &epsilon, const arma::vec &mass_diag,
                         const unsigned int &leap);

// The potential's gradient grad U = -d logJoint / d theta at the model's
// current parameters and the path psi.
arma::vec hmc_gradient(const Model &model, const arma::vec &y, const arma::vec &psi, const Static::Layout &L);

// -logJoint at the model's current parameters and the path psi.
double hmc_potential(const Model &model, const arma::vec &y, const arma::vec &psi, const Static::Layout &L);

// The iterative (negative-binomial) transfer is evaluated by the sampler as
// the sliding transfer over every lag 1 .. nT; after the lag parameters
// change, the lag record is widened again to nT lags (nP kept).
void widen_lag(Model &model, unsigned int nT, unsigned int nP);

} // namespace Posterior
} // namespace MCMC

#endif
