#ifndef VROX_MODEL_GAIN_H
#define VROX_MODEL_GAIN_H

// Gain functions h(psi): they turn the latent state into the multiplier of past
// counts (the reproduction number). Scalar forms guard overflow with
// exp(min(x, 700)); vector and matrix forms return the largest double once the
// exponent reaches log(DBL_MAX).

#include "common.h"
#include "model/registry.h"

namespace GainFunc {

double psi2hpsi(double psi, AVAIL::Func code);
double psi2hpsi(double psi, const std::string &gain);

arma::vec psi2hpsi(const arma::vec &psi, AVAIL::Func code);
arma::vec psi2hpsi(const arma::vec &psi, const std::string &gain);
arma::mat psi2hpsi(const arma::mat &psi, AVAIL::Func code);
arma::mat psi2hpsi(const arma::mat &psi, const std::string &gain);

// Derivative h'(psi) elementwise. The ramp has no derivative at 0 and is
// refused altogether.
double psi2dhpsi(double psi, AVAIL::Func code);
arma::vec psi2dhpsi(const arma::vec &psi, AVAIL::Func code);
arma::vec psi2dhpsi(const arma::vec &psi, const std::string &gain);

// Elementwise vector-form gain of one value (the guard of the vector forms).
inline double hpsi_elem(double psi, AVAIL::Func code) {
    switch (code) {
    case AVAIL::exponential:
        return trunc_exp(psi);
    case AVAIL::softplus:
        return std::log1p(trunc_exp(psi));
    case AVAIL::ramp:
        return std::max(psi, EPS);
    default: // identity, and logistic, which has no form of its own
        return psi;
    }
}

} // namespace GainFunc

#endif
