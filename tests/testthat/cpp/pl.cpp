#include "smc/backward.h"
#include "smc/pl.h"

// Closed-form artificial prior of the shift system against the propagated
// Gaussian (mean and precision through the linearised transition).
// [[Rcpp::export]]
Rcpp::List pl_shift_prior(Rcpp::List settings, arma::vec y, arma::mat X) {
    Model m(settings);
    arma::mat mean;
    arma::cube prec;
    SMC::artificial_prior(mean, prec, m, y, arma::cube(), false);
    arma::mat out(X.n_cols, 2);
    for (arma::uword t = 0; t < X.n_cols; t++) {
        out(t, 0) = SMC::PL::shift_prior_logdens(X.colptr(t), m.nP, t, m.derr.par1);
        out(t, 1) = MVNorm::dmvnorm2(X.col(t), mean.col(t), prec.slice(t), true);
    }
    return Rcpp::List::create(Rcpp::Named("closed") = out.col(0), Rcpp::Named("propagated") = out.col(1));
}

// Forward and backward passes of "pl"; the sizes of the stored artificial
// priors.
// [[Rcpp::export]]
Rcpp::List pl_prior_store(Rcpp::List settings, arma::vec y, Rcpp::List algo) {
    Model m(settings);
    SMC::PL e(m, algo);
    e.forward_filter(m, y, false);
    e.backward_filter(m, y, false);
    return Rcpp::List::create(Rcpp::Named("closed_form") = e.prior_closed_form,
                              Rcpp::Named("slices") = e.prior_precisions.n_slices,
                              Rcpp::Named("rows") = e.prior_precisions.n_rows);
}
