/*
 * Runs the auxiliary particle filter once on a model built from settings and returns its value L,
 * the state means and one sampled path to R.
 */
#include "model/model.h"
#include "smc/smc.h"

// Auxiliary filter with one sampled smoothing path (record_ancestry and
// ess_every_step as given, no discounting).
// [[Rcpp::export]]
Rcpp::List smc_aux_path(Rcpp::List settings, arma::vec y, unsigned int N, bool record_ancestry,
                        bool ess_every_step, bool allow_fast) {
    Model m(settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, y.n_elem - 1, m.season.P);
    arma::mat state_mean, path;
    arma::cube particles;
    // Needed only as an output argument; its contents are not returned.
    arma::vec active(y.n_elem);
    // The path comes back through the trailing pointer, an argument that smc_aux leaves out.
    const double L = SMC::SequentialMonteCarlo::auxiliary_filter0(state_mean, particles, active, m, y, N,
                                                                  record_ancestry, ess_every_step, false, 0.95,
                                                                  allow_fast, &path);
    return Rcpp::List::create(Rcpp::Named("L") = L, Rcpp::Named("state_mean") = state_mean,
                              Rcpp::Named("path") = path);
}
