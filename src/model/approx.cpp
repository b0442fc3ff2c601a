#include "model/approx.h"
#include "model/gain.h"

#include <cmath>
#include <stdexcept>

namespace {

// The library's message for an out-of-range subvector, raised by the row of
// the increment matrix for a time outside 1..nT (or inputs too short for it).
const char *SUBVEC_OOB = "Col::subvec(): indices out of bounds or incorrectly used";

} // namespace

ApproxDisturbance::ApproxDisturbance(unsigned int nT_, const std::string &fgain_)
    : nT(nT_), fgain(fgain_), gain_code(AVAIL::lookup(GainFunc::gain_list, fgain_)),
      Fn(nT_, nT_, arma::fill::zeros), f0(nT_, arma::fill::zeros),
      Fphi(nT_ + 1, arma::fill::zeros), wt(nT_ + 1, arma::fill::zeros),
      psi(nT_ + 1, arma::fill::zeros), hpsi(nT_ + 1, arma::fill::zeros),
      dhpsi(nT_ + 1, arma::fill::zeros) {}

double ApproxDisturbance::func_Vt_approx(double mu, const ObsDist &dobs, const std::string &flink) {
    return func_Vt_approx(mu, AVAIL::lookup(ObsDist::obs_list, dobs.name),
                          AVAIL::lookup(LinkFunc::link_list, tolower_str(flink)), dobs.par2);
}

arma::vec ApproxDisturbance::func_Vt_approx(const arma::vec &mu, AVAIL::Dist obs_code,
                                            LinkFunc::Func link_code, double rho) {
    arma::vec V(mu.n_elem);
    for (arma::uword i = 0; i < mu.n_elem; i++) V[i] = Vt_raw(mu[i], obs_code, link_code, rho) + 1e-8;
    return V;
}

arma::vec ApproxDisturbance::func_Vt_approx(const arma::vec &mu, const ObsDist &dobs,
                                            const std::string &flink) {
    return func_Vt_approx(mu, AVAIL::lookup(ObsDist::obs_list, dobs.name),
                          AVAIL::lookup(LinkFunc::link_list, tolower_str(flink)), dobs.par2);
}

arma::vec ApproxDisturbance::get_increment_matrix_byrow(unsigned int t, const arma::vec &y) const {
    // f_t = sum_{k=0}^{t-1} phi_{k+1} y_{t-1-k} h(psi_{t-k}), so
    // df_t / dpsi_{t-k} = phi_{k+1} y_{t-1-k} h'(psi_{t-k}).
    if (t < 1 || t >= Fphi.n_elem || t > y.n_elem || t >= dhpsi.n_elem)
        throw std::out_of_range(SUBVEC_OOB);
    arma::vec r(t);
    for (unsigned int k = 0; k < t; k++) r[k] = Fphi[k + 1] * y[t - 1 - k] * dhpsi[t - k];
    return r;
}

void ApproxDisturbance::update_f0(const arma::vec &y) {
    f0.zeros(nT);
    // h(psi) ~= c + h'(psi*) psi with c = h(psi*) - psi* h'(psi*): the
    // intercept of the first-order expansion at the current path.
    const arma::vec c = hpsi - psi % dhpsi;
    if (nT == 0) return;
    if (Fphi.n_elem < nT + 1 || y.n_elem < nT || c.n_elem < nT + 1)
        throw std::out_of_range("Mat::operator(): index out of bounds");
    for (unsigned int t = 1; t <= nT; t++) {
        double acc = 0.0;
        for (unsigned int k = 0; k < t; k++) acc += Fphi[k + 1] * y[t - 1 - k] * c[t - k];
        f0[t - 1] = acc;
    }
    f0[0] = std::max(f0[0], 1e-8);
}

arma::vec ApproxDisturbance::get_eta_approx(const Season &season) const {
    arma::vec eta = Fn * wt.tail(nT) + f0;
    if (season.period != 0) {
        const arma::vec seas = season.X.t() * season.val;
        eta += seas.tail(nT);
    }
    return eta;
}

void ApproxDisturbance::set_wt(const arma::vec &w) {
    wt = w;
    psi = arma::cumsum(wt);
    hpsi = GainFunc::psi2hpsi(psi, gain_code);
    dhpsi = GainFunc::psi2dhpsi(psi, gain_code);
}

void ApproxDisturbance::update_Fn(const arma::vec &y) {
    // Row t-1 is the reversed cumulative sum of the increment row t:
    // df_t / dw_s = sum_{j >= s} df_t / dpsi_j, since psi_j = w_0 + ... + w_j.
    Fn.zeros(nT, nT);
    if (nT == 0) return;
    if (nT >= Fphi.n_elem || nT > y.n_elem || nT >= dhpsi.n_elem) throw std::out_of_range(SUBVEC_OOB);
    for (unsigned int t = 1; t <= nT; t++) {
        double acc = 0.0;
        for (unsigned int k = 0; k < t; k++) {
            acc += Fphi[k + 1] * y[t - 1 - k] * dhpsi[t - k];
            Fn(t - 1, t - 1 - k) = acc;
        }
    }
}
