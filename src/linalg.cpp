#include "linalg.h"

#include <stdexcept>

arma::mat spd_inverse(const arma::mat &X) {
    arma::mat U;
    // chol() keeps the library's rules: a non-square matrix is refused with its
    // own message, an asymmetric one draws its warning and the upper triangle
    // is used.
    bool ok = arma::chol(U, X, "upper");
    arma::mat T;
    if (ok) ok = arma::inv(T, arma::trimatu(U));
    if (!ok) throw std::runtime_error("\nError: matrice is not invertible.");
    return T * T.t();
}
