#ifndef VROX_SMC_BACKWARD_DETAIL_H
#define VROX_SMC_BACKWARD_DETAIL_H

// The backward kernel of one step prepared once and applied to many
// particles (for engines whose particles share one artificial prior).

#include "common.h"
#include "model/model.h"

namespace SMC {
namespace backward_detail {

struct Plan {
    arma::mat K, factor, precision;
    arma::vec offset;
    double logdet = 0.0;
    arma::uword nP = 0;
    bool full_rank = false;
    // K is a reordering (one unit entry per row): xhat[i] = x[src[i]] + offset[i].
    bool perm = false;
    arma::uvec src;
    double yhat = 0.0; // the observation on the scale of the transfer value
    double Vy = EPS;   // floor of the look-ahead variance

    // The kernel of step t and the look-ahead target of y_t.
    void prepare(const Model &model, unsigned int t, const arma::vec &mu_t, const arma::vec &mu_next,
                 const arma::mat &Omega_t, const arma::vec &y);
    // xhat = K x + offset.
    void predict(const double *x, double *out) const;
    // Look-ahead log-weight of the particle x at t + 1; writes the predicted
    // state and the proposal mean (nP values each) and, with a full-rank
    // state error, the proposal factor and the kernel precision.
    double first_stage(const Model &model, unsigned int t, const double *x, double *xhat, double *mean,
                       arma::mat *prop_factor, arma::mat *prop_prec, const arma::vec &y) const;
    // The same with univariate noise and the sliding transfer, given the
    // gains hx of the first nL elements of x (backward_gains.h); hbuf holds
    // nL values of work space. Bit for bit the value of first_stage.
    double first_stage_gains(const Model &model, unsigned int t, const double *x, const double *hx, double *xhat,
                             double *mean, double *hbuf, const arma::vec &y) const;
};

} // namespace backward_detail
} // namespace SMC

#endif
