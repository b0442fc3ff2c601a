#ifndef VROX_SMC_BACKWARD_DETAIL_H
#define VROX_SMC_BACKWARD_DETAIL_H

// The pieces of a backward step that every backward information filter
// shares: the backward kernel of one step prepared once and applied to many
// particles (Plan), and the random part of the move of one particle with
// the two densities its weight needs (move_univariate, move_full_rank).

#include <cmath>

#include "common.h"
#include "model/model.h"
#include "model/transfer.h"
#include "smc/backward.h"
#include "smc/kernel.h"
#include "smc/smc.h"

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

// Univariate state variance of one backward move, with its square root and
// logarithm taken once (read only when W > EPS).
struct ScalarNoise {
    double W, sW, lnW;
    explicit ScalarNoise(double W) : W(W), sW(W > EPS ? std::sqrt(W) : 0.0), lnW(std::log(W)) {}
};

// The random part of a backward move with univariate noise. th holds the
// deterministic part of the move of the particle x at t + 1 (the reversed
// shift: its lags moved up one place); the noise e ~ N(0, W) is added to
// element `at` (the oldest lag). Adds log N(e; 0, W) to q and writes the
// transition density of x given th, that of psi_t+1 = x_0 given psi_t =
// th_0, N(x_0; th_0, W), to trans (every system keeps psi_t as the centre
// of psi_t+1). With W <= EPS the move is deterministic: no draw, q and
// trans unchanged.
inline void move_univariate(double *th, const double *x, arma::uword at, const ScalarNoise &w, double &q,
                            double &trans) {
    const double e = (w.W > EPS) ? R::norm_rand() * w.sW : 0.0;
    th[at] += e;
    if (w.W > EPS) {
        q += log_density_short_lv(e, w.W, w.lnW);
        trans = log_density_short_lv(x[0] - th[0], w.W, w.lnW);
    }
}

// The random part of a backward move with a full-rank state error: th is
// drawn from the proposal N(mean, P^-1), factor = inv(R) with P = R'R (nP
// standard normal values drawn into z), and log N(th; mean, P^-1) is added
// to q. trans receives the transition density of x given th, N(x; g(th),
// U'U), U the upper Cholesky factor of the state variance. g and z are nP
// values of work space.
inline void move_full_rank(const Model &model, unsigned int t, double *th, const double *x, const double *mean,
                           const arma::mat &factor, const arma::mat &U, double *z, double *g, double &q,
                           double &trans, const arma::vec &y) {
    const arma::uword nP = factor.n_rows;
    for (arma::uword r = 0; r < nP; r++) z[r] = R::norm_rand();
    q += gauss_factor_draw(th, mean, factor, z);
    SysEq::func_gt(g, th, nP, model.sys_code, model.gain_code, model.dlag, y[t], model.season.period,
                   model.season.in_state);
    trans = log_gauss_chol(x, g, U, z);
}

} // namespace backward_detail
} // namespace SMC

#endif
