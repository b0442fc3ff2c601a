#ifndef VROX_SMC_TFS_H
#define VROX_SMC_TFS_H

// Two-filter smoother ("tfs").
//
// 1. Forward filter: the auxiliary particle filter of the particle machinery
//    over t = 1 .. nT. After step t, slice t - 1 of Theta holds the particles
//    of t - 1 resampled by their look-ahead weights lambda_t (row t of
//    lw_forward holds log lambda), so each of them stands for the filter at
//    t - 1 with weight 1 / lambda.
//
// 2. Backward information filter, t = nT - 1 down to 1 (backward.h): its
//    particles at t target pi_t(x) ~ gamma_t(x) p(y_t:T | x) under the
//    Gaussian artificial prior gamma_t. It starts from the forward particles
//    at nT with the forward filter's final weights. At step t each particle
//    x at t + 1 is weighted by a look-ahead of y_t (lambda_b), the particles
//    are resampled by lambda_b times their carried weights, and each is moved
//    back by the backward kernel to a theta at t. The weight of the move is
//
//      gamma_t(theta) g(y_t | theta) f(x | theta) / (gamma_t+1(x) q(theta | x) lambda_b),
//
//    with f the model's transition density of x given theta and q the density
//    of the backward move (a random walk step of the oldest lag in the
//    univariate "shift" case, the linearised optimal proposal with a
//    full-rank state error). Zero inflation adds the activity indicator to
//    the state: it is drawn from its conditional given y_t = 0, and the
//    indicator chain's transition enters f.
//
// 3. Smoothing pass, t = 1 .. nT - 1: forward particle j at t - 1 (weight
//    1 / lambda_f) is paired with backward particle j at t + 1 (weight
//    1 / lambda_b, a sample of pi_t+1). A state x at t is proposed from the
//    transition out of the forward particle (combined, with a full-rank
//    error, with the linearised observation and the transition into the
//    backward particle) and weighted by
//
//      f(x | x_t-1) g(y_t | x) f(x_t+1 | x) / (gamma_t+1(x_t+1) q(x) lambda_f lambda_b),
//
//    an O(N) estimate of the smoothing marginal at t; the pairs are then
//    resampled by these weights.
//
// Univariate noise. The sliding state (psi_t, ..., psi_t-nL+1) moves by a
// degenerate transition: the lags of x_t+1 must equal the leading elements
// of x_t, which an independent forward and backward particle never do. The
// pair is therefore linked through psi alone: f(x_t+1 | x) is the density of
// psi_t+1 given psi_t, and the backward likelihood is taken as a function of
// psi_t+1, its lags integrated under the artificial prior, i.e. gamma_t+1 is
// replaced by its marginal density of psi_t+1. (Dividing by the density of
// the whole window instead would integrate the backward likelihood over the
// lags with a flat measure, which makes the bands far too narrow.) The
// backward filter weights its moves exactly in this case: it draws only the new
// oldest lag and its weight carries the true transition density.
//
// What remains approximate: the link through psi alone, and the start of the
// backward filter from the forward particles at nT (their forward predictive
// has no density under the degenerate transition, so it cannot be divided
// out). On series simulated from the default model the smoothed 95% bands
// cover about 90% of the true psi, and are narrower than the filtered ones.
//
// Cost. With univariate noise and the shift system the passes carry the
// gains h(psi) of their particles instead of evaluating every lag again
// (backward_gains.h), the artificial prior is evaluated in closed form
// (backward.h), the backward filter keeps two slices and records psi (all
// the smoothing pass reads of it), and the smoothed particles overwrite the
// forward store slice by slice; none of this changes a value.
//
// Shared machinery. The backward filter's loop, its first stage and the
// random part of its moves (backward_detail.h), the artificial prior
// (SharedPrior, backward_prior.h) and the smoothing pass's loop and
// selection (two_filter.h) are those particle learning uses too; this
// engine supplies its weighting, the carried gains and zero inflation.
//
// Without "do_smoothing" the engine is the forward filter and reports its
// particles. An "iterative" transfer with univariate noise is smoothed on
// the equivalent sliding state: the model is switched to the "sliding"
// transfer with the truncated lag distribution and the "shift" system.

#include "smc/backward.h"
#include "smc/backward_prior.h"
#include "smc/smc.h"

namespace SMC {

class TFS : public SequentialMonteCarlo {
  public:
    arma::cube Wt_cube;        // evolution variances of the linear Bayes filter (use_discount only)
    arma::mat lw_forward;      // n x N look-ahead log-weights of the forward pass, row t for step t
    arma::mat lw_backward;     // n x N look-ahead log-weights of the backward pass, row t for step t
    // Backward particles: nP x N x n with a full-rank state error; with
    // univariate noise (when n > 2) only the two slices of the current step,
    // since the smoothing pass then reads nothing but psi_back.
    arma::cube Theta_backward;
    arma::mat psi_back;        // N x n: psi of every backward particle, column t for time t
    arma::mat z_backward;      // N x n zero indicators of the backward particles
    bool resample_all = false; // the "resample_all" setting (stored; the forward pass keeps single slices)

    TFS(const Model &model, const Rcpp::List &settings);

    // The whole engine: forward filter, then with do_smoothing the backward
    // filter and the smoothing pass. May switch the model to the sliding
    // transfer (see above).
    void infer(Model &model, const arma::vec &y, bool verbose);
    void backward_filter(Model &model, const arma::vec &y, bool verbose);
    void smoother(Model &model, const arma::vec &y, bool verbose);
    Rcpp::List get_output() const { return output; }

  private:
    bool discounted = false; // the state variance comes from Wt_cube (use_discount with a nonzero error)
    // The artificial prior shared by every particle (backward_prior.h).
    SharedPrior gamma;
};

} // namespace SMC

#endif
