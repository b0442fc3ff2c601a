#ifndef VROX_MODEL_DIST_H
#define VROX_MODEL_DIST_H

// Plain value records of the model's distributions. Each record also carries,
// as static members, the registry of its keywords and the free operations of
// its component (so ObsDist::loglike, LagDist::get_Fphi, ErrDist::sample read
// like functions of a component namespace).

#include "common.h"
#include "model/registry.h"

// A parameter distribution: a keyword with two parameters.
struct Dist {
    std::string name = "undefined";
    double par1 = 0.0;
    double par2 = 0.0;

    Dist() = default;
    Dist(const std::string &name_, double par1_, double par2_)
        : name(name_), par1(par1_), par2(par2_) {}

    // Reads "prior_name" and "prior_param" from a settings list; entries that
    // are absent (or a too-short parameter vector) leave the current values.
    // Defined in model/prior.cpp.
    void init(const Rcpp::List &settings);
};

// Observation distribution: par2 is the dispersion rho (size of the negative
// binomials, variance of the Gaussian); par1 is stored and not read.
struct ObsDist : public Dist {
    static AVAIL::DistMap obs_list;
    static AVAIL::DistMap map_obs_dist();

    ObsDist() = default;
    ObsDist(const std::string &name_, double par1_, double par2_) : Dist(name_, par1_, par2_) {}

    // Density (or log density) of the count y given the mean parameter lambda
    // and the dispersion rho (model/obs.cpp).
    static double loglike(double y, const std::string &obs, double lambda, double rho, bool return_log);
    static double loglike(double y, AVAIL::Dist code, double lambda, double rho, bool return_log);
};

// Caller-given adjustments of the transfer and of the likelihood, indexed by
// time exactly like the series the engines see (element 0 is time 0; with
// vrox_infer's prepend flag, time 0 is the prepended zero). Every vector may be
// shorter than the series: beyond its end the scale is 1, the extra infectors
// are 0 and no observation is missing, which is also what an absent vector
// means. With the sliding transfer the model reads
//
//   f_t = s_t sum_{l=1}^{min(t, nL)} w_l (ytilde_{t-l} + x_{t-l}) h(psi_{t-l+1}),
//
// where ytilde_u = 0 when u is missing and y_u otherwise (the count stored at
// a missing time is never read), and the observation at a missing time adds
// nothing to the likelihood. Lag weights given directly replace the ones of
// the lag distribution and are used as given. The iterative transfer takes a
// scale and missing observations but no extra infectors; its recursion reads
// the count stored at a missing time as it stands.
struct TransferAdjust {
    arma::vec weights; // lag weights w_1 .. w_L given directly; empty: from the lag distribution
    arma::vec scale;   // s_t, multiplies the transfer value at time t
    arma::vec extra;   // x_t, infectors added to the count at time t inside the transfer
    arma::vec miss;    // 1 where the observation at time t is missing, else 0
    arma::vec iscale;  // r_t, multiplies the count of time t where it enters the transfer as infectors
    // The linearised transfer takes the exact gradient (lag l loads the
    // infectors of t - l) from the first step on, not the window of the
    // first nL counts while t < nL.
    bool exact_lags = false;
    bool active = false; // any of scale, extra, miss, iscale given

    bool fixed_weights() const { return weights.n_elem > 0; }
    double s(arma::uword t) const { return t < scale.n_elem ? scale[t] : 1.0; }
    double x(arma::uword t) const { return t < extra.n_elem ? extra[t] : 0.0; }
    bool missing(arma::uword t) const { return t < miss.n_elem && miss[t] != 0.0; }
    double r(arma::uword t) const { return t < iscale.n_elem ? iscale[t] : 1.0; }
    // Infectors at time t entering the transfer sums; t < y.n_elem.
    double count(const arma::vec &y, arma::uword t) const { return (missing(t) ? 0.0 : y[t] * r(t)) + x(t); }
    // The whole infector series of y (a copy of y when nothing is adjusted).
    arma::vec infectors(const arma::vec &y) const {
        if (!active) return y;
        arma::vec out(y.n_elem);
        for (arma::uword t = 0; t < y.n_elem; t++) out[t] = count(y, t);
        return out;
    }
};

// Lag (serial-interval) distribution: par1, par2 are (mu, sigma2) for the
// lognormal, (kappa, r) for the negative binomial and (number of lags, 0) for
// "uniform".
struct LagDist : public Dist {
    unsigned int nL = 0;
    bool truncated = true;
    double prob_thres = 0.995;
    arma::vec Fphi;
    // Lag weights given directly, time-indexed scale and extra infectors, and
    // missing observations (read once by Model::init).
    TransferAdjust adj;

    static AVAIL::DistMap lag_list;
    static AVAIL::DistMap map_lag_dist();

    // Lag weights of a record; requires nL > 0. Weights given directly
    // (adj.weights) are returned as they are.
    static arma::vec get_Fphi(const LagDist &dlag);
    // Lag weights phi_1..phi_nL of the distribution named by a keyword.
    static arma::vec get_Fphi(unsigned int nL, const std::string &name, double par1, double par2);
    static arma::vec get_Fphi(unsigned int nL, AVAIL::Dist code, double par1, double par2);
    // nL x 2 derivatives of the weights with respect to the two (transformed)
    // lag parameters.
    static arma::mat get_Fphi_grad(unsigned int nL, const std::string &name, double par1, double par2);
    static arma::mat get_Fphi_grad(unsigned int nL, AVAIL::Dist code, double par1, double par2);
    // Number of lags covering probability p, clamped to [min_lag, max_lag].
    static unsigned int get_nlag(const std::string &name, double par1, double par2, double p,
                                 unsigned int max_lag = MAX_LAG, unsigned int min_lag = MIN_LAG);
    static unsigned int get_nlag(AVAIL::Dist code, double par1, double par2, double p,
                                 unsigned int max_lag = MAX_LAG, unsigned int min_lag = MIN_LAG);

    // Quantities derived from (par1, par2, nL), cached in the record so that the
    // transfer functions do not recompute them on every call (model/transfer.cpp).
    // They are refreshed lazily whenever the parameters they were computed from
    // change; a copy of the record carries its cache along, which stays valid.
    //
    // Coefficients of the negative-binomial recursion, kappa = par1, r = par2:
    // c_k = -choose(m, k) (-kappa)^k for k = 1 .. m = trunc(r), a0 = (1 - kappa)^r.
    const arma::vec &nbinom_coef() const;
    double nbinom_a0() const;
    // Weights get_Fphi(nL, code, par1, par2) of the record's current parameters,
    // or the weights given directly.
    const arma::vec &lag_weights(AVAIL::Dist code) const;

    mutable arma::vec cache_coef;
    mutable double cache_a0 = 1.0;
    mutable double cache_coef_par1 = 0.0, cache_coef_par2 = 0.0;
    mutable bool cache_coef_ok = false;
    mutable arma::vec cache_w;
    mutable double cache_w_par1 = 0.0, cache_w_par2 = 0.0;
    mutable unsigned int cache_w_nL = 0;
    mutable int cache_w_code = -1;
};

// State error: par1 is the variance W of psi's disturbance, par2 the initial
// value w0 of psi; var is the nP x nP covariance of the state disturbance.
struct ErrDist : public Dist {
    bool full_rank = false;
    arma::mat var = arma::mat(1, 1, arma::fill::zeros);

    static AVAIL::DistMap err_list;
    static AVAIL::DistMap map_err_dist();

    static Rcpp::List default_settings();
    void init(const Rcpp::List &err, unsigned int nP);

    // Disturbances of psi at times 0 .. nT (element 0 is the initial value w0),
    // or with `cumulative` the psi path itself (model/noise.cpp).
    static arma::vec sample(const ErrDist &derr, unsigned int nT, bool cumulative,
                            const Rcpp::Nullable<Rcpp::NumericVector> &constant = R_NilValue);
};

#endif
