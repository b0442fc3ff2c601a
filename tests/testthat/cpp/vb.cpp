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

#include "vb/hybrid.h"

// AdaDelta steps for the rows of G (one gradient per row), in order.
// [[Rcpp::export]]
arma::mat vb_adadelta(arma::mat G, double learning_rate, double eps_step_size) {
    VB::AdaDelta opt(G.n_cols, learning_rate, eps_step_size);
    arma::mat out(G.n_rows, G.n_cols);
    for (arma::uword i = 0; i < G.n_rows; i++) out.row(i) = opt.update_grad(arma::vec(G.row(i).t())).t();
    return out;
}

// Mean series and lag score of the hybrid engine at the shift-system path
// of psi (state element l at t = psi_{t-l}, zero before time 0).
// [[Rcpp::export]]
Rcpp::List vb_path_grad(Rcpp::List settings, arma::vec y, arma::vec psi, bool par1, bool par2) {
    Model m(settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, y.n_elem - 1, m.season.P);
    m.zero.z.ones(y.n_elem);
    arma::mat Th(m.nP, y.n_elem, arma::fill::zeros);
    for (arma::uword t = 0; t < y.n_elem; t++)
        for (arma::uword l = 0; l < m.nP && l <= t; l++) Th(l, t) = psi[t - l];
    arma::vec lam;
    const arma::vec g = VB::path_mean_and_lag_grad(lam, m, y, Th, par1, par2);
    return Rcpp::List::create(Rcpp::Named("lambda") = Rcpp::NumericVector(lam.begin(), lam.end()),
                              Rcpp::Named("grad") = Rcpp::NumericVector(g.begin(), g.end()));
}

// get_output of an engine whose stored psi holds the given matrix.
// [[Rcpp::export]]
Rcpp::List vb_output_with_psi(Rcpp::List model_settings, Rcpp::List settings, arma::mat psi) {
    Model m(model_settings);
    VB::Hybrid h(m, settings);
    h.psi_stored = psi;
    return h.get_output();
}
