/*
 * Reduces particle matrices to what is kept per time point: psi (row 0 of a slice), its quantiles,
 * the instantaneous reproduction number and column means. PsiRecord::take receives one finished
 * slice, copies psi, computes the quantiles and, once record_rt has been called, passes the slice
 * or its cached gains on to RtRecord. Both records hold particles by time, so a step fills one
 * contiguous column, and they are transposed when read out. The functions on a whole cube serve
 * stores kept in full; rt_rows does so by running a temporary RtRecord over the slices.
 */
#include "smc/summary.h"

#include "model/transfer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>


namespace SMC {

double select_quantile(double *buf, arma::uword n, double p) {
    if (n == 0) throw std::invalid_argument("quantile(): object has no elements");
    // 1-based position h = n p + 1/2 between order statistics floor(h) and
    // floor(h) + 1, clamped to the sample's range (as stats::quantile_sorted).
    const double h = static_cast<double>(n) * p + 0.5;
    // With n = 10, p = 0.025 gives h = 0.75 and so the minimum, while p = 0.975 gives h = 10.25
    // and so the maximum. The negated test also sends a NaN p here, before h is converted to an
    // index.
    if (!(h > 1.0)) return *std::min_element(buf, buf + n);
    if (h >= static_cast<double>(n)) return *std::max_element(buf, buf + n);
    const arma::uword j = static_cast<arma::uword>(std::floor(h)); // 1 <= j <= n - 1
    const double g = h - static_cast<double>(j);
    // Afterwards buf[j - 1] is the j-th smallest value and nothing behind it is smaller, so the
    // minimum of the tail is the next order statistic. With n = 4 and p = 0.5, h = 2.5, j = 2 and
    // g = 0.5: the result is midway between the second and third values.
    std::nth_element(buf, buf + (j - 1), buf + n);
    const double lo = buf[j - 1];
    const double hi = *std::min_element(buf + j, buf + n);
    return lo + g * (hi - lo);
}

void psi_row_quantiles(const arma::mat &X, const arma::vec &probs, arma::mat &out, arma::uword t,
                       std::vector<double> &buf, const arma::uword *cols) {
    const arma::uword nc = X.n_cols;
    if (buf.size() < nc) buf.resize(nc);
    for (arma::uword j = 0; j < nc; j++) {
        const double v = X(0, cols ? cols[j] : j);
        // NaN has no place in the ordering that the selection relies on, so it is refused before
        // any quantile is taken.
        if (std::isnan(v)) throw std::invalid_argument("quantile(): detected NaN");
        buf[j] = v;
    }
    // Each call reorders buf but keeps the same values, so one copy of the row serves every
    // probability. Only the first nc entries count, as buf may be longer.
    for (arma::uword k = 0; k < probs.n_elem; k++) out(t, k) = select_quantile(buf.data(), nc, probs[k]);
}

arma::mat psi_quantiles(const arma::cube &C, const arma::vec &probs) {
    const arma::uword ns = C.n_slices, nc = C.n_cols;
    arma::mat out(ns, probs.n_elem);
    // A cube without slices gives an empty result; one with slices but no particles is an error.
    if (ns == 0) return out;
    if (C.n_rows == 0 || nc == 0) throw std::invalid_argument("quantile(): object has no elements");
    std::vector<double> buf(nc);
    for (arma::uword t = 0; t < ns; t++) psi_row_quantiles(C.slice(t), probs, out, t, buf);
    return out;
}

arma::mat psi_rows(const arma::cube &C, arma::uword n) {
    if (n > C.n_slices) throw std::logic_error("psi_rows: more rows than slices.");
    arma::mat out(n, C.n_cols);
    const arma::uword r = C.n_rows;
    for (arma::uword t = 0; t < n; t++) {
        const double *x = C.slice_memptr(t);
        // Columns are contiguous with r values each, so element 0 of column j lies at offset j *
        // r.
        for (arma::uword j = 0; j < C.n_cols; j++) out(t, j) = x[j * r];
    }
    return out;
}

arma::vec column_means(const arma::mat &Z) {
    arma::vec out(Z.n_cols, arma::fill::zeros);
    // Without particles the means are reported as zero.
    if (Z.n_rows == 0) return out;
    for (arma::uword t = 0; t < Z.n_cols; t++) out[t] = arma::mean(Z.col(t));
    return out;
}

RtRecord::RtRecord(arma::uword n, arma::uword N, const Model &model_, const arma::vec &y_)
    : rt_t(N, n), model(&model_), y(&y_), w(std::max<arma::uword>(model_.nP, 1)) {}

// With a column map X may have more or fewer columns than there are particles, so its width is
// checked only without one. The entries of cols are not checked and must be valid columns of X.
void RtRecord::take(arma::uword t, const arma::mat &X, const arma::uword *cols) {
    if (t >= rt_t.n_cols || (cols == nullptr && X.n_cols != rt_t.n_rows) || X.n_rows != model->nP)
        throw std::logic_error("RtRecord: the slice does not fit the record.");
    const arma::uword L = TransFunc::inst_rt_weights(w.data(), *model, t, *y);
    double *m = nullptr;
    if (cols != nullptr) {
        // Reset on every call, because the values belong to the columns of this slice only.
        memo.assign(X.n_cols, std::numeric_limits<double>::quiet_NaN());
        m = memo.data();
    }
    TransFunc::inst_rt(rt_t.colptr(t), 1, X.memptr(), X.n_rows, rt_t.n_rows, cols, w.data(), L, model->gain_code,
                       m);
}

void RtRecord::take_gains(arma::uword t, const arma::mat &G, const arma::uword *cols) {
    const arma::uword N = rt_t.n_rows;
    if (t >= rt_t.n_cols || (cols == nullptr && G.n_cols != N) || G.n_rows == 0)
        throw std::logic_error("RtRecord: the gains do not fit the record.");
    const arma::uword L = TransFunc::inst_rt_weights(w.data(), *model, t, *y);
    // The sum below reads g[0] to g[L - 1], so G needs a row for each weighted lag.
    if (L > G.n_rows) throw std::logic_error("RtRecord: fewer cached gains than lags.");
    double *out = rt_t.colptr(t);
    const double *wl = w.data();
    for (arma::uword j = 0; j < N; j++) {
        const double *g = G.colptr(cols ? cols[j] : j);
        // No weights at this time point: R_t is the gain of the newest lag alone. Otherwise
        // weights 0.5 and 0.3 with gains 2 and 1 give 1.3.
        if (L == 0) {
            out[j] = g[0];
            continue;
        }
        double r = 0.0;
        for (arma::uword l = 0; l < L; l++) r += wl[l] * g[l];
        out[j] = r;
    }
}

arma::mat rt_rows(const arma::cube &C, arma::uword n, const Model &model, const arma::vec &y) {
    if (n > C.n_slices) throw std::logic_error("rt_rows: more rows than slices.");
    RtRecord record(n, C.n_cols, model, y);
    for (arma::uword t = 0; t < n; t++) record.take(t, C.slice(t));
    return record.rt();
}

PsiRecord::PsiRecord(arma::uword n, arma::uword N, const arma::vec &probs_)
    : psi_t(N, n), quantiles(n, probs_.n_elem), probs(probs_), buf(N) {}

// The dimensions come from psi_t, so call this before psi_t is moved out, and before the first
// take, since slices already taken are not revisited.
void PsiRecord::record_rt(const Model &model, const arma::vec &y) {
    rt_record.reset(new RtRecord(psi_t.n_cols, psi_t.n_rows, model, y));
}

void PsiRecord::take(arma::uword t, const arma::mat &X, const arma::uword *cols, const arma::mat *gains,
                     const arma::uword *gcols) {
    // Unlike RtRecord::take, X must have one column per particle even when cols is given.
    if (t >= psi_t.n_cols || X.n_cols != psi_t.n_rows)
        throw std::logic_error("PsiRecord: the slice does not fit the record.");
    const arma::uword r = X.n_rows, N = X.n_cols;
    const double *x = X.memptr();
    double *out = psi_t.colptr(t);
    for (arma::uword j = 0; j < N; j++) out[j] = x[(cols ? cols[j] : j) * r];
    psi_row_quantiles(X, probs, quantiles, t, buf, cols);
    if (rt_record) {
        // The gains have their own map, since their columns may be ordered differently from those
        // of X; cols then plays no part in R_t.
        if (gains != nullptr)
            rt_record->take_gains(t, *gains, gcols);
        else
            rt_record->take(t, X, cols);
    }
}

} // namespace SMC
