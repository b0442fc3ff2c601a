#ifndef VROX_MODEL_MODEL_H
#define VROX_MODEL_MODEL_H

// The Model record: component keywords (resolved once to registry codes),
// their parameters, the state dimension, and the seasonality and
// zero-inflation records. A Model is a plain value; copies share nothing.

#include "common.h"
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
};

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

    Model() = default;
    explicit Model(const Rcpp::List &settings);

    static Rcpp::List default_settings();
    void init(const Rcpp::List &settings);
    void init_model(const Rcpp::List &model);
    // Re-derives the codes from the keyword strings; call after changing one.
    void resolve_codes();
};

#endif
