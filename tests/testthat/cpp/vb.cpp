#include "vb/proposal.h"

// Elementwise Yeo-Johnson transforms: which = "forward", "inverse",
// "dinverse", "dforward" or "gamma".
// [[Rcpp::export]]
Rcpp::NumericVector vb_yj(std::string which, arma::vec v, arma::vec lambda) {
    arma::vec out;
    if (which == "forward") out = VB::yj_forward(v, lambda);
    else if (which == "inverse") out = VB::yj_inverse(v, lambda);
    else if (which == "dinverse") out = VB::yj_dinverse(v, lambda);
    else if (which == "dforward") out = VB::yj_dforward(v, lambda);
    else if (which == "gamma") out = VB::yj_gamma(v, lambda);
    else Rcpp::stop("unknown transform");
    return Rcpp::NumericVector(out.begin(), out.end());
}

// [[Rcpp::export]]
Rcpp::List vb_rtheta(arma::vec lambda, arma::vec mu, arma::mat B, arma::vec d) {
    arma::vec x, theta, z, eps;
    VB::rtheta(x, theta, z, eps, lambda, mu, B, d);
    return Rcpp::List::create(Rcpp::Named("x") = x, Rcpp::Named("theta") = theta, Rcpp::Named("z") = z,
                              Rcpp::Named("eps") = eps);
}

// [[Rcpp::export]]
arma::mat vb_rtheta_batch(arma::vec lambda, arma::vec mu, arma::mat B, arma::vec d, unsigned int n) {
    return VB::rtheta_batch(lambda, mu, B, d, n);
}

// [[Rcpp::export]]
arma::vec vb_dlogq(arma::mat SigmaInv, arma::vec x, arma::vec theta, arma::vec lambda, arma::vec mu) {
    return VB::dlogq_dtheta(SigmaInv, x, theta, lambda, mu);
}
