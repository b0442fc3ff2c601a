#ifndef VROX_MCMC_BAND_H
#define VROX_MCMC_BAND_H

// Banded symmetric positive-definite systems, for the Gaussian draws of a
// psi path whose precision has the bandwidth of the lag window.
//
// Storage: a symmetric m x m matrix Q of bandwidth bw (Q(i, k) = 0 for
// |i - k| > bw) is held by its lower band, B(d, k) = Q(k + d, k) for
// d = 0 .. bw (B has at least bw + 1 rows and m columns; entries of the band
// that fall outside the matrix are never read). The Cholesky factor
// Q = L L' overwrites it in the same storage, B(d, k) = L(k + d, k). Every
// operation costs O(m bw^2) or O(m bw).

#include "common.h"

namespace band {

// Q = L L' in place; false (B then partly overwritten) when a pivot is not
// positive and finite.
bool cholesky(arma::mat &B, unsigned int m, unsigned int bw);

// v = L^-1 b.
void solve_lower(const arma::mat &L, unsigned int m, unsigned int bw, const double *b, double *v);

// x = L'^-1 v.
void solve_upper(const arma::mat &L, unsigned int m, unsigned int bw, const double *v, double *x);

// sum_k ((L' x)_k)^2 = x' Q x.
double quad_form(const arma::mat &L, unsigned int m, unsigned int bw, const double *x);

// sum_k ln L(k, k) = ln det(Q) / 2.
double half_log_det(const arma::mat &L, unsigned int m);

} // namespace band

#endif
