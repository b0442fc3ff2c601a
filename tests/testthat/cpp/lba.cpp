#include "lba/linear_bayes.h"
#include "model/model.h"

// Every moment of a linear Bayes fit, by the structured recursions of the
// plain shift state or by the general ones, prepared as the "lba" engine
// prepares the series (the floor of zero counts included).
// [[Rcpp::export]]
Rcpp::List lba_moments(Rcpp::List model_settings, arma::vec y, Rcpp::List settings, bool structured, bool smooth) {
    Model m(model_settings);
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, y.n_elem - 1, m.season.P);
    const arma::vec yc = LBA::LinearBayes::prepare_series(y, m.nP);
    LBA::LinearBayes lba(false, 0.95);
    lba.init(settings);
    lba.structured = structured;
    lba.filter(m, yc, 1.0);
    if (smooth) lba.smoother(m, yc);
    return Rcpp::List::create(Rcpp::Named("mt") = lba.mt, Rcpp::Named("Ct") = lba.Ct, Rcpp::Named("at") = lba.at,
                              Rcpp::Named("Rt") = lba.Rt, Rcpp::Named("ft") = lba.ft, Rcpp::Named("qt") = lba.qt,
                              Rcpp::Named("ft_post") = lba.ft_post, Rcpp::Named("qt_post") = lba.qt_post,
                              Rcpp::Named("loglik") = lba.loglik, Rcpp::Named("mt_smooth") = lba.mt_smooth,
                              Rcpp::Named("Ct_smooth") = lba.Ct_smooth);
}
