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
    // nL values of work space. Bit for bit the value of first_stage. head
    // (when given) receives the transfer value's terms of all lags but the
    // oldest (backward_gains.h).
    double first_stage_gains(const Model &model, unsigned int t, const double *x, const double *hx, double *xhat,
                             double *mean, double *hbuf, const arma::vec &y, double *head = nullptr) const;
    // Whether the prediction keeps x's lags 2 .. nL moved up one place
    // unchanged (as the backward move does), so that the look-ahead's
    // partial transfer sum is the move's.
    bool shifts_lags(arma::uword nL) const {
        if (!perm) return false;
        for (arma::uword i = 0; i + 1 < nL; i++)
            if (offset[i] != 0.0 || src[i] != i + 1) return false;
        return true;
    }
};

} // namespace backward_detail
} // namespace SMC

#endif
