#include "model/prior.h"
#include "model/approx.h"
#include "linalg.h"

// ---- priors ----------------------------------------------------------------

// Dist::init applied to a record that starts as (name, par1, par2).
// [[Rcpp::export]]
Rcpp::List prior_dist_init(Rcpp::List s, std::string name, double par1, double par2) {
    Dist d(name, par1, par2);
    d.init(s);
    return Rcpp::List::create(Rcpp::_["name"] = d.name, Rcpp::_["par1"] = d.par1,
                              Rcpp::_["par2"] = d.par2);
}

// Prior::init applied to a record whose infer flag and mh_sd were already set,
// so the test can see what init keeps and what it resets.
// [[Rcpp::export]]
Rcpp::List prior_init(Rcpp::List s, bool infer0, double mh_sd0) {
    Prior p("gamma", 5.0, 6.0, infer0, mh_sd0);
    p.init(s);
    return Rcpp::List::create(Rcpp::_["name"] = p.name, Rcpp::_["par1"] = p.par1,
                              Rcpp::_["par2"] = p.par2, Rcpp::_["infer"] = p.infer,
                              Rcpp::_["mh_sd"] = p.mh_sd);
}

// [[Rcpp::export]]
Rcpp::NumericVector prior_dprior(Rcpp::NumericVector x, std::string name, double par1, double par2,
                                 bool log, double jac) {
    const Dist d(name, par1, par2);
    Rcpp::NumericVector out(x.size());
    for (R_xlen_t i = 0; i < x.size(); i++) out[i] = Prior::dprior(x[i], d, log, jac);
    return out;
}

// [[Rcpp::export]]
Rcpp::NumericVector prior_dlogprior_dpar(Rcpp::NumericVector x, std::string name, double par1,
                                         double par2, bool jac, bool flip) {
    const Dist d(name, par1, par2);
    Rcpp::NumericVector out(x.size());
    for (R_xlen_t i = 0; i < x.size(); i++) out[i] = Prior::dlogprior_dpar(x[i], d, jac, flip);
    return out;
}

// ---- multivariate normal densities ------------------------------------------

// [[Rcpp::export]]
double mvn_dmvnorm(arma::vec x, arma::vec mu, arma::mat Sigma, bool log) {
    return MVNorm::dmvnorm(x, mu, Sigma, log);
}

// [[Rcpp::export]]
double mvn_dmvnorm0(arma::vec x, arma::vec v, arma::mat L, bool log) {
    return MVNorm::dmvnorm0(x, v, L, log);
}

// [[Rcpp::export]]
double mvn_dmvnorm2(arma::vec x, arma::vec mu, arma::mat Omega, bool log) {
    return MVNorm::dmvnorm2(x, mu, Omega, log);
}

// ---- Gaussian observation approximation --------------------------------------

// [[Rcpp::export]]
double approx_vt_scalar(double mu, std::string obs, double rho, std::string link) {
    return ApproxDisturbance::func_Vt_approx(mu, ObsDist(obs, 0.0, rho), link);
}

// [[Rcpp::export]]
arma::vec approx_vt_vec(arma::vec mu, std::string obs, double rho, std::string link) {
    return ApproxDisturbance::func_Vt_approx(mu, ObsDist(obs, 0.0, rho), link);
}

// The whole approximation at disturbances wt (length nT + 1): state, rows of
// the increment matrix, intercepts, sensitivity matrix and linear predictor.
// A season with period 0 adds nothing.
// [[Rcpp::export]]
Rcpp::List approx_build(unsigned int nT, std::string gain, arma::vec Fphi, arma::vec wt, arma::vec y,
                        unsigned int period, arma::mat X, arma::vec val) {
    ApproxDisturbance a(nT, gain);
    a.Fphi = Fphi;
    a.set_wt(wt);
    a.update_f0(y);
    Rcpp::List rows(nT);
    for (unsigned int t = 1; t <= nT; t++) rows[t - 1] = a.get_increment_matrix_byrow(t, y);
    a.update_Fn(y);
    Season season;
    season.period = period;
    season.X = X;
    season.val = val;
    return Rcpp::List::create(Rcpp::_["psi"] = a.psi, Rcpp::_["hpsi"] = a.hpsi,
                              Rcpp::_["dhpsi"] = a.dhpsi, Rcpp::_["rows"] = rows,
                              Rcpp::_["f0"] = a.f0, Rcpp::_["Fn"] = a.Fn,
                              Rcpp::_["eta"] = a.get_eta_approx(season));
}

// One row of the increment matrix of a freshly sized approximation.
// [[Rcpp::export]]
arma::vec approx_row(unsigned int nT, unsigned int t, arma::vec y) {
    ApproxDisturbance a(nT, "identity");
    a.Fphi.fill(0.5);
    a.set_wt(a.wt);
    return a.get_increment_matrix_byrow(t, y);
}

// update_f0 on state vectors set directly (they may disagree in length).
// [[Rcpp::export]]
arma::vec approx_f0_raw(unsigned int nT, arma::vec Fphi, arma::vec psi, arma::vec hpsi,
                        arma::vec dhpsi, arma::vec y) {
    ApproxDisturbance a(nT, "identity");
    a.Fphi = Fphi;
    a.psi = psi;
    a.hpsi = hpsi;
    a.dhpsi = dhpsi;
    a.update_f0(y);
    return a.f0;
}

// ---- linear algebra ---------------------------------------------------------

// [[Rcpp::export]]
arma::mat linalg_spd_inverse(arma::mat X) { return spd_inverse(X); }

// func_Vt_approx through a built model's resolved codes and through its
// keywords, for comparison.
// [[Rcpp::export]]
Rcpp::NumericVector approx_vt_model(Rcpp::List settings, double mu) {
    Model m(settings);
    return Rcpp::NumericVector::create(ApproxDisturbance::func_Vt_approx(mu, m),
                                       ApproxDisturbance::func_Vt_approx(mu, m.dobs, m.flink));
}
