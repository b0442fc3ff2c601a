#ifndef VROX_MCMC_DISTURBANCE_H
#define VROX_MCMC_DISTURBANCE_H

// The disturbance sampler ("mcmc"): a Gibbs-type chain over the state
// disturbances w_t = psi_t - psi_{t-1} of the model, with optional blocks for
// the zero-inflation indicators and the static parameters.
//
// Each iteration:
//   1. the latent path: a Polya-Gamma Gibbs draw of psi for the "nbinomp"
//      observation, otherwise one sweep of single-site Metropolis-Hastings
//      updates of w_1 .. w_nT (mcmc/posterior.h);
//   2. the zero indicators by forward filtering, backward sampling (zero
//      inflation only);
//   3. the inferred static parameters by one Hamiltonian Monte Carlo
//      transition in their unconstrained coordinates, W moving non-centred
//      (mcmc/hmc.h).
//
// Tuning during burn-in (iterations 0 .. nburnin): the step size by dual
// averaging towards the target acceptance rate (restarted once, half-way,
// when the diagonal mass matrix is set from the running variance of the
// unconstrained draws); at the end of burn-in the step size is fixed at its
// averaged value and the number of leapfrog steps set to T / step size.
// After burn-in every nthin-th iteration is kept (nsample in all, the last
// iteration taking the last column).

#include "common.h"
#include "mcmc/block.h"
#include "mcmc/hmc.h"
#include "model/approx.h"
#include "model/model.h"
#include "model/prior.h"
#include "model/static_layout.h"

#include <string>
#include <vector>

namespace MCMC {

class Disturbance {
  public:
    unsigned int leap = 50;
    double epsilon = 0.01;
    double hmc_step_size_init = 0.01;
    double hmc_T_target = 2.0;
    double hmc_target_accept = 0.75;
    bool hmc_dual_averaging = true;
    arma::vec mass_diag;
    HMCDiagnostics_arma hmc_diag;
    double mh_sd = 1.0;
    unsigned int nburnin = 100, nthin = 1, nsample = 100;
    unsigned int ntotal = 0; // nburnin + nthin * nsample + 1
    unsigned int max_lag = 50;
    bool hmc_on = false;
    double hmc_accept_sum = 0.0;
    unsigned int nparam = 0;
    std::vector<std::string> param_names{"W"};
    Static::Layout layout;  // the inferred static parameters, resolved at construction
    arma::mat z_stored;
    bool infer_zintercept = false, infer_zzcoef = false;
    arma::vec zintercept_stored, zzcoef_stored;
    arma::vec wt, psi, wt_accept;
    // A starting path psi_0 .. psi_nT (empty: the sampler's own start).
    arma::vec psi_init;
    arma::mat psi_stored;
    Prior seas_prior;
    arma::mat seas_stored;
    Prior rho_prior;
    arma::vec rho_stored;
    Prior par1_prior;
    arma::vec par1_stored;
    Prior par2_prior;
    arma::vec par2_stored;
    Prior W_prior;
    arma::vec W_stored;
    bool zero_inflated = false;
    // The state update: the single-site sweep of the disturbances (the
    // default) or the block update of psi (settings "state_update" =
    // "block"), with its window length ("block_size"; 0 tunes it during
    // burn-in).
    bool block_update = false;
    bool tune_block = true;
    unsigned int block_len = 0;
    Posterior::BlockTuner tuner;
    Posterior::BlockStats block_stats;
    Posterior::BlockPlan block_plan;
    Posterior::PathProposal path_proposal;
    arma::vec psi_prev;

    Disturbance(const Model &model, const Rcpp::List &settings);

    static Rcpp::List default_settings();

    void infer(Model &model, const arma::vec &y, const bool &verbose);
    Rcpp::List get_output() const;

  private:
    // Step 1 of iteration i: the path by the update the model and settings
    // call for, psi and wt kept consistent.
    void update_path(Model &model, const arma::vec &y, ApproxDisturbance &approx, bool pg_update, unsigned int i);
};

} // namespace MCMC

#endif
