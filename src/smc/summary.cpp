#include "smc/summary.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "eval/quantile.h"

namespace SMC {

arma::mat psi_quantiles(const arma::cube &C, const arma::vec &probs) {
    const arma::uword ns = C.n_slices, nc = C.n_cols;
    arma::mat out(ns, probs.n_elem);
    if (ns == 0) return out;
    if (C.n_rows == 0 || nc == 0) throw std::invalid_argument("quantile(): object has no elements");
    std::vector<double> buf(nc);
    for (arma::uword t = 0; t < ns; t++) {
        const double *s = C.slice_memptr(t);
        const arma::uword r = C.n_rows;
        for (arma::uword j = 0; j < nc; j++) {
            const double v = s[j * r];
            if (std::isnan(v)) throw std::invalid_argument("quantile(): detected NaN");
            buf[j] = v;
        }
        std::sort(buf.begin(), buf.end());
        for (arma::uword k = 0; k < probs.n_elem; k++) out(t, k) = stats::quantile_sorted(buf.data(), nc, probs[k]);
    }
    return out;
}

arma::vec column_means(const arma::mat &Z) {
    arma::vec out(Z.n_cols, arma::fill::zeros);
    if (Z.n_rows == 0) return out;
    for (arma::uword t = 0; t < Z.n_cols; t++) out[t] = arma::mean(Z.col(t));
    return out;
}

} // namespace SMC
