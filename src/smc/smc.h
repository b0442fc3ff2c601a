#ifndef VROX_SMC_SMC_H
#define VROX_SMC_SMC_H

// Particle machinery shared by every sequential Monte Carlo engine:
// systematic resampling, weighted draws, initial draws of static parameters,
// the Gaussian look-ahead weights and the linearised optimal proposal of the
// auxiliary particle filter, the self-contained auxiliary filter used by the
// hybrid engine, the forward filter of the smoothing engines and the
// backward index draw of forward-filtering backward-sampling.
//
// The filters are auxiliary particle filters: at time t the particles of t-1
// are weighted by a look-ahead approximation lambda_i ~ p(y_t | x_{t-1,i})
// built from a Gaussian approximation of the observation on the scale of the
// linear predictor, resampled by those weights (times the weights they carry),
// propagated, and corrected by the ratio of the true likelihood to the
// look-ahead. The estimate of p(y_t | y_{1:t-1}) is then
//
//   sum_i W_i lambda_i  x  (1/N) sum_m p(y_t | x_{t,m}) / lambda_{a_m},
//
// with W the normalised weights of t-1 and a_m the parent of particle m, and
// the log marginal likelihood is the sum of its logarithms over t = 1 .. nT.

#include <memory>
#include <vector>

#include "common.h"
#include "model/gauss.h"
#include "model/model.h"
#include "smc/forward.h"
#include "smc/summary.h"

namespace SMC {

// Log density of N(mean, U'U) at x (k = U.n_rows values), U upper triangular
// (model/gauss.h).
inline double log_gauss_chol(const double *x, const double *mean, const arma::mat &U, double *buf) {
    return Gauss::log_density_factor(x, mean, U, buf);
}

// Seasonal term of the transfer value at time t when the seasonal effects
// are not in the state (the same checks as the transfer function).
double seasonal_term(const Season &season, arma::uword t);

// Covariate part of the zero-inflation logit at every time point (zeros
// without covariates); `who` names the engine in the error message.
arma::vec zero_covariate_term(const ZeroInflation &zero, arma::uword n, const char *who);

// How a forward pass leaves its particle store (forward_filter): slice t - 1
// holding the first-stage parents of slice t, column m the parent of column m
// (PARENTS_IN_PLACE), the same with every earlier slice moved along so that
// each column is one particle's path (PATHS_IN_PLACE), or the particles of
// each time as they were propagated, with their log-weights (WEIGHTED).
enum StoreLayout { PARENTS_IN_PLACE = 0, PATHS_IN_PLACE = 1, WEIGHTED = 2 };

// The number of particles of every particle engine unless its settings say
// otherwise (also the number of smoothed paths, which follows it).
static const unsigned int DEFAULT_PARTICLES = 1000;

class SequentialMonteCarlo {
  public:
    arma::vec weights;        // particle weights; the forward filter leaves its final weights here
    arma::cube Theta;         // nP x N x (nT + 1) filtered particles
    arma::cube Theta_smooth;  // smoothed particles
    arma::mat z_particles;    // N x (nT + 1) zero-inflation indicators of the forward particles
    arma::mat z_smooth;
    unsigned int N = DEFAULT_PARTICLES;
    unsigned int M = DEFAULT_PARTICLES;
    unsigned int num_backward = 1;
    unsigned int nforecast = 0;
    bool use_discount = false;
    double discount_factor = 0.95;
    bool do_smoothing = false;
    // The "store" setting: "full" (the default) returns every particle of
    // every time point ("Theta_stored", "psi_stored"); "minimal" keeps only
    // what the summaries need while filtering and returns psi of every
    // particle at every time ("psi_stored") and the joint particle state of
    // the last time point ("Theta_last", nP x N), so that the particle store
    // (nP doubles per particle and time point) is neither allocated nor
    // paged in; "rt" is "minimal" plus the instantaneous reproduction number
    // of every stored particle at every time ("Rt_stored", n x N, columns as
    // in "psi_stored"; model/transfer.h), taken from each slice as psi is.
    // That R_t is a function of a day's whole state, so it is all a caller
    // needs of the store beyond psi, at one double per particle and time.
    // Failures of the last forward pass (forward.h): steps whose look-ahead
    // was flat because no particle could reach the count, and steps at which
    // every particle had weight zero.
    ForwardCounts counts;
    bool store_full = true;
    bool store_rt = false;
    Rcpp::List output;
    arma::vec qprob;
    // The R array behind the cube the driver returns as "Theta_stored"
    // (Theta or Theta_smooth), so that the particle store reaches R without
    // a copy; empty while that cube owns its memory.
    Rcpp::NumericVector store;
    // Every R array a cube of this engine has been bound to, kept alive for
    // as long as the engine (a cube may outlive its turn as `store`).
    std::vector<Rcpp::NumericVector> bound_arrays;

    SequentialMonteCarlo();
    explicit SequentialMonteCarlo(const Rcpp::List &settings);
    virtual ~SequentialMonteCarlo() = default;

    // Settings every particle engine shares (smc.cpp documents "store",
    // which is read but not listed).
    static Rcpp::List default_settings();

    // Sizes `cube` nr x nc x ns over the memory of a new R array kept in
    // `store` (contents not initialised). The cube's size is fixed
    // afterwards; the array lives as long as the engine or the fit holding it.
    void bind_store(arma::cube &cube, arma::uword nr, arma::uword nc, arma::uword ns);

    // Refuses store = "rt" for a model without the instantaneous
    // reproduction number (TransFunc::inst_rt_defined); `who` names the
    // engine.
    void check_store(const Model &model, const char *who) const;

    // The psi record of store = "minimal" or "rt" over the n = y.n_elem time
    // points (recording R_t as well for "rt").
    std::unique_ptr<PsiRecord> new_record(const Model &model, const arma::vec &y) const;

    // Sizes Theta (nP x N) for a forward pass over the n = y.n_elem time
    // points and returns the psi record of store = "minimal" or "rt" without
    // smoothing (null otherwise). With the record Theta holds two slices used
    // in turn when n > 2 and ring_ok, else n slices; with store = "full" and
    // no smoothing the n slices are the R array returned as the stored draws.
    std::unique_ptr<PsiRecord> size_forward_store(const Model &model, const arma::vec &y, bool ring_ok);

    // The stored draws of store = "minimal" or "rt" taken from the first n
    // slices of a cube the engine keeps whole (its smoothed particles):
    // "psi_stored", "Theta_last" (slice n - 1) and, for "rt", "Rt_stored"
    // (from `rt` when the engine recorded it while building the cube).
    void output_from_cube(const arma::cube &C, arma::uword n, const Model &model, const arma::vec &y,
                          const RtRecord *rt = nullptr);

    // Zero-inflation indicators of the forward particles (z_particles, N x
    // n): column 0 drawn with the activity probability of time 0 (intercept
    // and covariates), every other column 1 until the filter draws it; no
    // indicators without zero inflation.
    void draw_initial_indicators(const Model &model, arma::uword n);

    // Systematic resampling with one uniform draw: indices into w,
    // non-decreasing. A total weight <= EPS (or a non-finite one) gives the
    // identity and draws nothing.
    static arma::uvec get_resample_index(const arma::vec &w);
    // Core of the above on raw memory (idx must hold n entries).
    static void resample_index(const double *w, arma::uword n, arma::uword *idx);

    // One index drawn with probabilities proportional to prob[0 .. n-1]
    // (inverse distribution function, one uniform draw); 0-based or 1-based.
    static int sample(int n, const arma::vec &prob, bool zero_based);

    // n draws of a static parameter from its prior record, redrawing
    // non-finite or non-positive gamma draws at most max_iter times.
    static arma::vec draw_param_init(const Dist &dist, unsigned int n, unsigned int max_iter);

    // The observation on the scale of the linear predictor used by the
    // look-ahead: mu2ft(y_t), except that a count the link cannot map (a zero
    // under the exponential link, 0 or 1 under the logistic link) is replaced
    // by half a count (exponential) or clamped into [0.001, 0.999] (logistic)
    // so that the look-ahead stays finite.
    static double lookahead_target(double y, LinkFunc::Func link);

    // Look-ahead log-weights q of the particles at t - 1 (columns of
    // Theta_prev): the log density of yhat_t under N(f, V(mu)), f the transfer
    // value of the deterministic transition of the particle.
    static arma::vec first_stage_weights(const Model &model, unsigned int t, const arma::mat &Theta_prev,
                                         const arma::vec &y);

    // Linearised optimal proposal. Without a full-rank state error, q is the
    // look-ahead log-weight and the proposal mean the deterministic
    // transition. With it, the proposal for particle i is N(prop_mean_i,
    // P_i^-1), P_i the precision of the state given the linearised
    // observation; prop_factor slice i holds inv(R_i) with P_i = R_i' R_i, so
    // that mean + inv(R_i) z (z standard normal) is a draw from the proposal,
    // and q_i is the log density of yhat under the linearised predictive.
    // Per-particle W (W_per_particle) and per-particle seasonal coefficients,
    // dispersion and lag parameters (columns of param_particles) are read
    // only when their flags are set.
    static void first_stage_proposal(arma::vec &q, arma::mat &prop_mean, arma::cube &prop_factor,
                                     const Model &model, unsigned int t, const arma::mat &Theta_prev,
                                     const arma::vec &W_particles, const arma::mat &param_particles,
                                     const arma::vec &y, bool W_per_particle, bool seas_rho_per_particle,
                                     bool lag_per_particle, bool use_discount, double discount_factor);

    // Self-contained auxiliary particle filter over the whole series (the
    // forward loop of forward.h); writes the genealogy-averaged states
    // (state_mean, nP x n), every slice of particles (nP x N x n) and the
    // averaged zero indicators (active_prob, length n) and returns the log
    // marginal likelihood estimate. The fast path (sliding transfer, shift
    // system) evaluates the transfer inline with any gain; allow_fast = false
    // forces the general path, which gives the same filter. When path is
    // given, it receives one state path (nP x n) drawn from the filter's
    // approximation of the smoothing distribution: a final particle traced
    // back through its ancestors. Unlike the genealogy average, such a path
    // has the roughness of a real one (the average is smoother than any
    // path), which is what the score of the state variance needs.
    static double auxiliary_filter0(arma::mat &state_mean, arma::cube &particles, arma::vec &active_prob,
                                    Model &model, const arma::vec &y, unsigned int N, bool use_discount,
                                    double discount_factor, bool allow_fast = true, arma::mat *path = nullptr);

    // Forward auxiliary particle filter over Theta (slice 0 holds the initial
    // particles, z_particles column 0 their indicators under zero inflation)
    // on the forward loop of forward.h, the store left as `layout` says. Row
    // t of lw_history holds the log-weights the particles stored in slice
    // t - 1 carry: minus their look-ahead log-weights after their first-stage
    // resampling, or with WEIGHTED their own; eff the effective sample sizes;
    // `weights` receives the final weights and `counts` the failures.
    // Returns the log marginal likelihood estimate. With a record, slice t
    // is handed to it once final, lw_history is left empty, and Theta may
    // hold only two slices (used in turn) when the history is not resampled.
    double forward_filter(arma::cube &Theta, arma::mat &z_particles, arma::mat &lw_history, arma::vec &eff,
                          const arma::cube &Wt_cube, Model &model, const arma::vec &y, unsigned int N,
                          StoreLayout layout, bool use_discount, bool verbose, bool allow_fast = true,
                          PsiRecord *record = nullptr);

    // Backward index draws: for each smoothed particle k at t, one filtered
    // particle at t - 1 drawn with probability proportional to
    // exp(log_prior_i) N(x_t,k; x_{t-1,i}, W) (matrix form) or to
    // exp(log_prior_i) N(psi_t,k; psi_{t-1,i}, sd_k^2) (row form). An empty
    // log_prior means equal prior weights.
    arma::uvec get_smooth_index(const arma::mat &Theta_now, const arma::mat &Theta_prev, const arma::mat &W,
                                const arma::vec &log_prior = arma::vec()) const;
    arma::uvec get_smooth_index(const arma::rowvec &psi_now, const arma::rowvec &psi_prev, const arma::vec &sd,
                                const arma::vec &log_prior = arma::vec()) const;
};

} // namespace SMC

#endif
