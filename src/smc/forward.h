#ifndef VROX_SMC_FORWARD_H
#define VROX_SMC_FORWARD_H

// The forward loop of every particle filter, with its one weighting policy.
//
// Every particle engine ("ffbs", "tfs", "mcs", "pl" and the auxiliary filter
// of the hybrid engine) runs its forward pass through run_forward below.
// The loop owns the time steps, the weights, the resampling, the evidence,
// the zero-inflation indicators and the diagnostics; an engine supplies only
// its moves, as hooks:
//
//   begin_step(t)         per-step state of the engine (discounted noise)
//   has_lookahead()       whether the first stage weighs by a look-ahead
//   lookahead(t)          the log look-ahead q_i of each particle at t - 1
//                         into step.qs (any value; -Inf where a particle
//                         cannot reach y_t)
//   parents(t, a)         the parents a_m the first stage drew
//   propagate(m, i, t, ladj)
//                         moves parent i into new particle m and returns the
//                         mean of y_t at it; ladj receives log prior - log
//                         proposal when the proposal is not the transition
//   loglik(mu)            log density of y_t at mean mu (the particle's own
//                         parameters where it carries them)
//   observed(m, active)   moves that condition on y_t, once particle m's
//                         weight and indicator are known (parameter learning)
//   step_done(t)          what the engine keeps of step t
//   final_resample(e)     the resampling that ends the pass
//
// The policy, fixed here once for every engine:
//
// 1. Initial particles (initial_particles, kernel.h): the "identity"
//    system's coefficients uniform on (0, 1), every other state element
//    standard normal (psi and its lags from the model's prior of psi_0 where
//    the model gives one), a seasonal block carried in the state uniform on
//    its bounds; zero-inflation indicators drawn with the activity probability of
//    time 0.
// 2. First stage, at every step: each particle at t - 1 carries the weight
//    w_i of the previous step; the parents are drawn by systematic resampling
//    from w_i lambda_i, lambda_i = exp(q_i) the look-ahead (lambda = 1 for an
//    engine without one, which makes the step a bootstrap step). A missing
//    count has a flat look-ahead.
// 3. Zero inflation (one look-ahead and one proposal). The count process is
//    active at t with probability p_t(z_t-1) = logistic(intercept + coef
//    z_t-1 + beta' X_t). The look-ahead becomes p lambda_i + (1 - p) [y_t = 0],
//    formed on the logarithmic scale. A positive count makes the indicator 1;
//    a zero count draws it from its conditional p l / (p l + 1 - p), l the
//    likelihood of the zero when active, and the weight is the indicator
//    integrated out, log(p l + 1 - p); on a missing day it follows its chain
//    and the weight is 1.
// 4. Second stage: log w_m = log p(y_t | x_t,m) + ladj - q_a_m.
// 5. Evidence: log p(y_t | y_1:t-1) ~ log(sum w lambda / sum w) +
//    log(mean of the second-stage weights).
// 6. Failures: a NaN or +Inf look-ahead or weight is an error naming the
//    engine, the quantity and the time. A look-ahead that is -Inf for every
//    particle is replaced by a flat one (the first stage is only a proposal)
//    and counted. A step at which every weight is zero (no particle can
//    produce y_t) contributes -Inf to the evidence, its weights are set equal
//    so that the particles carry on as drawn, and it is counted.
// 7. Diagnostics: ess[t] is the effective sample size (sum w)^2 / sum w^2 of
//    the second-stage weights of step t.
// 8. The pass ends with one resampling by the final weights, so that the
//    particles of the last time are equally weighted.

#include <cmath>
#include <limits>

#include "common.h"
#include "model/model.h"
#include "smc/kernel.h"
#include "smc/weights.h"

namespace SMC {

// Failures counted by a forward pass (policy points 6).
struct ForwardCounts {
    unsigned int flat_lookahead = 0; // steps whose look-ahead was -Inf for every particle
    unsigned int failed_steps = 0;   // steps at which every particle had weight zero
};

// The zero-inflation indicators of the particles (policy point 3): z holds
// those of the particles at t - 1 (in the order the loop indexes them), zn
// those of the new particles at t.
class ZeroChain {
  public:
    ZeroChain(const Model &model, arma::uword n, arma::uword N, const char *who);
    bool on() const { return on_; }
    // Indicators of time 0, drawn with the activity probability of time 0.
    void draw_initial();
    // The look-ahead of every particle with zero inflation, in place.
    void lookahead(arma::vec &q, unsigned int t, bool y_zero) const;
    // Draws the indicator of new particle m (parent i) and returns the log
    // weight of y_t (ll_active: its log density when the process is active).
    double weigh(arma::uword m, arma::uword i, unsigned int t, bool miss, bool y_zero, double ll_active);
    void advance() { z.swap(zn); }
    // Reorders z by idx (a resampling of the particles at t - 1).
    void reorder(const arma::uword *idx);
    double p_active(unsigned int t, double z_prev) const { return logistic(zint + zcoef * z_prev + zdot[t]); }

    arma::vec z, zn;

  private:
    bool on_;
    double zint = 0.0, zcoef = 0.0;
    arma::vec zdot, buf;
};

// The state of one forward pass that the loop and the engine's hooks share.
struct ForwardPass {
    ForwardPass(const Model &model, const arma::vec &y, arma::uword N, bool allow_fast, const char *who);

    const Model &model;
    const arma::vec &y;
    const arma::uword N;
    const unsigned int nT;
    const char *who;
    ForwardStep step;   // the per-step plan, the look-ahead and the first-stage parents (kernel.h)
    ZeroChain zero;
    arma::vec w;        // carried weights (relative to the largest)
    arma::vec lw;       // second-stage log-weights of the current step
    arma::vec ess;      // n: effective sample size of each step's second-stage weights
    arma::uvec e;       // the final resampling
    ForwardCounts counts;
    double log_evidence = 0.0;
};

// Policy point 6 for the look-ahead: centres step.qs on its largest value
// and fills step.lam; a look-ahead that is -Inf everywhere becomes flat and
// is counted.
void center_lookahead(ForwardPass &pass, unsigned int t);

// Policy points 5 and 6 for the second stage: the weights from pass.lw into
// pass.w, the step's evidence added to the pass, ess[t] and the count.
void close_step(ForwardPass &pass, unsigned int t);

template <class Engine> double run_forward(ForwardPass &pass, Engine &eng, bool verbose, const char *progress) {
    ForwardStep &step = pass.step;
    ZeroChain &zero = pass.zero;
    const arma::uword N = pass.N;
    for (unsigned int t = 1; t <= pass.nT; t++) {
        interrupts::poll();
        eng.begin_step(t);
        step.prepare(t, true);
        const bool miss = step.miss, y_zero = step.y_zero;

        // First stage.
        if (eng.has_lookahead()) {
            eng.lookahead(t);
            if (zero.on() && !miss) zero.lookahead(step.qs, t, y_zero);
            center_lookahead(pass, t);
        } else {
            step.qs.zeros();
            step.lam.ones();
        }
        pass.log_evidence += step.first_stage(pass.w.memptr());
        const arma::uvec &a = step.a;
        eng.parents(t, a);

        // Propagation and second stage.
        for (arma::uword m = 0; m < N; m++) {
            const arma::uword i = a[m];
            double ladj = 0.0;
            const double mu = eng.propagate(m, i, t, ladj);
            double ll;
            if (zero.on())
                ll = zero.weigh(m, i, t, miss, y_zero, miss ? 0.0 : eng.loglik(mu));
            else
                ll = miss ? 0.0 : eng.loglik(mu);
            eng.observed(m, zero.on() ? zero.zn[m] != 0.0 : true);
            pass.lw[m] = ll + ladj - step.qs[i];
        }
        close_step(pass, t);
        eng.step_done(t);
        if (zero.on()) zero.advance();
        if (verbose && progress != nullptr) Rprintf(progress, t, pass.nT);
    }
    if (pass.nT > 0) {
        systematic_resample(pass.w.memptr(), N, pass.e.memptr());
        if (zero.on()) zero.reorder(pass.e.memptr());
        eng.final_resample(pass.e);
        pass.w.ones();
    }
    if (verbose && progress != nullptr) Rprintf("\n");
    return pass.log_evidence;
}

} // namespace SMC

#endif
