#ifndef VROX_LINALG_H
#define VROX_LINALG_H

// Small dense linear-algebra helpers shared by the smoothers.

#include <RcppArmadillo.h>

// Inverse of a symmetric positive-definite matrix through its Cholesky factor:
// X = U'U with U upper triangular, so X^-1 = U^-1 U^-T. Fails with a runtime
// error "\nError: matrice is not invertible." when the factorisation or the
// triangular inversion fails.
arma::mat spd_inverse(const arma::mat &X);

#endif
