/*
 * Maps a latent state psi to its gain h(psi) and to the derivative h'(psi). The keyword overloads
 * look the code up in gain_list once and pass it on, so a whole vector or matrix costs a single
 * lookup. Vector and matrix gains go through hpsi_elem, while the scalar gain has its own switch
 * with a different overflow guard, so the two can disagree for very large psi.
 */
#include "model/gain.h"

namespace GainFunc {

double psi2hpsi(double psi, AVAIL::Func code) {
    switch (code) {
    case AVAIL::exponential:
        return exp_capped(psi);
    case AVAIL::softplus:
        // log(1 + e^psi); for psi near 700 this is psi to double precision.
        return std::log(1.0 + exp_capped(psi));
    case AVAIL::ramp:
        return std::max(psi, EPS);
    default:
        return psi;
    }
}

double psi2hpsi(double psi, const std::string &gain) {
    return psi2hpsi(psi, AVAIL::lookup(gain_list, gain));
}

arma::vec psi2hpsi(const arma::vec &psi, AVAIL::Func code) {
    arma::vec out(psi.n_elem);
    for (arma::uword i = 0; i < psi.n_elem; i++) out[i] = hpsi_elem(psi[i], code);
    return out;
}

arma::vec psi2hpsi(const arma::vec &psi, const std::string &gain) {
    return psi2hpsi(psi, AVAIL::lookup(gain_list, gain));
}

arma::mat psi2hpsi(const arma::mat &psi, AVAIL::Func code) {
    arma::mat out(psi.n_rows, psi.n_cols);
    for (arma::uword i = 0; i < psi.n_elem; i++) out[i] = hpsi_elem(psi[i], code);
    return out;
}

arma::mat psi2hpsi(const arma::mat &psi, const std::string &gain) {
    return psi2hpsi(psi, AVAIL::lookup(gain_list, gain));
}

double psi2dhpsi(double psi, AVAIL::Func code) {
    switch (code) {
    case AVAIL::exponential:
        return trunc_exp(psi);
    case AVAIL::softplus:
        // Derivative of log(1 + e^psi), which is 0.5 at psi = 0. For very negative psi trunc_exp
        // keeps the denominator finite and the result goes to about 0.
        return 1.0 / (1.0 + trunc_exp(-psi));
    case AVAIL::ramp:
        throw std::invalid_argument("Ramp function is non-differentiable.");
    default:
        return 1.0;
    }
}

arma::vec psi2dhpsi(const arma::vec &psi, AVAIL::Func code) {
    // Tested before the loop so that an empty vector is refused too; the scalar form would not be
    // reached for it.
    if (code == AVAIL::ramp) throw std::invalid_argument("Ramp function is non-differentiable.");
    arma::vec out(psi.n_elem);
    for (arma::uword i = 0; i < psi.n_elem; i++) out[i] = psi2dhpsi(psi[i], code);
    return out;
}

arma::vec psi2dhpsi(const arma::vec &psi, const std::string &gain) {
    return psi2dhpsi(psi, AVAIL::lookup(gain_list, gain));
}

} // namespace GainFunc
