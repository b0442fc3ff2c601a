#ifndef VROX_SMC_BACKWARD_GAINS_H
#define VROX_SMC_BACKWARD_GAINS_H

// Cached gains for the backward passes of the smoothers.
//
// With the sliding transfer the transfer value of a state x = (psi_t, ...,
// psi_t-nL+1) is
//
//   f_t(x) = sum_l phi_l y_t-l h(psi_t-l+1)   (+ the seasonal term),
//
// and a move of the "shift" system (forwards or backwards) keeps all lags
// but one: the new state's gains are the old state's gains moved one place,
// plus one new gain. Evaluating h (a log1p and an exp for the softplus) for
// every lag of every particle was most of the cost of the backward filter
// and of the smoothing pass; carrying the gains along costs one h per move.
//
// The gains are exactly what the transfer function would compute (the same
// function of the same double) and transfer_from_gains adds them up in the
// transfer function's order, so a pass with cached gains gives bit for bit
// the numbers of a pass without.
//
// ForwardGains recovers the gains of the stored forward particles slice by
// slice. Column j of slice s holds the lags of its parent in slice s - 1
// moved one place (the forward filter puts every parent in the column of
// its child and then reorders the slice by a non-decreasing resampling
// index), so the parents are found by one merge over the two slices,
// comparing the lags bit for bit. Where no parent is found (another filter
// layout) the gains are evaluated directly: the cache never changes a value,
// only what it costs.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "common.h"
#include "model/gain.h"
#include "model/model.h"
#include "model/transfer.h"

namespace SMC {

// Whether the model's transfer value can be formed from cached gains.
inline bool gains_usable(const Model &model, arma::uword len) {
    return model.trans_code == TransFunc::sliding && model.dlag.nL >= 1 && len >= model.dlag.nL &&
           model.dlag.Fphi.n_elem >= model.dlag.nL;
}

// The seasonal term of the transfer function added to f; false (f
// untouched) where the transfer function would fail, which the callers then
// leave to it.
inline bool add_seasonal_term(const Model &model, int t, const double *theta, arma::uword len, double &f) {
    const Season &season = model.season;
    const arma::uword tt = static_cast<arma::uword>(t);
    const unsigned int p = season.period;
    if (p == 0) return true;
    if (season.in_state) {
        if (len < p) return false;
        f += theta[len - p];
    } else if (season.X.n_elem > 0 && season.val.n_elem > 0) {
        if (tt >= season.X.n_cols || season.X.n_rows != season.val.n_elem) return false;
        const double *xc = season.X.colptr(tt);
        double s = 0.0;
        for (arma::uword i = 0; i < season.val.n_elem; i++) s += xc[i] * season.val[i];
        f += s;
    }
    return true;
}

// The sliding transfer value at time t of the state theta (len values)
// whose first nL gains are h: TransFunc::func_ft term by term. With `head`,
// the sum of the terms l = 1 .. nL - 1 (before the oldest lag's term is
// added, in that order) is written there for transfer_from_head (NaN when
// the value was left to the transfer function).
inline double transfer_from_gains(const Model &model, int t, const double *theta, const double *h, arma::uword len,
                                  const arma::vec &y, double *head = nullptr) {
    const LagDist &dlag = model.dlag;
    const arma::uword tt = static_cast<arma::uword>(t);
    const unsigned int nL = dlag.nL;
    const arma::uword c = std::min<arma::uword>(tt, nL);
    if (head) *head = std::numeric_limits<double>::quiet_NaN();
    if (c > 0 && y.n_elem < tt)
        return TransFunc::func_ft(model.trans_code, model.gain_code, dlag, model.season, t, theta, len, y);
    const double *phi = dlag.Fphi.memptr();
    const TransferAdjust &adj = dlag.adj;
    double f = 0.0, before_last = 0.0;
    if (!adj.active) {
        for (arma::uword l = 1; l <= nL; l++) {
            const double Y = (l <= c) ? y[tt - l] : 0.0;
            before_last = f;
            f += phi[l - 1] * Y * h[l - 1];
        }
    } else {
        for (arma::uword l = 1; l <= nL; l++) {
            const double Y = (l <= c) ? adj.count(y, tt - l) : 0.0;
            before_last = f;
            f += phi[l - 1] * Y * h[l - 1];
        }
        f *= adj.s(tt);
    }
    if (!add_seasonal_term(model, t, theta, len, f))
        return TransFunc::func_ft(model.trans_code, model.gain_code, dlag, model.season, t, theta, len, y);
    if (head) *head = before_last;
    return f;
}

// The transfer value of a state whose terms l = 1 .. nL - 1 sum to head (as
// written by transfer_from_gains for a state with the same first nL - 1
// gains) and whose oldest lag has the gain h_last: the value
// transfer_from_gains gives for the whole state. A head that is not a
// number is left to the transfer function.
inline double transfer_from_head(const Model &model, int t, const double *theta, double head, double h_last,
                                 arma::uword len, const arma::vec &y) {
    const LagDist &dlag = model.dlag;
    const arma::uword tt = static_cast<arma::uword>(t);
    const unsigned int nL = dlag.nL;
    const arma::uword c = std::min<arma::uword>(tt, nL);
    if (std::isnan(head) || (c > 0 && y.n_elem < tt))
        return TransFunc::func_ft(model.trans_code, model.gain_code, dlag, model.season, t, theta, len, y);
    const TransferAdjust &adj = dlag.adj;
    double f = head;
    if (!adj.active) {
        const double Y = (nL <= c) ? y[tt - nL] : 0.0;
        f += dlag.Fphi[nL - 1] * Y * h_last;
    } else {
        const double Y = (nL <= c) ? adj.count(y, tt - nL) : 0.0;
        f += dlag.Fphi[nL - 1] * Y * h_last;
        f *= adj.s(tt);
    }
    if (!add_seasonal_term(model, t, theta, len, f))
        return TransFunc::func_ft(model.trans_code, model.gain_code, dlag, model.season, t, theta, len, y);
    return f;
}

// Gains h of the first k values of x.
inline void gains_of(const double *x, arma::uword k, AVAIL::Func gain, double *h) {
    for (arma::uword i = 0; i < k; i++) h[i] = GainFunc::hpsi_elem(x[i], gain);
}

// Gains of the stored forward particles, one slice after the other.
class ForwardGains {
  public:
    arma::mat H; // nL x N gains of the current slice

    ForwardGains(AVAIL::Func gain, arma::uword nL) : gain(gain), nL(nL) {}

    // Gains of slice X (nP x N), with the previous call's slice as parents
    // (`chain` false: no parents, every gain evaluated).
    void next(const arma::mat &X, bool chain) {
        const arma::uword N = X.n_cols;
        if (!chain || H.n_cols != N || prev == nullptr || prev->n_cols != N) {
            H.set_size(nL, N);
            for (arma::uword j = 0; j < N; j++) gains_of(X.colptr(j), nL, gain, H.colptr(j));
            prev = &X;
            return;
        }
        std::swap(H, Hprev); // Hprev: the gains of the parents' slice
        H.set_size(nL, N);
        const arma::uword lag_bytes = (nL - 1) * sizeof(double);
        arma::uword p = 0, budget = 8 * N + 8; // comparisons before the merge gives up
        const arma::uword col_bytes = X.n_rows * sizeof(double);
        for (arma::uword j = 0; j < N; j++) {
            const double *x = X.colptr(j);
            double *h = H.colptr(j);
            // Resampling leaves copies of a particle side by side: a column
            // equal to the one before has its gains.
            if (j > 0 && std::memcmp(x, X.colptr(j - 1), col_bytes) == 0) {
                std::copy(H.colptr(j - 1), H.colptr(j - 1) + nL, h);
                continue;
            }
            h[0] = GainFunc::hpsi_elem(x[0], gain);
            if (nL == 1) continue;
            arma::uword q = p;
            bool found = false;
            while (q < N && budget > 0) {
                budget--;
                if (std::memcmp(x + 1, prev->colptr(q), lag_bytes) == 0) {
                    found = true;
                    break;
                }
                q++;
            }
            if (found) {
                std::copy(Hprev.colptr(q), Hprev.colptr(q) + nL - 1, h + 1);
                p = q;
            } else {
                gains_of(x + 1, nL - 1, gain, h + 1);
            }
        }
        prev = &X;
    }

  private:
    AVAIL::Func gain;
    arma::uword nL;
    arma::mat Hprev;
    const arma::mat *prev = nullptr;
};

} // namespace SMC

#endif
