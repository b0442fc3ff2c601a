#ifndef VROX_VB_HYBRID_H
#define VROX_VB_HYBRID_H

// Hybrid variational Bayes: particle filtering for the latent state,
// stochastic-gradient variational inference for the static parameters.
//
// The posterior of the m unconstrained static parameters theta (W, the
// seasonal coefficients, the dispersion rho, the lag parameters, the
// zero-inflation coefficients; see model/static.h) is approximated by the
// family q of vb/proposal.h: x = mu + B z + d * eps Gaussian with a k-factor
// covariance, theta = YJ^-1(x; lambda) elementwise. The engine maximises
//
//   ELBO = E_q[ log p(y, theta) - log q(theta) ]
//
// by reparameterised stochastic gradients. For one draw (z, eps) the
// gradient of the integrand with respect to theta is
//
//   g = grad log p(y, theta) - grad log q(theta),
//
// and the chain rule through x gives the gradients of the variational
// parameters: mu: g * J, B: (g * J) z', d: g * J * eps, and the shapes (in
// omega = log(lambda / (2 - lambda))): g * gamma, where J = dtheta/dx and
// gamma = dtheta/domega (the score term of log q has mean zero and is left
// out). Each block moves by its own AdaDelta step.
//
// grad log p(y, theta) is not available in closed form because the state is
// latent. By Fisher's identity it is the posterior expectation of the
// complete-data score, E[grad log p(y, psi, theta) | y, theta]; the engine
// estimates it with one state path psi drawn from the particle filter's
// approximation of p(psi | y, theta) (a final particle drawn by its weight
// and traced back through its ancestors). The genealogy-averaged path of the
// filter is not a draw: it is smoother than any real path, so the sum of its
// squared increments underestimates that of the state, and a state variance
// W fitted to it shrinks towards zero.
//
// Optimisation: per iteration, the auxiliary particle filter runs at the
// current draw of theta and returns its log marginal likelihood estimate
// ("marglik") and a sampled path; the gradient at that path moves the
// variational parameters; a new theta is drawn and written into the model.
// Sampling: nsample draws of theta from the final q, each with a fresh
// filter run of num_particle_sample particles. "psi_stored" holds, for each
// draw, the genealogy-averaged filter mean of psi (default: the band then
// shows the uncertainty of the parameters only) or, with "sample_paths",
// one path sampled through the recorded ancestry (the band then covers the
// state's own uncertainty as well).

#include "vb/variational.h"

#include <cstdint>

namespace VB {

// Mean series and lag-parameter score at a state path Theta_p (nP x (nT +
// 1)): lambda_t = g^-1(sum_l phi_l y_{t-1-l} h(Theta_p[l, t]) + seasonal
// term) (for the "nbinom" system the state's second element is the linear
// predictor), zero at t = 0 and at structural zeros. The score (d loglik /
// d par1, d loglik / d par2) through the derivatives of the lag weights is
// formed when lag_par1 or lag_par2 is set (for the "nbinom" system only
// lag_par1), else (0, 0).
arma::vec path_mean_and_lag_grad(arma::vec &lam, const Model &model, const arma::vec &y, const arma::mat &Theta_p,
                                 bool lag_par1, bool lag_par2);

class Hybrid : public VariationalBayes {
  public:
    arma::cube Theta;   // nP x (nT + 1) x nsample, for the "identity" system only
    std::string fsys;
    bool identity_sys = false;  // fsys resolves to the "identity" system

    std::int64_t elapsed_opt_us = 0, elapsed_sample_us = 0;

    double learning_rate = 0.01;
    double eps_step_size = 1e-6;
    unsigned int k = 1;
    bool sample_paths = false;

    AdaDelta mu_opt, B_opt, d_opt, shape_opt;

    arma::vec mu, d, lambda;  // mean, idiosyncratic scales, Yeo-Johnson shapes
    arma::mat B;              // m x k loadings
    arma::vec x, eps, z, theta, eta;  // current draw

    arma::vec marglik;
    double W_forecast = 0.0;
    bool has_W_forecast = false;

    Hybrid(const Model &model, const Rcpp::List &settings);

    // VariationalBayes::default_settings() followed by learning_rate,
    // eps_step_size, k and sample_paths.
    static Rcpp::List default_settings();

    void infer(Model &model, const arma::vec &y, bool verbose);
    Rcpp::List get_output() const;

  private:
    // One gradient step of the variational parameters and a new draw.
    void update_variational(const arma::vec &grad_p);
    // Index of W's entry among the unconstrained entries (-1 when absent).
    long W_index() const;

    arma::mat SigmaInv;  // work buffer of the precision
};

} // namespace VB

#endif
