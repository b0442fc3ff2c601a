/*
 * Exposes the particle filter's steps to R one at a time, so that tests can call resampling,
 * weight normalisation, proposals and whole filter passes with inputs they choose. Functions that
 * need a model build a fresh one from the settings list through smc_model, run one or two filter
 * calls on it and return the results as a named list. No model or filter object outlives a call,
 * so the calls can be made in any order. Functions that draw random numbers still share the
 * generator's state, so repeatable results need a seed.
 */
#include "model/model.h"
#include "smc/smc.h"
#include "smc/ffbs.h"
#include "smc/weights.h"

// Model from settings with the seasonal design built for n - 1 steps, as the
// driver prepares it.
static Model smc_model(const Rcpp::List &settings, arma::uword n) {
    Model m(settings);
    // A period of 0 means no seasonal part, and X is then left as the constructor set it. A series
    // of 100 values gives 99 steps here. n is unsigned, so it must be at least 1: n - 1 would wrap
    // round at 0.
    if (m.season.period != 0) m.season.X = build_season_X(m.season.period, n - 1, m.season.P);
    return m;
}

// [[Rcpp::export]]
arma::uvec smc_resample(arma::vec w) { return SMC::SequentialMonteCarlo::get_resample_index(w); }

// Normalised weights of log-weights, the log mean of their exponentials
// and the effective sample size.
// [[Rcpp::export]]
Rcpp::List smc_normalise(arma::vec lw) {
    // Sized before the call because the normalisation writes through a raw pointer and can't grow
    // the vector.
    arma::vec w(lw.n_elem);
    // Passing log(n) turns the log of the sum into the log of the mean: for lw = (0, 0) the
    // exponentials sum to 2, and log 2 - log 2 gives 0. This has to run before the effective
    // sample size is taken, since it fills w.
    const double l = SMC::normalise_log_weights(lw.memptr(), w.memptr(), lw.n_elem,
                                                std::log(static_cast<double>(lw.n_elem)), "probe", 3);
    return Rcpp::List::create(Rcpp::Named("logmean") = l, Rcpp::Named("w") = w,
                              Rcpp::Named("ess") = SMC::effective_sample_size(w.memptr(), w.n_elem));
}

// [[Rcpp::export]]
int smc_sample(int n, arma::vec prob, bool zero_based) {
    return SMC::SequentialMonteCarlo::sample(n, prob, zero_based);
}

// [[Rcpp::export]]
arma::vec smc_draw_param_init(std::string name, double par1, double par2, unsigned int n, unsigned int max_iter) {
    return SMC::SequentialMonteCarlo::draw_param_init(Dist(name, par1, par2), n, max_iter);
}

// [[Rcpp::export]]
Rcpp::List smc_settings(Rcpp::List settings) {
    SMC::SequentialMonteCarlo s(settings);
    // The fields are read straight after construction, before any filter has run, so weights and
    // qprob show their starting values.
    return Rcpp::List::create(Rcpp::Named("N") = s.N, Rcpp::Named("M") = s.M,
                              Rcpp::Named("nforecast") = s.nforecast, Rcpp::Named("use_discount") = s.use_discount,
                              Rcpp::Named("discount_factor") = s.discount_factor,
                              Rcpp::Named("do_smoothing") = s.do_smoothing, Rcpp::Named("weights") = s.weights,
                              Rcpp::Named("qprob") = s.qprob);
}

// Auxiliary particle filter; `var` (when given) replaces the state error
// covariance after the model is built, `active_len` the length of active_prob.
// [[Rcpp::export]]
Rcpp::List smc_aux(Rcpp::List settings, arma::vec y, unsigned int N, bool use_discount, double discount_factor,
                   bool allow_fast,
                   Rcpp::Nullable<Rcpp::NumericMatrix> var = R_NilValue, int active_len = -1) {
    Model m = smc_model(settings, y.n_elem);
    // Replaces the covariance only. par1, returned below as W, isn't changed by this assignment,
    // so the two can differ on purpose.
    if (var.isNotNull()) m.derr.var = Rcpp::as<arma::mat>(var.get());
    arma::mat state_mean;
    arma::cube particles;
    // Any negative active_len selects the series length: with 50 observations, -1 gives 50 zeros,
    // while 10 gives 10. The zero fill means that entries the filter doesn't write come back as 0.
    // state_mean and particles are passed in empty.
    arma::vec active(active_len < 0 ? y.n_elem : static_cast<arma::uword>(active_len), arma::fill::zeros);
    const double L = SMC::SequentialMonteCarlo::auxiliary_filter0(state_mean, particles, active, m, y, N,
                                                                  use_discount, discount_factor, allow_fast);
    return Rcpp::List::create(Rcpp::Named("L") = L, Rcpp::Named("state_mean") = state_mean,
                              Rcpp::Named("particles") = particles, Rcpp::Named("active_prob") = active,
                              Rcpp::Named("W") = m.derr.par1);
}

// Forward filter from FFBS-style initial particles.
// [[Rcpp::export]]
Rcpp::List smc_forward(Rcpp::List settings, arma::vec y, unsigned int N, bool resample_history, bool allow_fast) {
    Model m = smc_model(settings, y.n_elem);
    SMC::SequentialMonteCarlo s;
    // One slice per time point, one column per particle. Only slice 0 gets random starting states,
    // so y needs at least one value.
    arma::cube Theta(m.nP, N, y.n_elem, arma::fill::zeros);
    Theta.slice(0).randn();
    arma::mat z;
    // Without zero inflation z stays an empty matrix.
    if (m.zero.inflated) z.ones(N, y.n_elem);
    arma::mat lw;
    arma::vec eff;
    arma::cube Wt;
    // The filter is called on an object because the weights it leaves in s are part of the result
    // and are read afterwards.
    const double L = s.forward_filter(Theta, z, lw, eff, Wt, m, y, N,
                                      resample_history ? SMC::PATHS_IN_PLACE : SMC::PARENTS_IN_PLACE, false, false,
                                      allow_fast);
    return Rcpp::List::create(Rcpp::Named("L") = L, Rcpp::Named("Theta") = Theta, Rcpp::Named("lw") = lw,
                              Rcpp::Named("eff") = eff, Rcpp::Named("weights") = s.weights);
}

// Look-ahead weights and the optimal proposal at time t for given particles.
// [[Rcpp::export]]
Rcpp::List smc_first_stage(Rcpp::List settings, arma::vec y, unsigned int t, arma::mat Theta_prev,
                           Rcpp::Nullable<Rcpp::NumericMatrix> var = R_NilValue) {
    Model m = smc_model(settings, y.n_elem);
    // Must come before both calls below, so that the look-ahead weights and the proposal use the
    // same covariance.
    if (var.isNotNull()) m.derr.var = Rcpp::as<arma::mat>(var.get());
    arma::vec q = SMC::SequentialMonteCarlo::first_stage_weights(m, t, Theta_prev, y);
    arma::vec qp;
    arma::mat mean;
    arma::cube factor;
    // The empty vector and matrix stand in for per-particle W and parameters, which the first
    // three false flags switch off.
    SMC::SequentialMonteCarlo::first_stage_proposal(qp, mean, factor, m, t, Theta_prev, arma::vec(), arma::mat(), y,
                                                    false, false, false, false, 0.95);
    return Rcpp::List::create(Rcpp::Named("q") = q, Rcpp::Named("q_prop") = qp, Rcpp::Named("mean") = mean,
                              Rcpp::Named("factor") = factor);
}

// [[Rcpp::export]]
arma::uvec smc_smooth_index_row(arma::rowvec now, arma::rowvec prev, arma::vec sd, arma::vec log_prior) {
    SMC::SequentialMonteCarlo s;
    // The four-argument overload handles a single state row with standard deviations and a log
    // prior; smc_smooth_index_mat reaches the matrix overload, which takes W instead.
    return s.get_smooth_index(now, prev, sd, log_prior);
}

// [[Rcpp::export]]
arma::uvec smc_smooth_index_mat(arma::mat now, arma::mat prev, arma::mat W) {
    SMC::SequentialMonteCarlo s;
    return s.get_smooth_index(now, prev, W);
}

// The optimal-proposal kernel with per-particle W and parameters.
// [[Rcpp::export]]
Rcpp::List smc_first_stage_pp(Rcpp::List settings, arma::vec y, unsigned int t, arma::mat Theta_prev,
                              arma::vec W, arma::mat params, bool W_pp, bool seas_rho_pp, bool lag_pp) {
    Model m = smc_model(settings, y.n_elem);
    arma::vec q;
    arma::mat mean;
    arma::cube factor;
    // W and params are handed over whatever the flags say, so a test can turn each per-particle
    // source on separately. factor is a required output argument but isn't returned.
    SMC::SequentialMonteCarlo::first_stage_proposal(q, mean, factor, m, t, Theta_prev, W, params, y, W_pp,
                                                    seas_rho_pp, lag_pp, false, 0.95);
    return Rcpp::List::create(Rcpp::Named("q") = q, Rcpp::Named("mean") = mean);
}
