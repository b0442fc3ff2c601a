#include "model/model.h"
#include "smc/kernel.h"
#include "smc/smc.h"

// Auxiliary filter with one sampled smoothing path (no discounting).
// [[Rcpp::export]]
Rcpp::List smc_aux_path(Rcpp::List settings, arma::vec y, unsigned int N, bool allow_fast) {
    Model m(settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, y.n_elem - 1, m.season.P);
    arma::mat state_mean, path;
    arma::cube particles;
    arma::vec active(y.n_elem);
    const double L = SMC::SequentialMonteCarlo::auxiliary_filter0(state_mean, particles, active, m, y, N, false,
                                                                  0.95, allow_fast, &path);
    return Rcpp::List::create(Rcpp::Named("L") = L, Rcpp::Named("state_mean") = state_mean,
                              Rcpp::Named("path") = path);
}

// The per-step form of the observation log-density (kernel.h) at each of the
// means mu for one count y.
// [[Rcpp::export]]
arma::vec smc_step_loglik(double y, std::string obs, double rho, arma::vec mu) {
    SMC::StepLoglik ll;
    ll.prepare(y, SMC::whole_count(y), AVAIL::lookup(ObsDist::obs_list, obs), rho);
    arma::vec out(mu.n_elem);
    for (arma::uword i = 0; i < mu.n_elem; i++) out[i] = ll(mu[i]);
    return out;
}
