#ifndef VROX_MODEL_APPROX_H
#define VROX_MODEL_APPROX_H

// Gaussian approximation of the observations of a model with the sliding
// transfer, linearised around a current path of state disturbances w:
//
//   eta ~= f0 + Fn w,
//
// where f_t = sum_l phi_l y_{t-l} h(psi_{t-l+1}) is the transfer value,
// psi = cumsum(w), Fn holds the derivatives df_t / dw_s and f0 the
// intercepts of the first-order expansion of h. func_Vt_approx gives the
// matching approximate observation variance on the linear-predictor scale;
// the particle engines also use it on its own.

#include "common.h"
#include "model/dist.h"
#include "model/model.h"
#include "model/registry.h"

struct ApproxDisturbance {
    unsigned int nT = 0;
    std::string fgain = "softplus";
    AVAIL::Func gain_code = AVAIL::softplus; // fgain, resolved once at construction
    arma::mat Fn;      // nT x nT; row t-1 holds df_t/dw_s for s = 1..t
    arma::vec f0;      // nT intercepts
    arma::vec Fphi;    // nT + 1 lag weights by lag; element 0 is 0
    arma::vec wt;      // nT + 1 disturbances
    arma::vec psi;     // cumulative sum of wt
    arma::vec hpsi;    // h(psi)
    arma::vec dhpsi;   // h'(psi)

    ApproxDisturbance() = default;
    // Everything zero, sized for nT time steps.
    ApproxDisturbance(unsigned int nT_, const std::string &fgain_);

    // Approximate observation variance V(mu) on the linear-predictor scale.
    // The observation keyword is used as held, the link keyword is
    // lower-cased; unregistered keywords take code 0. The scalar form returns
    // max(V, EPS); the vector form adds 1e-8 to every element instead.
    static double func_Vt_approx(double mu, const ObsDist &dobs, const std::string &flink);
    static arma::vec func_Vt_approx(const arma::vec &mu, const ObsDist &dobs, const std::string &flink);
    // Code-taking forms for the particle loops (rho = dobs.par2), identical
    // results for resolved codes.
    static inline double func_Vt_approx(double mu, AVAIL::Dist obs_code, LinkFunc::Func link_code,
                                        double rho) {
        return std::max(Vt_raw(mu, obs_code, link_code, rho), EPS);
    }
    static arma::vec func_Vt_approx(const arma::vec &mu, AVAIL::Dist obs_code, LinkFunc::Func link_code,
                                    double rho);
    // With the codes the model resolved at construction (dobs and flink).
    static inline double func_Vt_approx(double mu, const Model &model) {
        return func_Vt_approx(mu, model.obs_code, model.link_code, model.dobs.par2);
    }

    // V(mu) before the floor: the variance of the observation over the squared
    // derivative of the mean with respect to the linear predictor (delta
    // method) for the pairs that have their own form, mu otherwise.
    static inline double Vt_raw(double mu, AVAIL::Dist obs_code, LinkFunc::Func link_code, double rho) {
        if (obs_code == AVAIL::nbinomm) {
            if (link_code == LinkFunc::identity) return (mu + rho) * mu / rho;
            if (link_code == LinkFunc::exponential) return (mu + rho) / (mu * rho);
        } else if (obs_code == AVAIL::poisson) {
            if (link_code == LinkFunc::identity) return mu;
            if (link_code == LinkFunc::exponential) return std::exp(-std::log(std::fabs(mu) + EPS));
        }
        return mu;
    }

    // Derivatives of the sliding transfer value f_t with respect to
    // psi_t, psi_{t-1}, ..., psi_1 (element k: psi_{t-k}); 1 <= t <= nT.
    arma::vec get_increment_matrix_byrow(unsigned int t, const arma::vec &y) const;

    // Intercepts of the linearisation, from the current psi, hpsi, dhpsi.
    void update_f0(const arma::vec &y);

    // Approximate linear predictor f0 + Fn w (+ the seasonal regression term)
    // at times 1..nT.
    arma::vec get_eta_approx(const Season &season) const;

    // Conveniences for the state update: set the disturbances and refresh
    // psi, h(psi) and h'(psi) with the gain keyword; fill Fn row by row
    // (row t-1 = reversed cumulative sum of the increment row t).
    void set_wt(const arma::vec &w);
    void update_Fn(const arma::vec &y);
};

#endif
