#ifndef VROX_DRIVER_H
#define VROX_DRIVER_H

// Inference driver: builds the model, prepares the series and covariates,
// finds the method's row in the engine table (engines.h) and runs the engine
// through that row's adapter, the same way for every method; the engine's
// result list is the fit.

#include "common.h"

namespace driver {
Rcpp::List infer(const Rcpp::List &model_settings, const arma::vec &y, const std::string &method,
                 const Rcpp::List &algo_settings, Rcpp::Nullable<Rcpp::NumericMatrix> X, bool prepend_zero);
Rcpp::List default_algo_settings(const std::string &method);
} // namespace driver

#endif
