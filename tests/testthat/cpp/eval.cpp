#include "eval/quantile.h"
#include "eval/predictive.h"

// [[Rcpp::export]]
arma::vec eval_quantile(arma::vec x, arma::vec probs) { return stats::quantile(x, probs); }

// [[Rcpp::export]]
arma::mat eval_row_quantiles(arma::mat X, arma::vec probs) { return stats::row_quantiles(X, probs); }

// [[Rcpp::export]]
double eval_crps(arma::vec y, arma::mat Y) { return predictive::calculate_crps(y, Y); }
