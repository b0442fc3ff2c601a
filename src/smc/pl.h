#ifndef VROX_SMC_PL_H
#define VROX_SMC_PL_H

// Particle learning: an auxiliary particle filter whose particles carry, next
// to the latent state, their own values of the static parameters the settings
// mark for inference, so that the filter targets the joint posterior
// p(x_t, theta | y_1:t).
//
// A particle at t - 1 is (x, W, a, b, s, m, C, r) with
//   W      the state variance, and (a, b) the inverse-gamma shape and rate of
//          W given the particle's path: a = a0 + (t-1)/2, b = b0 + sum e^2/2,
//          e the increments of psi;
//   s      the seasonal coefficients (not in the state), and (m, C) the mean
//          and covariance of their Gaussian posterior given the path and the
//          Gaussian approximation of the observations;
//   r      the kernel-learned parameters: ln rho, par1 and ln par2.
//
// One step, for t = 1 .. nT:
//   1. look-ahead lambda_i = N(yhat_t; f(g(x_i)), V) at the particle's own
//      parameters; resample by lambda_i times the carried weight w_i;
//   2. Liu and West kernel for r: r' ~ N(a r + (1 - a) rbar, h^2 V_r), with
//      rbar and V_r the weighted mean and covariance of r at t - 1,
//      a = (3 delta - 1) / (2 delta), h^2 = 1 - a^2: the shrinkage keeps the
//      mean and variance of the cloud while the jitter lets it move;
//   3. x_t = g(x_{t-1}) + e, e ~ N(0, W) on psi (the transition itself);
//   4. weight w = p(y_t | x_t, s, r') / lambda: the transition term and the
//      proposal density cancel because the state was drawn with the W it is
//      scored with;
//   5. only then the moves that condition on y_t: a += 1/2, b += e^2/2 and a
//      fresh W ~ IG(a, b); the Kalman update of (m, C) with the linearised
//      observation and a fresh s ~ N(m, C). During a warm-up of
//      min(20, nT / 10) steps W follows the spread of all the propagated
//      particles by discounting, (1/delta - 1) var(psi_t); increments drawn
//      with that W are not counted in (a, b).
// Steps 1, 3 and 4 are the step kernel's (smc/kernel.h) on its general
// path: a per-particle parameter hook writes particle i's (s, r) into the
// model before the kernel evaluates particle i, and the move takes the
// particle's own sqrt(W); the kernel and conjugate moves sit on top.
// The particles of rho, par1 and par2 start from their priors, the seasonal
// coefficients from N(par1, par2 I) (non-negative under the identity link),
// W from "W_init". After the last step every per-particle member is
// resampled by the final weights, so the stored draws are equally weighted.
// The moves of step 5 and the kernel of step 2 are artificial dynamics of the
// parameters: their densities never enter the weights. The evidence is the
// auxiliary filter's estimate, sum_t ln(sum_i w_i lambda_i / sum_i w_i) +
// ln(mean of the second-stage weights).
//
// With "do_smoothing" the filter is followed by a backward information filter
// and a two-filter smoothing pass (pl_smoother.cpp), each particle using its
// own static parameters and its own artificial prior.

#include "common.h"
#include "model/model.h"
#include "model/prior.h"
#include "smc/smc.h"

namespace SMC {

class PL : public SequentialMonteCarlo {
  public:
    arma::mat lw_history;   // n x N; row t - 1: look-ahead log-weights of step t of the stored parents
    arma::vec W_shape, W_rate, W_particles;
    arma::mat params;       // (p + 3) x N: seasonal coefficients, ln rho, par1, ln par2
    arma::mat seas_mean;    // p x N
    arma::cube seas_cov;    // p x p x N
    Prior seas_prior, rho_prior, par1_prior, par2_prior, W_prior;
    unsigned int max_iter = 10;
    bool seas_rho_learned = false;
    bool lag_learned = false;
    double log_marginal_likelihood = 0.0;

    // Backward filter and smoother (pl_smoother.cpp).
    arma::cube Theta_backward;  // nP x N x n
    arma::vec W_backward;
    arma::mat params_backward;
    arma::mat lw_backward;      // n x N
    // Artificial priors of the particles (see pl_smoother.cpp): evaluated in
    // closed form for the "shift" system with univariate noise, else stored
    // as nP x n x K means and nP^2 x n x K precisions, K = N when particles
    // carry their own W or lag parameters and K = 1 otherwise.
    bool prior_closed_form = false;
    bool prior_per_particle = false;
    arma::cube prior_means, prior_precisions;
    // n x N: the column of the forward-final parameters (W_particles,
    // params) that backward particle j of slice t carries.
    arma::umat backward_origin;

    PL(Model &model, const Rcpp::List &settings);

    static Rcpp::List default_settings();

    // Runs the filter over y; fills Theta, the parameter particles, and
    // "psi_filter", "eff_forward", "log_marginal_likelihood" and the learned
    // parameters in output. The model holds the last particle's parameters
    // afterwards.
    void forward_filter(Model &model, const arma::vec &y, bool verbose);
    // Backward information filter from the particles of nT ("psi_backward",
    // "eff_backward"), then the two-filter smoothing pass ("psi").
    void backward_filter(Model &model, const arma::vec &y, bool verbose);
    void two_filter_smoother(Model &model, const arma::vec &y, bool verbose);

    Rcpp::List get_output() const { return output; }

    // Writes the static parameters of particle k (column k of P, W[k]) into
    // the model, as far as they are learned. Fphi is refreshed from the lag
    // parameters with the number of lags fixed.
    // With refresh_lag false the lag weights are left to the caller.
    void apply_particle(Model &model, const arma::mat &P, const arma::vec &W, arma::uword k,
                        bool refresh_lag = true) const;

    // Draws n values from a prior record; log_scale draws are positive and
    // returned as logarithms. Fails for a family without a sampler.
    static arma::vec draw_prior(const Dist &prior, unsigned int n, bool log_scale, const char *what);

    // Log density at time t of the artificial prior of the "shift" system
    // with univariate noise W (a random walk from N(0, 2), the initial lags
    // independent N(0, 2)), factorised along the lags.
    static double shift_prior_logdens(const double *x, arma::uword nP, arma::uword t, double W);

  private:
    class LearnedParams; // the kernel's per-particle parameter hook (pl.cpp)
    class Forward;       // the forward loop's hooks (pl.cpp)
    bool W_learned() const { return W_prior.infer; }
    bool seas_learned() const { return seas_prior.infer; }
    bool rho_learned() const { return rho_prior.infer; }
    void check_model(const Model &model, const char *who) const;
};

} // namespace SMC

#endif
