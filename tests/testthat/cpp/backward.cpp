/*
 * Exposes the backward-smoothing routines of SMC to R so that their intermediate results can be
 * checked one at a time. Each entry point builds a fresh model through bk_model, hands empty
 * containers to one stage of the computation and returns what was filled in as a named list. No
 * state survives between calls, so a test has to pass the means and precision from one stage to
 * the next itself.
 */
#include "model/model.h"
#include "smc/backward.h"

// Model from settings with the seasonal design built for n - 1 steps; `var`
// (when given) replaces the state error covariance.
static Model bk_model(const Rcpp::List &settings, arma::uword n, Rcpp::Nullable<Rcpp::NumericMatrix> var) {
    Model m(settings);
    // y includes an entry for time 0, so 5 values mean 4 steps. n is unsigned and must be at least
    // 1 here.
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, n - 1, m.season.P);
    // Applied after construction, so only the matrix changes; derr.par1 and derr.full_rank keep
    // what the settings gave.
    if (var.isNotNull()) m.derr.var = Rcpp::as<arma::mat>(var.get());
    return m;
}

// [[Rcpp::export]]
Rcpp::List bk_artificial_prior(Rcpp::List settings, arma::vec y, Rcpp::Nullable<Rcpp::NumericMatrix> var = R_NilValue) {
    Model m = bk_model(settings, y.n_elem, var);
    arma::mat mean;
    arma::cube prec;
    SMC::artificial_prior(mean, prec, m, y, arma::cube(), false);
    return Rcpp::List::create(Rcpp::Named("mean") = mean, Rcpp::Named("prec") = prec);
}

// [[Rcpp::export]]
Rcpp::List bk_kernel(Rcpp::List settings, arma::vec y, unsigned int t, arma::vec mu_t, arma::vec mu_next,
                     arma::mat Omega, Rcpp::Nullable<Rcpp::NumericMatrix> var = R_NilValue) {
    Model m = bk_model(settings, y.n_elem, var);
    arma::mat K, factor, prec;
    arma::vec offset;
    double logdet = 0.0;
    SMC::backward_kernel(K, offset, factor, prec, logdet, m, t, mu_t, mu_next, Omega, y);
    return Rcpp::List::create(Rcpp::Named("K") = K, Rcpp::Named("offset") = offset, Rcpp::Named("factor") = factor,
                              Rcpp::Named("prec") = prec, Rcpp::Named("logdet") = logdet);
}

// All particles through backward_first_stage, and particle 0 again through
// the one-particle form.
// [[Rcpp::export]]
Rcpp::List bk_first_stage(Rcpp::List settings, arma::vec y, unsigned int t, arma::mat Theta_next, arma::vec mu_t,
                          arma::vec mu_next, arma::mat Omega, Rcpp::Nullable<Rcpp::NumericMatrix> var = R_NilValue) {
    Model m = bk_model(settings, y.n_elem, var);
    arma::vec q;
    arma::mat mean, xhat;
    arma::cube factor, prec;
    SMC::backward_first_stage(q, mean, factor, xhat, prec, m, t, Theta_next, mu_t, mu_next, Omega, y);
    arma::vec mean1, xhat1;
    arma::mat factor1, prec1;
    // Uses the same model, time and moments as the call above, so q1, mean1 and factor1 can be
    // compared with the first entry, column and slice of the batch results. Theta_next needs at
    // least one column.
    const double q1 = SMC::backward_first_stage_one(mean1, factor1, xhat1, prec1, m, t, Theta_next.col(0), mu_t,
                                                    mu_next, Omega, y);
    // xhat1 and prec1 are filled because the call requires them, but they are not returned.
    return Rcpp::List::create(Rcpp::Named("q") = q, Rcpp::Named("mean") = mean, Rcpp::Named("xhat") = xhat,
                              Rcpp::Named("factor") = factor, Rcpp::Named("prec") = prec, Rcpp::Named("q1") = q1,
                              Rcpp::Named("mean1") = mean1, Rcpp::Named("factor1") = factor1);
}
