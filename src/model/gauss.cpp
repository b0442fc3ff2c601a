#include "model/gauss.h"

#include <stdexcept>

namespace MVNorm {

namespace {
const char *NOT_SPD = "log_det_sympd(): given matrix is not symmetric positive definite";
}

double dmvnorm(const arma::vec &x, const arma::vec &mu, const arma::mat &Sigma, bool log) {
    const arma::mat S = arma::symmatu(Sigma);
    const arma::vec d = x - mu;
    if (d.n_elem != S.n_rows) // the library's message for the product d' S^-1
        throw std::logic_error("matrix multiplication: incompatible matrix dimensions: 1x" +
                               std::to_string(d.n_elem) + " and " + std::to_string(S.n_rows) +
                               "x" + std::to_string(S.n_cols));
    const arma::uword k = d.n_elem;
    double ld = 0.0, q = 0.0;
    if (S.is_diagmat()) {
        // Same rule as the library's log-determinant of a diagonal matrix:
        // every diagonal element must be positive.
        for (arma::uword i = 0; i < k; i++) {
            const double s = S(i, i);
            if (s <= 0.0) throw std::runtime_error(NOT_SPD);
            ld += std::log(s);
            q += d[i] * d[i] / s;
        }
    } else {
        // One Cholesky factorisation S = L L' gives both the log-determinant
        // and the quadratic form ||L^-1 d||^2 (forward substitution).
        arma::mat L;
        if (!arma::chol(L, S, "lower")) throw std::runtime_error(NOT_SPD);
        arma::vec z(k);
        for (arma::uword i = 0; i < k; i++) {
            double acc = d[i];
            for (arma::uword j = 0; j < i; j++) acc -= L(i, j) * z[j];
            z[i] = acc / L(i, i);
            ld += std::log(L(i, i));
            q += z[i] * z[i];
        }
        ld *= 2.0;
    }
    const double l = -0.5 * (ld + static_cast<double>(k) * LOG2PI + q);
    return log ? l : std::exp(l);
}

double dmvnorm0(const arma::vec &x, const arma::vec &v, const arma::mat &L, bool log) {
    const arma::vec r = x - L.t() * v;
    const double k = static_cast<double>(x.n_elem);
    const double l = -0.5 * (k * LOG2PI + 2.0 * arma::accu(arma::log(L.diag())) + arma::dot(r, r));
    return log ? l : std::exp(l);
}

double dmvnorm2(const arma::vec &x, const arma::vec &mu, const arma::mat &Omega, bool log) {
    const double ld = arma::log_det_sympd(Omega);
    const arma::vec d = x - mu;
    const double k = static_cast<double>(x.n_elem);
    const double l = 0.5 * (ld - k * LOG2PI_SHORT - arma::dot(d, Omega * d));
    return log ? l : exp_capped(l);
}

} // namespace MVNorm
