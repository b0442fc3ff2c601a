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
#include "smc/weights.h"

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

// Parameter providers of the backward step: whether the particles carry
// parameters of their own, and if so, which set particle d carries
// (origin) and how to write it into the model (bind). The engines whose
// particles share the model's parameters use SharedParams.
struct SharedParams {
    bool per_particle() const { return false; }
    arma::uword origin(arma::uword) const { return 0; }
    void bind(Model &, arma::uword) const {}
};

// Gains carried by the particles at t + 1 (backward_gains.h): H holds the
// nL gains of each particle, hbuf nL values of work space; with head, each
// look-ahead's partial transfer sum is written there when the kernel's
// prediction keeps the move's lags (Plan::shifts_lags).
struct CarriedGains {
    const arma::mat *H = nullptr;
    double *hbuf = nullptr;
    double *head = nullptr;
};

// First stage of backward step t for every particle at t + 1 (the columns
// of Xnext): the look-ahead log-weights q, the predicted states xhat and
// the proposal means (nP x N, preallocated), and with a full-rank state
// error (pfactor given, nP x nP x N) the proposal factors, fac_buf serving
// as work space. The kernel is prepared once under the shared prior, or
// for each particle under its own parameters and prior (`prior` a provider
// of backward_prior.h). Returns whether the partial transfer sums were
// written to gains->head.
template <class Params, class Prior>
bool first_stage_all(Plan &plan, const Params &par, const Prior &prior, Model &model, unsigned int t,
                     const arma::mat &Xnext, const arma::vec &y, arma::vec &q, arma::mat &xhat, arma::mat &pmean,
                     arma::cube *pfactor, arma::mat &fac_buf, const CarriedGains *gains = nullptr) {
    const arma::uword N = Xnext.n_cols;
    const bool own = par.per_particle();
    if (!own) plan.prepare(model, t, prior.mean(t, 0), prior.mean(t + 1, 0), prior.precision(t, 0), y);
    const bool use_head = gains && gains->head && !own && plan.shifts_lags(model.dlag.nL);
    for (arma::uword d = 0; d < N; d++) {
        if (own) {
            const arma::uword o = par.origin(d);
            par.bind(model, o);
            plan.prepare(model, t, prior.mean(t, o), prior.mean(t + 1, o), prior.precision(t, o), y);
        }
        if (gains) {
            q[d] = plan.first_stage_gains(model, t, Xnext.colptr(d), gains->H->colptr(d), xhat.colptr(d),
                                          pmean.colptr(d), gains->hbuf, y, use_head ? gains->head + d : nullptr);
            continue;
        }
        q[d] = plan.first_stage(model, t, Xnext.colptr(d), xhat.colptr(d), pmean.colptr(d),
                                pfactor ? &fac_buf : nullptr, nullptr, y);
        if (pfactor) pfactor->slice(d) = fac_buf;
    }
    return use_head;
}

// The backward information filter's loop over t = nT - 1 .. 1. At each step
// weigh(t) gives every particle at t + 1 its first-stage weight in lam (the
// look-ahead of y_t times the particle's carried weight); the particles are
// resampled by lam (systematic resampling, index in a), so that the second
// stage divides by the look-ahead alone; then move(t) reorders what the
// engine carries by a, moves each particle back to t and weighs the move.
// Nothing runs when nT < 2.
template <class Weigh, class Move>
void backward_pass(unsigned int nT, arma::vec &lam, arma::uvec &a, bool verbose, Weigh weigh, Move move) {
    if (nT < 2) return;
    for (unsigned int t = nT - 1; t >= 1; t--) {
        interrupts::poll();
        weigh(t);
        systematic_resample(lam.memptr(), lam.n_elem, a.memptr());
        move(t);
        if (verbose) Rprintf("\rBackward Filtering: %u/%u", nT + 1 - t, nT);
    }
}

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
