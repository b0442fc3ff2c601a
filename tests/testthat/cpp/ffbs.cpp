#include "smc/ffbs.h"

// Ancestor draws of the backward sampler: one per entry of `now`, with the
// day's values `prev`, prior log-weights (empty: equal) and standard
// deviation sd.
// [[Rcpp::export]]
arma::uvec ffbs_ancestor_draws(arma::vec now, arma::vec prev, double sd, arma::vec log_prior) {
    SMC::AncestorSampler s;
    s.prepare(prev.memptr(), log_prior.n_elem ? log_prior.memptr() : nullptr, prev.n_elem, sd);
    arma::uvec b(now.n_elem);
    for (arma::uword k = 0; k < now.n_elem; k++) b[k] = s.draw(now[k]);
    return b;
}
