/*
 * Judges sampled chains by comparing variance between and within half-chains, and by how quickly
 * autocorrelation dies out. The two functions are independent and keep no state; each drops
 * non-finite draws before computing.
 */
#include "eval/diagnostics.h"

#include <limits>

namespace diagnostics {

double split_rhat(const arma::mat &draws) {
    const arma::uword N = draws.n_rows, C = draws.n_cols;
    if (C == 0) Rcpp::stop("split_rhat: at least one chain (column) is required.");
    if (N < 4) Rcpp::stop("split_rhat: chain length < 4 leaves nothing to split.");

    // For odd N the middle row is left out: N = 7 gives h = 3, rows 0-2 and 4-6.
    const arma::uword h = N / 2, M = 2 * C;
    arma::mat Z(h, M);
    for (arma::uword c = 0; c < C; c++) {
        Z.col(2 * c) = draws.col(c).rows(0, h - 1);
        Z.col(2 * c + 1) = draws.col(c).rows(N - h, N - 1);
    }

    // Keep only rows finite in every split chain.
    std::vector<arma::uword> keep;
    keep.reserve(h);
    // Whole rows are dropped, so all half-chains keep the same length n.
    for (arma::uword i = 0; i < h; i++)
        if (Z.row(i).is_finite()) keep.push_back(i);
    const arma::uword n = keep.size();
    if (n <= 1) Rcpp::stop("split_rhat: fewer than 2 finite rows after filtering.");
    const arma::mat Zf = Z.rows(arma::uvec(keep));

    const arma::rowvec m = arma::mean(Zf, 0);
    arma::rowvec s2(M);
    for (arma::uword j = 0; j < M; j++) s2[j] = arma::accu(arma::square(Zf.col(j) - m[j])) / (n - 1.0);
    const double W = arma::mean(s2);
    const double g = arma::mean(m);
    const double B = n * arma::accu(arma::square(m - g)) / (M - 1.0);

    // Constant half-chains would divide by zero: equal means give 1, differing means infinity.
    if (W <= 0.0) return (B <= 0.0) ? 1.0 : std::numeric_limits<double>::infinity();
    // With n = 100, W = 1 and B = 5 this is 0.99 + 0.05 = 1.04, a result of about 1.02.
    const double varplus = ((n - 1.0) / n) * W + B / n;
    return std::sqrt(varplus / W);
}

double effective_sample_size(const arma::vec &x) {
    const arma::vec xf = x.elem(arma::find_finite(x));
    const arma::uword n = xf.n_elem;
    if (n < 2) return static_cast<double>(n);

    const double mean = arma::mean(xf);
    arma::vec c = xf - mean;
    // A chain that is constant up to rounding has no variability to measure:
    // the residue left by centring must not be read as perfect correlation.
    const double scale = arma::max(arma::abs(xf));
    if (arma::max(arma::abs(c)) <= 64.0 * std::numeric_limits<double>::epsilon() * scale)
        return static_cast<double>(n);

    // Zero padding to at least 2n stops the circular FFT product from wrapping late lags onto
    // early ones; n = 100 gives L = 256.
    arma::uword L = 1;
    while (L < 2 * n) L *= 2;
    arma::vec a(L, arma::fill::zeros);
    a.head(n) = c;
    arma::cx_vec f = arma::fft(a);
    for (arma::uword i = 0; i < L; i++) f[i] = std::norm(f[i]);
    const arma::vec acov_raw = arma::real(arma::ifft(f));

    arma::vec gamma(n);
    // Lag k has n - k products, hence the divisor.
    for (arma::uword k = 0; k < n; k++) gamma[k] = acov_raw[k] / static_cast<double>(n - k);

    const double g0 = gamma[0];
    if (!std::isfinite(g0) || g0 <= 0.0 || n == 2) return static_cast<double>(n);

    double S = 0.0;
    // Pairs are lags (1, 2), (3, 4) and so on; for even n the last lag stays unpaired and unused.
    for (arma::uword l = 2; l < n; l += 2) {
        const double P = (gamma[l - 1] + gamma[l]) / g0;
        if (!std::isfinite(P) || P < 0.0) break;
        S += P;
    }
    // With n = 1000 and S = 2 this gives 1000 / 5 = 200.
    double ess = static_cast<double>(n) / (1.0 + 2.0 * S);
    ess = std::max(1.0, std::min(ess, static_cast<double>(n)));
    return ess;
}

} // namespace diagnostics
