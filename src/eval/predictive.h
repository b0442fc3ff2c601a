#ifndef VROX_EVAL_PREDICTIVE_H
#define VROX_EVAL_PREDICTIVE_H

// Posterior predictive summary of a fit, forecasting, and the sample-based
// continuous ranked probability score.

#include "common.h"
#include "model/model.h"

namespace predictive {

// Mean CRPS over the rows of Y (one row per time, draws in columns) against y:
// per row, E|X - y| - E|X - X'| / 2, with the second term from sorted draws.
double calculate_crps(const arma::vec &y, const arma::mat &Y);

Rcpp::List posterior_predictive(const Rcpp::List &fit, const Rcpp::List &model_settings, const arma::vec &y,
                                unsigned int nrep, Rcpp::Nullable<Rcpp::NumericVector> Rt_true, double level,
                                bool verbose);

Rcpp::List forecast(const Rcpp::List &fit, const Rcpp::List &model_settings, const arma::vec &y, unsigned int nrep,
                    unsigned int k, Rcpp::Nullable<Rcpp::NumericVector> y_true, bool last_only,
                    bool return_samples, bool verbose);

// psi paths of a fit in the common format (fit_format.h), one column per
// sample: its draws "psi", else its band "psi_band". False when it has
// neither.
bool read_psi_paths(const Rcpp::List &post, arma::mat &psi);

// Per-sample static parameters read from a fit in the common format (its
// "params" columns, on the natural scale), defaults from the model.
struct SampleParams {
    arma::vec W, rho, par1, par2;
    arma::mat seas;
    void read(const Rcpp::List &post, const Model &model, arma::uword S);
    // Writes sample i's values into a working copy of the model.
    void apply(Model &m, arma::uword i) const;
};

// Predictive mean and variance of a count whose mean parameter is lambda
// (the mean for the negative binomial and Poisson, the probability for "nbinomp").
void predictive_moments(AVAIL::Dist obs, double lambda, double rho, double &mean, double &var);
// One draw of the observation distribution with mean parameter lambda.
double draw_obs(AVAIL::Dist obs, double lambda, double rho);

} // namespace predictive

#endif
