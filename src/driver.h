#ifndef VROX_DRIVER_H
#define VROX_DRIVER_H

// Inference driver: builds the model, prepares the series and covariates,
// selects the engine by method keyword and returns its result list as the fit.

#include "common.h"

namespace driver {
Rcpp::List infer(const Rcpp::List &model_settings, const arma::vec &y, const std::string &method,
                 const Rcpp::List &algo_settings, Rcpp::Nullable<Rcpp::NumericMatrix> X, bool prepend_zero);
Rcpp::List default_algo_settings(const std::string &method);
} // namespace driver

#endif
