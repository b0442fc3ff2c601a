#ifndef VROX_LBA_LINEAR_BAYES_H
#define VROX_LBA_LINEAR_BAYES_H

// Linear Bayes filter and smoother: the first two moments of the state are
// propagated through the linearised system equation, a conjugate distribution
// is matched to the one-step forecast of the linear predictor and updated with
// the observed count, and the posterior moments of the linear predictor are
// mapped back to the state (dynamic generalised linear model recursion with
// linear Bayes estimation). A fixed-interval smoother runs backwards over the
// filtered moments.

#include "common.h"
#include "model/model.h"

namespace LBA {

class LinearBayes {
  public:
    arma::mat mt, at, mt_smooth;
    arma::cube Ct, Rt, Ct_smooth;
    arma::vec ft, qt, ft_post, qt_post;
    // log p(y_t | y_{0:t-1}) under the conjugate one-step forecast; 0 where
    // the observation is not used.
    arma::vec loglik;

    bool use_discount = false;
    double discount_factor = 0.95;
    std::string discount_type = "first_elem";
    bool do_reference_analysis = false;
    // Update the linear predictor at the posterior mode (see conjugate_update)
    // instead of by the conjugate distribution matched at the forecast mean.
    bool mode_update = false;
    // Times (0-based) whose filtered state moments get_output returns as
    // "filter_mean" (nP x k) and "filter_cov" (nP x nP x k), setting
    // "filter_days": the state given the counts up to each of those times,
    // what a forecast made then would have started from.
    std::vector<double> filter_days;
    // Take the O(nP^2) recursions of the plain "shift" state (lba/shift.h)
    // where they apply, instead of the general matrix products. The
    // filtered moments come out the same (the same sums in the same order);
    // the smoothed ones agree to rounding, or better than the general step
    // where R_t+1 is badly conditioned (the structured step never inverts
    // it). Off unless a caller asks: the engines that start from the filter
    // spend next to nothing in it.
    bool structured = false;

    LinearBayes(bool use_discount_ = false, double discount_factor_ = 0.95);

    static Rcpp::List default_settings();
    void init(const Rcpp::List &settings);

    // Forward recursion over the whole series; c0 scales the initial covariance.
    void filter(const Model &model, const arma::vec &y, double c0 = 1.0);
    // Fixed-interval smoother over the filtered moments (filter must have run).
    void smoother(const Model &model, const arma::vec &y);
    // Evolution variances implied by discounting the filtered covariances.
    arma::cube get_Wt(const Model &model, const arma::vec &y, double delta) const;
    // The result list; its "log_marginal_likelihood" is NaN when the
    // recursion broke down (moments no longer finite).
    Rcpp::List get_output(const Model &model) const;

    // The filter run again at the model's current parameters from this
    // fit's time-0 moments, keeping nothing but the running moments: writes
    // log p(y_t | y_0:t-1) of every t into lp (n values, 0 where no update)
    // and returns their sum, the log evidence. Requires a completed filter
    // on a series of the same length; used for many parameter values of one
    // model (a grid of scales), each from the same start.
    double evidence(const Model &model, const arma::vec &y, double *lp) const;

    // Zeros are replaced by 0.01 / nP so the conjugate updates stay proper.
    static arma::vec prepare_series(const arma::vec &y, unsigned int nP);

    // One filtering step from (m_prev, C_prev) at time t; G is the running
    // Jacobian of the system equation, updated in place.
    void filter_single_iter(unsigned int t, const arma::vec &y, const Model &model,
                            const arma::vec &m_prev, const arma::mat &C_prev, arma::mat &G,
                            arma::vec &m, arma::mat &C, arma::vec &a, arma::mat &R,
                            double &f, double &q, double &fpost, double &qpost,
                            bool update = true) const;

  private:
    // Discount-type code, resolved once per filter run.
    int dcode = first_elem;

    // Time-0 moments into the members.
    void start(const Model &model, double c0);
    // The recursion over t = 1 .. nT from the time-0 moments that `out`
    // holds; `out` says where each time's moments go (linear_bayes.cpp).
    template <class Out> void forward(const Model &model, const arma::vec &y, Out &out) const;
    // One step of the plain shift state on raw buffers (L = nP; F and RF
    // are scratch of L values each); the same inputs and outputs as
    // filter_single_iter.
    void shift_step(unsigned int t, const arma::vec &y, const Model &model, const double *m_prev,
                    const double *C_prev, double *a, double *R, double *m, double *C, double *F, double *RF,
                    double &f, double &q, double &fpost, double &qpost, bool update) const;
    // One general (Rauch-Tung-Striebel) smoothing step at k.
    void smooth_general(const Model &model, const arma::vec &y, arma::mat &G, arma::uword k);
};

// Conjugate update of the linear predictor: prior forecast (f, q) and count y
// give the posterior mean and variance (fpost, qpost). With `mode`, a count
// model with the identity link is updated at the posterior mode instead.
void conjugate_update(const Model &model, double y, double f, double &q, double &fpost, double &qpost,
                      bool mode = false);

// Log density of y under the one-step forecast that the conjugate update
// matches to the prior moments (f, q) of the linear predictor: the marginal
// of the observation after integrating the conjugate distribution out.
double predictive_logdensity(const Model &model, double y, double f, double q);

// n x 3 band of psi: mean -/+ two standard deviations from the (0,0) variances.
arma::mat psi_band(const arma::mat &M, const arma::cube &C);

} // namespace LBA

#endif
