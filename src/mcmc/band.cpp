/*
 * Factorises a symmetric positive-definite band matrix in place, then solves with the factor or
 * evaluates from it. The cholesky call must come first and return true, since the other functions
 * read its factor, not the original matrix. Running solve_lower and then solve_upper solves Q x =
 * b. No state is kept between calls: the caller owns all storage.
 */
#include "mcmc/band.h"

#include <cmath>
#include <string>

namespace band {

namespace {

// The raw loops below read B(d, k) for d <= bw, k < m only.
void check(const arma::mat &B, unsigned int m, unsigned int bw) {
    if (m > 0 && (B.n_rows < static_cast<arma::uword>(bw) + 1 || B.n_cols < m))
        throw std::invalid_argument("band: the storage is " + std::to_string(B.n_rows) + " x " +
                                    std::to_string(B.n_cols) + " for bandwidth " + std::to_string(bw) + " and order " +
                                    std::to_string(m) + ".");
}

} // namespace

bool cholesky(arma::mat &B, unsigned int m, unsigned int bw) {
    check(B, m, bw);
    // Right-looking: column k is finished, then subtracted from the columns
    // it reaches (each update runs down one stored column, contiguous in
    // memory).
    const arma::uword ld = B.n_rows;
    double *base = B.memptr();
    for (unsigned int k = 0; k < m; k++) {
        double *ck = base + k * ld;
        const double d = ck[0];
        // Written as a negation so that a NaN pivot fails too; columns before k already hold the
        // factor by then.
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        const double Lkk = std::sqrt(d);
        ck[0] = Lkk;
        // The band shortens near the last column: m = 5, bw = 2, k = 3 gives iend = 1.
        const unsigned int iend = std::min(bw, m - 1 - k);
        for (unsigned int i = 1; i <= iend; i++) ck[i] /= Lkk;
        for (unsigned int i = 1; i <= iend; i++) {
            double *ci = base + (k + i) * ld;
            const double v = ck[i];
            // ci[l - i] is entry (k + l, k + i), so only the lower triangle is updated.
            for (unsigned int l = i; l <= iend; l++) ci[l - i] -= ck[l] * v;
        }
    }
    return true;
}

void solve_lower(const arma::mat &L, unsigned int m, unsigned int bw, const double *b, double *v) {
    check(L, m, bw);
    const arma::uword ld = L.n_rows;
    const double *p = L.memptr();
    for (unsigned int k = 0; k < m; k++) {
        double acc = b[k];
        // Tested first because k - bw would wrap in unsigned arithmetic.
        const unsigned int m0 = (k > bw) ? k - bw : 0;
        for (unsigned int j = m0; j < k; j++) acc -= p[j * ld + (k - j)] * v[j];
        // b[k] is read before v[k] is written, so b and v may be the same array.
        v[k] = acc / p[k * ld];
    }
}

void solve_upper(const arma::mat &L, unsigned int m, unsigned int bw, const double *v, double *x) {
    check(L, m, bw);
    const arma::uword ld = L.n_rows;
    const double *p = L.memptr();
    // Runs backwards because x[k] needs the later x[i].
    for (unsigned int k = m; k-- > 0;) {
        const double *ck = p + k * ld;
        double acc = v[k];
        const unsigned int iend = std::min(m - 1, k + bw);
        for (unsigned int i = k + 1; i <= iend; i++) acc -= ck[i - k] * x[i];
        x[k] = acc / ck[0];
    }
}

double quad_form(const arma::mat &L, unsigned int m, unsigned int bw, const double *x) {
    check(L, m, bw);
    const arma::uword ld = L.n_rows;
    const double *p = L.memptr();
    double s = 0.0;
    for (unsigned int k = 0; k < m; k++) {
        const double *ck = p + k * ld;
        const unsigned int iend = std::min(m - 1, k + bw);
        double r = 0.0;
        // Column k of L is row k of L', so r is (L' x)_k.
        for (unsigned int i = k; i <= iend; i++) r += ck[i - k] * x[i];
        s += r * r;
    }
    return s;
}

double half_log_det(const arma::mat &L, unsigned int m) {
    // Bandwidth 0 suffices, as only the diagonal is read.
    check(L, m, 0);
    const arma::uword ld = L.n_rows;
    const double *p = L.memptr();
    double s = 0.0;
    for (unsigned int k = 0; k < m; k++) s += std::log(p[k * ld]);
    return s;
}

} // namespace band
