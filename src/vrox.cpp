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

// [[Rcpp::export]]
double ess_cpp(const arma::vec &x) { return diagnostics::effective_sample_size(x); }

// [[Rcpp::export]]
double split_rhat_cpp(const arma::mat &draws) { return diagnostics::split_rhat(draws); }

// [[Rcpp::export]]
Rcpp::NumericVector lognorm2serial(double mu, double sigma2) {
    return Rcpp::wrap(arma::conv_to<std::vector<double>>::from(lognorm_to_serial(mu, sigma2)));
}

// [[Rcpp::export]]
Rcpp::NumericVector serial2lognorm(double m, double v) {
    return Rcpp::wrap(arma::conv_to<std::vector<double>>::from(serial_to_lognorm(m, v)));
}

// [[Rcpp::export]]
arma::vec dnbinom0(double nL, double kappa, double r) {
    const unsigned int n = entry::as_count(nL, "nL");
    memory::require(2.0 * n, "dnbinom0", "nL = " + std::to_string(n)); // the weights and their copy for R
    return nbinom::dnbinom(n, kappa, r);
}

// [[Rcpp::export]]
arma::vec dlognorm0(double nL, double mu, double sigma2) {
    const unsigned int n = entry::as_count(nL, "nL");
    memory::require(2.0 * n, "dlognorm0", "nL = " + std::to_string(n));
    return lognorm::dlognorm(n, mu, sigma2);
}

// [[Rcpp::export]]
Rcpp::List vrox_default_algo_settings(std::string method) { return driver::default_algo_settings(method); }

// [[Rcpp::export]]
Rcpp::List vrox_default_model() { return Model::default_settings(); }

// [[Rcpp::export]]
Rcpp::List vrox_simulate(Rcpp::List model_settings, double ntime, double y0,
                         Rcpp::Nullable<Rcpp::NumericVector> z = R_NilValue) {
    return simulation::simulate(model_settings, entry::as_count(ntime, "ntime"), y0, z);
}

// [[Rcpp::export]]
Rcpp::List vrox_infer(Rcpp::List model_settings, arma::vec y, std::string method, Rcpp::List algo_settings,
                      Rcpp::Nullable<Rcpp::NumericMatrix> X, bool prepend_zero) {
    return driver::infer(model_settings, y, method, algo_settings, X, prepend_zero);
}

// [[Rcpp::export]]
Rcpp::List vrox_posterior_predictive(Rcpp::List fit, Rcpp::List model_settings, arma::vec y, double nrep,
                                     Rcpp::Nullable<Rcpp::NumericVector> Rt_true, double level, bool verbose) {
    return predictive::posterior_predictive(fit, model_settings, y, entry::as_count(nrep, "nrep"), Rt_true, level,
                                            verbose);
}

// [[Rcpp::export]]
Rcpp::List vrox_forecast(Rcpp::List fit, Rcpp::List model_settings, arma::vec y, double nrep, double k,
                         Rcpp::Nullable<Rcpp::NumericVector> y_true, bool last_only, bool return_samples,
                         bool verbose) {
    return predictive::forecast(fit, model_settings, y, entry::as_count(nrep, "nrep"), entry::as_count(k, "k"),
                                y_true, last_only, return_samples, verbose);
}
