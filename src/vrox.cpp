// Entry points of the library: thin wrappers from R values to the components.
// The registration table, the random-number scope and the translation of C++
// exceptions into R errors are generated into RcppExports.cpp.

#include "common.h"
#include "eval/diagnostics.h"
#include "eval/simulate.h"
#include "model/lag.h"
#include "model/model.h"
#include "model/registry.h"
#include "entry.h"
#include "driver.h"
#include "eval/predictive.h"
#include "memory.h"

// [[Rcpp::init]]
void vrox_fill_registries(DllInfo *dll) {
    (void)dll;
    AVAIL::fill_registries();
}

namespace {

// The lag and serial-interval helpers evaluate their formulas as they stand;
// parameters outside their domain (a negative variance, a zero mean) give
// NaN, which R's own distribution functions report with a warning. So do
// these.
arma::vec warn_nan(arma::vec v, const char *fn, const char *hint) {
    if (v.has_nan()) r_warning(std::string(fn) + ": NaNs produced (" + hint + ").");
    return v;
}

} // namespace

// [[Rcpp::export]]
double ess_cpp(const arma::vec &x) { return diagnostics::effective_sample_size(x); }

// [[Rcpp::export]]
double split_rhat_cpp(const arma::mat &draws) { return diagnostics::split_rhat(draws); }

// [[Rcpp::export]]
Rcpp::NumericVector lognorm2serial(double mu, double sigma2) {
    return Rcpp::wrap(arma::conv_to<std::vector<double>>::from(
        warn_nan(lognorm_to_serial(mu, sigma2), "lognorm2serial", "mu and sigma2 must be numbers")));
}

// [[Rcpp::export]]
Rcpp::NumericVector serial2lognorm(double m, double v) {
    return Rcpp::wrap(arma::conv_to<std::vector<double>>::from(
        warn_nan(serial_to_lognorm(m, v), "serial2lognorm", "the mean must be positive and the variance non-negative")));
}

// [[Rcpp::export]]
arma::vec dnbinom0(double nL, double kappa, double r) {
    const unsigned int n = entry::as_count(nL, "nL");
    memory::require(2.0 * n, "dnbinom0", "nL = " + std::to_string(n)); // the weights and their copy for R
    return warn_nan(nbinom::dnbinom(n, kappa, r), "dnbinom0", "kappa must lie in [0, 1] and r be positive");
}

// [[Rcpp::export]]
arma::vec dlognorm0(double nL, double mu, double sigma2) {
    const unsigned int n = entry::as_count(nL, "nL");
    memory::require(2.0 * n, "dlognorm0", "nL = " + std::to_string(n));
    return warn_nan(lognorm::dlognorm(n, mu, sigma2), "dlognorm0", "sigma2 must be positive");
}

// [[Rcpp::export]]
Rcpp::List vrox_default_algo_settings(std::string method) { return driver::default_algo_settings(method); }

// [[Rcpp::export]]
Rcpp::List vrox_default_model() { return Model::default_settings(); }

// [[Rcpp::export]]
Rcpp::List vrox_simulate(Rcpp::List model_settings, double ntime, double y0,
                         Rcpp::Nullable<Rcpp::NumericVector> z = R_NilValue) {
    return entry::guarded("vrox_simulate",
                          [&] { return simulation::simulate(model_settings, entry::as_count(ntime, "ntime"), y0, z); });
}

// [[Rcpp::export]]
Rcpp::List vrox_infer(Rcpp::List model_settings, arma::vec y, std::string method, Rcpp::List algo_settings,
                      Rcpp::Nullable<Rcpp::NumericMatrix> X, bool prepend_zero) {
    return entry::guarded("vrox_infer (method \"" + method + "\")",
                          [&] { return driver::infer(model_settings, y, method, algo_settings, X, prepend_zero); });
}

// [[Rcpp::export]]
Rcpp::List vrox_posterior_predictive(Rcpp::List fit, Rcpp::List model_settings, arma::vec y, double nrep,
                                     Rcpp::Nullable<Rcpp::NumericVector> Rt_true, double level, bool verbose) {
    return entry::guarded("vrox_posterior_predictive", [&] {
        return predictive::posterior_predictive(fit, model_settings, y, entry::as_count(nrep, "nrep"), Rt_true,
                                                level, verbose);
    });
}

// [[Rcpp::export]]
Rcpp::List vrox_forecast(Rcpp::List fit, Rcpp::List model_settings, arma::vec y, double nrep, double k,
                         Rcpp::Nullable<Rcpp::NumericVector> y_true, bool last_only, bool return_samples,
                         bool verbose) {
    return entry::guarded("vrox_forecast", [&] {
        return predictive::forecast(fit, model_settings, y, entry::as_count(nrep, "nrep"), entry::as_count(k, "k"),
                                    y_true, last_only, return_samples, verbose);
    });
}
