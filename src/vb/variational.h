#ifndef VROX_VB_VARIATIONAL_H
#define VROX_VB_VARIATIONAL_H

// Common part of the variational engines: the settings every variational
// engine reads, the selection of the inferred static parameters with their
// priors, and the stores of the parameter and state draws. Also the AdaDelta
// optimiser the hybrid engine runs one copy of per block of variational
// parameters.

#include "common.h"
#include "model/model.h"
#include "model/prior.h"
#include "model/static_layout.h"

#include <string>
#include <vector>

namespace VB {

class VariationalBayes {
  public:
    unsigned int nsample = 1000;
    unsigned int niter = 5000;
    unsigned int num_particle = 500;
    unsigned int num_particle_sample = 50;
    bool use_discount = false;
    double discount_factor = 0.95;

    bool infer_any = false;  // m > 0
    unsigned int m = 0;      // number of unconstrained entries

    std::vector<std::string> param_selected = {"W"};
    Prior W_prior, seas_prior, rho_prior, par1_prior, par2_prior;
    bool infer_zintercept = false, infer_zzcoef = false;
    Static::Layout layout;  // the selection, resolved at construction

    // Draws of the inferred parameters (allocated only for those).
    arma::vec W_stored, rho_stored, par1_stored, par2_stored, zintercept_stored, zzcoef_stored;
    arma::mat seas_stored;  // season.period x nsample
    arma::mat psi_stored;
    arma::mat z_stored, prob_stored;  // zero inflation: (nT + 1) x nsample

    VariationalBayes(const Model &model, const Rcpp::List &settings);
    virtual ~VariationalBayes() = default;

    // Static::default_settings() followed by nsample, niter, num_particle,
    // use_discount and discount_factor.
    static Rcpp::List default_settings();

  protected:
    bool selected(const char *name) const;
};

// One AdaDelta optimiser over a vector of n entries. With decay r and
// offset e, elementwise:
//
//   G2 <- (1 - r) G2 + r g^2,   step = sqrt((D2 + e) / (G2 + e)) g,
//   D2 <- (1 - r) D2 + r step^2.
//
// The ratio of the running root mean squares of past steps and gradients
// gives every entry its own step size in the units of its parameter, with no
// global learning rate to tune. The caller adds the step: the updates
// ascend.
class AdaDelta {
  public:
    arma::vec change;    // the last step
    arma::vec E_g2;      // running mean of squared gradients
    arma::vec E_delta2;  // running mean of squared steps
    arma::vec rho;       // last per-entry scale
    double learning_rate = 0.01;
    double eps_step_size = 1e-6;

    AdaDelta() = default;
    AdaDelta(arma::uword n, double learning_rate_, double eps_step_size_);

    const arma::vec &update_grad(const arma::vec &g);
};

} // namespace VB

#endif
