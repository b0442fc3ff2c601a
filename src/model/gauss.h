#ifndef VROX_MODEL_GAUSS_H
#define VROX_MODEL_GAUSS_H

// Gaussian log densities, in one place.
//
// Every Gaussian density of the library is one of three forms:
//
//   scalar        log N(x; m, V) = -(d^2 / V + ln V + ln 2pi) / 2, d = x - m.
//                 The look-ahead weights of the particle filters use the
//                 constant ln 2pi to six decimals (LOG2PI_SHORT); the forms
//                 with R's own dnorm are left to R.
//   factor        log N(x; m, U'U) from the upper-triangular factor U of the
//                 covariance: forward substitution z = U'^-1 (x - m), then
//                 -(k ln 2pi + |z|^2) / 2 - sum ln U_rr.
//   covariance /  log N(x; m, Sigma) by one Cholesky factorisation of Sigma
//   precision     (MVNorm::dmvnorm), from a given lower factor
//                 (MVNorm::dmvnorm0), or from the precision Omega
//                 (MVNorm::dmvnorm2).
//
// SMC::log_gauss_chol forwards to the factor form, and the look-ahead of the
// particle filters' step kernel (smc/kernel.h) is the scalar form. tfs.cpp
// and pl_smoother.cpp still write it inline with other orderings of the
// terms, which round differently (moving them changes their draws in the
// last bits).

#include "common.h"

namespace Gauss {

// log N(x; m, V) with d = x - m, the constant to six decimals.
inline double log_density_short(double d, double V) { return -0.5 * (d * d / V + std::log(V) + LOG2PI_SHORT); }
// The same with ln V given (a variance shared by many densities).
inline double log_density_short(double d, double V, double logV) { return -0.5 * (d * d / V + logV + LOG2PI_SHORT); }

// log N(x; mean, U'U) for k = U.n_rows values, U upper triangular; buf holds
// k values of work space.
inline double log_density_factor(const double *x, const double *mean, const arma::mat &U, double *buf) {
    const arma::uword k = U.n_rows;
    double qq = 0.0, ld = 0.0;
    for (arma::uword r = 0; r < k; r++) {
        double s = x[r] - mean[r];
        for (arma::uword c = 0; c < r; c++) s -= U(c, r) * buf[c];
        buf[r] = s / U(r, r);
        qq += buf[r] * buf[r];
        ld += std::log(U(r, r));
    }
    return -0.5 * (static_cast<double>(k) * LOG2PI + qq) - ld;
}

} // namespace Gauss

namespace MVNorm {

// Log density (or density) of N(mu, Sigma) at x. Sigma is symmetrised from
// its upper triangle and factorised once by Cholesky.
double dmvnorm(const arma::vec &x, const arma::vec &mu, const arma::mat &Sigma, bool log);

// Gaussian log density from a given factor L (used unchanged, no
// factorisation): -0.5 (k ln 2pi + 2 sum ln diag(L) + ||x - L' v||^2).
double dmvnorm0(const arma::vec &x, const arma::vec &v, const arma::mat &L, bool log);

// Log density (or density, capped at exp(700)) of N(mu, Omega^-1) at x given
// the precision matrix Omega, used as it is.
double dmvnorm2(const arma::vec &x, const arma::vec &mu, const arma::mat &Omega, bool log);

} // namespace MVNorm

#endif
