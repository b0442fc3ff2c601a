/*
 * Turns arrays of log-weights into bounded linear weights, draws resampling indices from weights,
 * and applies such indices to stored states. Both normalisers first scan for the largest
 * log-weight, which is where a NaN or +Inf stops the run, so their exponentials are at most 1. The
 * reorder helpers gather into a buffer before writing back, because an index may refer to an entry
 * already overwritten. Nothing is kept between calls except the state of R's random generator.
 */
#include "smc/weights.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

namespace SMC {

namespace {
const double NEG_INF = -std::numeric_limits<double>::infinity();
}

double max_log_weight(const double *lw, arma::uword N, const char *who, const char *what, unsigned int t) {
    double mx = NEG_INF;
    for (arma::uword i = 0; i < N; i++) {
        // A NaN fails every comparison, so without this test the maximum below would pass over it
        // silently.
        if (std::isnan(lw[i]))
            throw std::runtime_error(std::string(who) + ": the " + what + " are NaN at time " + std::to_string(t) +
                                     ".");
        if (lw[i] == std::numeric_limits<double>::infinity())
            throw std::runtime_error(std::string(who) + ": the " + what + " are +Inf at time " +
                                     std::to_string(t) + ".");
        if (lw[i] > mx) mx = lw[i];
    }
    return mx;
}

double normalise_log_weights(const double *lw, double *w, arma::uword N, double logN, const char *who,
                             unsigned int t) {
    const double mx = max_log_weight(lw, N, who, "particle weights", t);
    if (mx == NEG_INF) {
        std::fill(w, w + N, 1.0);
        return NEG_INF;
    }
    double s = 0.0;
    for (arma::uword i = 0; i < N; i++) {
        // For lw = {-1000, -1001} the weights are 1 and 0.368, and the return value is log(1.368)
        // - 1000 - log 2, about -1000.38; exponentiating directly would underflow to zero.
        w[i] = std::exp(lw[i] - mx);
        s += w[i];
    }
    return std::log(s) + mx - logN;
}

bool center_first_stage(double *l, double *lam, arma::uword N, const char *who, const char *what, unsigned int t) {
    const double mx = max_log_weight(l, N, who, what, t);
    if (mx == NEG_INF) {
        std::fill(l, l + N, 0.0);
        std::fill(lam, lam + N, 1.0);
        return false;
    }
    for (arma::uword i = 0; i < N; i++) {
        l[i] -= mx;
        lam[i] = std::exp(l[i]);
    }
    return true;
}

double first_stage_normaliser(const double *w, const double *lam, double *lamw, arma::uword N, double *sum_w,
                              double *sum_lamw) {
    double sw = 0.0, sl = 0.0;
    for (arma::uword i = 0; i < N; i++) {
        lamw[i] = lam[i] * w[i];
        sw += w[i];
        sl += lamw[i];
    }
    if (sum_w != nullptr) *sum_w = sw;
    if (sum_lamw != nullptr) *sum_lamw = sl;
    // w needs a positive sum, as 0/0 gives NaN here.
    return std::log(sl / sw);
}

double effective_sample_size(const double *w, arma::uword N) {
    double s = 0.0, s2 = 0.0;
    for (arma::uword i = 0; i < N; i++) {
        s += w[i];
        s2 += w[i] * w[i];
    }
    return s * s / (s2 + EPS);
}

void systematic_resample(const double *w, arma::uword n, arma::uword *idx) {
    // The identity is written first so that the early returns leave usable indices.
    for (arma::uword k = 0; k < n; k++) idx[k] = k;
    if (n == 0) return;
    double s = 0.0;
    for (arma::uword k = 0; k < n; k++) s += w[k];
    // A non-finite total (a NaN or infinite weight) cannot be resampled
    // from; like a zero total it leaves the particles as they are.
    if (!(s > EPS) || !std::isfinite(s)) return;
    const double step = s / static_cast<double>(n);
    double u = R::runif(0.0, step);
    double c = w[0]; // running cumulative sum up to index i
    arma::uword i = 0;
    for (arma::uword k = 0; k < n; k++) {
        // With w = {1, 0, 3} and a first u of 0.5, the points 0.5, 1.83 and 3.17 select 0, 2, 2.
        // The bound on i keeps the last index when rounding pushes u past the final sum.
        while (i + 1 < n && u > c) {
            i++;
            c += w[i];
        }
        idx[k] = i;
        u += step;
    }
}

arma::uword draw_from_log(double *l, arma::uword n) {
    double mx = NEG_INF;
    for (arma::uword i = 0; i < n; i++)
        if (l[i] > mx) mx = l[i];
    double s = 0.0;
    if (std::isfinite(mx)) {
        for (arma::uword i = 0; i < n; i++) {
            l[i] = std::exp(l[i] - mx);
            s += l[i];
        }
    }
    // A finite maximum makes s at least 1, so this catches a non-finite maximum and, through the
    // negation, a NaN sum.
    if (!(s >= EPS)) {
        for (arma::uword i = 0; i < n; i++) l[i] = 1.0;
        s = static_cast<double>(n);
    }
    const double u = R::unif_rand() * s;
    double c = 0.0;
    for (arma::uword i = 0; i < n; i++) {
        c += l[i];
        if (c > u && l[i] > 0.0) return i;
    }
    // Rounding can leave c at or below u; the last index with positive weight is then taken.
    arma::uword k = n - 1;
    while (k > 0 && !(l[k] > 0.0)) k--;
    return k;
}

void reorder_cols(arma::mat &X, const arma::uword *idx, arma::mat &buf) {
    const arma::uword r = X.n_rows, c = X.n_cols;
    if (X.n_elem == 0) return;
    buf.set_size(r, c);
    for (arma::uword m = 0; m < c; m++) std::copy(X.colptr(idx[m]), X.colptr(idx[m]) + r, buf.colptr(m));
    // Copying back instead of swapping keeps X in its own memory, which a cube slice requires.
    std::copy(buf.memptr(), buf.memptr() + r * c, X.memptr());
}

void reorder_row(arma::mat &X, arma::uword row, const arma::uword *idx, double *buf) {
    const arma::uword c = X.n_cols;
    for (arma::uword m = 0; m < c; m++) buf[m] = X(row, idx[m]);
    for (arma::uword m = 0; m < c; m++) X(row, m) = buf[m];
}

void reorder_col(arma::mat &X, arma::uword col, const arma::uword *idx, double *buf) {
    const arma::uword r = X.n_rows;
    double *x = X.colptr(col);
    for (arma::uword m = 0; m < r; m++) buf[m] = x[idx[m]];
    std::copy(buf, buf + r, x);
}

} // namespace SMC
