#ifndef VROX_MODEL_MODEL_H
#define VROX_MODEL_MODEL_H

// The Model record: component keywords (resolved once to registry codes),
// their parameters, the state dimension, and the seasonality and
// zero-inflation records. A Model is a plain value; copies share nothing.

#include "common.h"
#include <cmath>
#include "model/dist.h"
#include "model/registry.h"

struct Season {
    bool in_state = false;
    unsigned int period = 0; // 0: no seasonality
    arma::vec val;           // seasonal coefficients, length period
    arma::mat X;             // period x time seasonal design matrix (built by the drivers)
    arma::mat P;             // period x period cyclic permutation
    double lobnd = 1.0;
    double hibnd = 10.0;

    static Rcpp::List default_settings();
    // Reads a "season" list; draws the coefficients "init" does not give.
    void init(const Rcpp::List &season);
};

struct ZeroInflation {
    bool inflated = false;
    arma::vec beta;       // coefficients of the covariates
    double intercept = 0.0;
    double coef = 0.0;    // coefficient of the previous indicator
    arma::mat X;          // covariates x time
    arma::vec prob;       // probability that the count process is active
    arma::vec z;          // activity indicators (1 active, 0 structural zero)

    static Rcpp::List default_settings();
    void init(const Rcpp::List &zero);

    // Fixes the indicators from a given vector (its values fill the tail of z)
    // and may switch inflation on (model/noise.cpp).
    void setZ(const arma::vec &v, unsigned int nT);
    // Draws the indicator chain for times 1 .. nT and fills prob.
    void simulateZ(unsigned int nT);
};

// Seasonal design matrix for times 0 .. nT: column t is (P')^t e_0, which for
// the cyclic permutation is e_(t mod p) (model/noise.cpp).
arma::mat build_season_X(unsigned int p, unsigned int nT, const arma::mat &P);

struct Model {
    unsigned int nP = 0;
    Season season;
    ZeroInflation zero;
    ObsDist dobs;
    LagDist dlag;
    ErrDist derr;
    std::string fsys = "shift";
    std::string ftrans = "sliding";
    std::string flink = "identity";
    std::string fgain = "softplus";

    // Registry codes of the keywords above, resolved once so that the hot
    // loops switch on integers instead of searching maps.
    AVAIL::Dist obs_code = AVAIL::nbinomm;
    AVAIL::Dist lag_code = AVAIL::lognorm;
    AVAIL::Dist err_code = AVAIL::gaussian;
    AVAIL::Func gain_code = AVAIL::softplus;
    LinkFunc::Func link_code = LinkFunc::identity;
    TransFunc::Transfer trans_code = TransFunc::sliding;
    SysEq::Evolution sys_code = SysEq::shift;

    // Prior of the initial state psi_0 given directly (mean, variance), for
    // the engines that honour it; NaN: each engine's own start.
    double psi0_mean = NAN, psi0_var = NAN;
    bool has_psi0() const { return std::isfinite(psi0_mean) && std::isfinite(psi0_var) && psi0_var > 0.0; }

    Model() = default;
    explicit Model(const Rcpp::List &settings);

    static Rcpp::List default_settings();
    void init(const Rcpp::List &settings);
    void init_model(const Rcpp::List &model);
    // Re-derives the codes from the keyword strings; call after changing one.
    void resolve_codes();
    // Reads "lag_weights", "obs_scale", "extra_infectors" and "missing" into
    // dlag.adj; after the lag record is built, before the state dimension.
    void init_adjust(const Rcpp::List &settings);

    // Whether the observation at time t is missing: its likelihood term is
    // skipped by every engine and evaluator.
    bool missing(arma::uword t) const { return dlag.adj.missing(t); }

    // d log p(y | eta) / d eta for the linear predictor eta (model/obs.cpp).
    static double dloglik_deta(double eta, double y, double rho, const std::string &obs,
                               const std::string &link);
    static double dloglik_deta(double eta, double y, double rho, AVAIL::Dist obs_code,
                               LinkFunc::Func link_code);

    // Mean series of a path of state disturbances w (psi = cumsum(w)); element 0
    // stays 0 (model/transfer.cpp).
    arma::vec wt2lambda(const arma::vec &y, const arma::vec &w, const unsigned int &p,
                        const arma::mat &X, const arma::vec &seas) const;

    // Gradient of the observation log-likelihood with respect to the two lag
    // parameters through the sliding transfer (model/transfer.cpp).
    // With adj, the transfer carries its scale and extra infectors and missing
    // observations are skipped.
    static arma::vec dloglik_dlag(const arma::vec &y, const arma::vec &hpsi, unsigned int nL,
                                  const std::string &lag_dist, double par1, double par2,
                                  const ObsDist &dobs, const Season &season,
                                  const ZeroInflation &zero, const std::string &link,
                                  const TransferAdjust *adj = nullptr);
    static arma::vec dloglik_dlag(const arma::vec &y, const arma::vec &hpsi, unsigned int nL,
                                  AVAIL::Dist lag_code, double par1, double par2, double rho,
                                  AVAIL::Dist obs_code, const Season &season, const ZeroInflation &zero,
                                  LinkFunc::Func link_code, const TransferAdjust *adj = nullptr);
    // At the model's own lag record, dispersion, codes and seasonality.
    static arma::vec dloglik_dlag(const arma::vec &y, const arma::vec &hpsi, const Model &model,
                                  const TransferAdjust *adj = nullptr);
};

#endif
