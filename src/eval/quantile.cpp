/*
 * Interpolates quantiles from sorted data: the two wrappers refuse NaN, sort a copy and pass it to
 * quantile_sorted, which relies on ascending order and does not check it.
 */
#include "eval/quantile.h"

#include <algorithm>
#include <vector>

namespace stats {

double quantile_sorted(const double *s, arma::uword N, double p) {
    if (N == 0) throw std::invalid_argument("quantile(): object has no elements");
    // 1-based position h = N p + 1/2; interpolate between order statistics
    // floor(h) and floor(h) + 1, clamped to the sample's range.
    const double h = static_cast<double>(N) * p + 0.5;
    // The negated test also sends a NaN p to the minimum, and it keeps j at 1 or more so that s[j
    // - 1] exists.
    if (!(h > 1.0)) return s[0];
    if (h >= static_cast<double>(N)) return s[N - 1];
    const arma::uword j = static_cast<arma::uword>(std::floor(h)); // 1 <= j <= N - 1
    const double g = h - static_cast<double>(j);
    // With N = 4 and p = 0.5, h = 2.5, j = 2 and g = 0.5, which gives the midpoint of the second
    // and third values.
    return s[j - 1] + g * (s[j] - s[j - 1]);
}

arma::vec quantile(const arma::vec &x, const arma::vec &probs) {
    if (x.has_nan()) throw std::invalid_argument("quantile(): detected NaN");
    const arma::vec s = arma::sort(x);
    arma::vec out(probs.n_elem);
    for (arma::uword k = 0; k < probs.n_elem; k++) out[k] = quantile_sorted(s.memptr(), s.n_elem, probs[k]);
    return out;
}

arma::mat row_quantiles(const arma::mat &X, const arma::vec &probs) {
    if (X.has_nan()) throw std::invalid_argument("quantile(): detected NaN");
    arma::mat out(X.n_rows, probs.n_elem);
    std::vector<double> buf(X.n_cols);
    for (arma::uword i = 0; i < X.n_rows; i++) {
        for (arma::uword j = 0; j < X.n_cols; j++) buf[j] = X(i, j);
        std::sort(buf.begin(), buf.end());
        for (arma::uword k = 0; k < probs.n_elem; k++)
            out(i, k) = quantile_sorted(buf.data(), X.n_cols, probs[k]);
    }
    return out;
}

} // namespace stats
