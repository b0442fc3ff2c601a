#include "model/model.h"
#include "model/obs.h"
#include "model/transfer.h"
#include "smc/backward.h"
#include "smc/tfs.h"

// The backward filter of "tfs" started exactly: the forward pass runs, then
// the particles at nT are replaced by draws from the artificial prior at nT
// weighted by the likelihood of y_nT, so that the backward particles at t
// target gamma_t(x) p(y_t:nT | x) exactly. Returns psi of the backward
// particles at time 1 and their weights.
// [[Rcpp::export]]
Rcpp::List tfs_backward_exact_start(Rcpp::List settings, arma::vec y, unsigned int N) {
    Model m(settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, y.n_elem - 1, m.season.P);
    SMC::TFS e(m, Rcpp::List::create(Rcpp::Named("num_particle") = N));
    e.infer(m, y, false);
    const arma::uword nT = y.n_elem - 1, nP = m.nP;
    arma::mat pm;
    arma::cube pp;
    SMC::artificial_prior(pm, pp, m, y, arma::cube(), false);
    const arma::mat U = arma::chol(arma::inv_sympd(pp.slice(nT)));
    arma::vec lw(N);
    for (unsigned int j = 0; j < N; j++) {
        const arma::vec x = pm.col(nT) + U.t() * arma::randn<arma::vec>(nP);
        e.Theta.slice(nT).col(j) = x;
        const double f = TransFunc::func_ft(m, static_cast<int>(nT), x, y);
        lw[j] = ObsDist::loglike(y[nT], m.obs_code, LinkFunc::ft2mu(f, m.link_code, 0.0, 1.0), m.dobs.par2, true);
    }
    e.weights = arma::exp(lw - lw.max());
    e.backward_filter(m, y, false);
    return Rcpp::List::create(Rcpp::Named("psi") = arma::vec(e.psi_back.col(1)),
                              Rcpp::Named("w") = e.weights);
}

#include "smc/backward_gains.h"

// Transfer values of the columns of X at time t from cached gains and from
// the transfer function, and the gains of slice X1 (whose parents are the
// columns of X0) recovered by ForwardGains against those evaluated directly.
// [[Rcpp::export]]
Rcpp::List tfs_cached_gains(Rcpp::List settings, arma::vec y, unsigned int t, arma::mat X0, arma::mat X1) {
    Model m(settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, y.n_elem - 1, m.season.P);
    const arma::uword nL = m.dlag.nL, nP = X1.n_rows;
    arma::vec cached(X1.n_cols), direct(X1.n_cols), from_head(X1.n_cols), h(nL);
    for (arma::uword j = 0; j < X1.n_cols; j++) {
        SMC::gains_of(X1.colptr(j), nL, m.gain_code, h.memptr());
        double head = 0.0;
        cached[j] = SMC::transfer_from_gains(m, static_cast<int>(t), X1.colptr(j), h.memptr(), nP, y, &head);
        from_head[j] = SMC::transfer_from_head(m, static_cast<int>(t), X1.colptr(j), head, h[nL - 1], nP, y);
        direct[j] = TransFunc::func_ft(m, static_cast<int>(t), arma::vec(X1.col(j)), y);
    }
    SMC::ForwardGains fg(m.gain_code, nL);
    fg.next(X0, false);
    fg.next(X1, true);
    arma::mat H(nL, X1.n_cols);
    for (arma::uword j = 0; j < X1.n_cols; j++) SMC::gains_of(X1.colptr(j), nL, m.gain_code, H.colptr(j));
    return Rcpp::List::create(Rcpp::Named("cached") = cached, Rcpp::Named("direct") = direct,
                              Rcpp::Named("from_head") = from_head,
                              Rcpp::Named("H_merge") = fg.H, Rcpp::Named("H") = H,
                              Rcpp::Named("usable") = SMC::gains_usable(m, nP));
}
