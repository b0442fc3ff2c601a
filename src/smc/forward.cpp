/*
 * Holds the zero-inflation and weight bookkeeping behind run_forward. In a step, the look-ahead is
 * mixed with the chance of an inactive zero and then centred, parents are drawn, weigh fills zn,
 * and close_step turns pass.lw into pass.w. z must stay in the order of the particles at t - 1
 * until every new particle is weighed, because weigh reads it by parent index.
 */
#include "smc/forward.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "smc/smc.h"

namespace SMC {

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();

// log(e^a + e^b) for values that may be -Inf.
inline double log_add(double a, double b) {
    const double m = std::max(a, b);
    // Without this exit, two -Inf arguments would give -Inf minus -Inf, a NaN.
    if (m == NEG_INF) return NEG_INF;
    // Factoring out the larger term keeps the exponent at or below 0, so exp cannot overflow.
    return m + std::log1p(std::exp(std::min(a, b) - m));
}

} // namespace

// ---------------------------------------------------------------------------
// Zero inflation

ZeroChain::ZeroChain(const Model &model, arma::uword n, arma::uword N, const char *who)
    : on_(model.zero.inflated) {
    if (!on_) return;
    zint = model.zero.intercept;
    zcoef = model.zero.coef;
    zdot = zero_covariate_term(model.zero, n, who);
    z.ones(N);
    zn.ones(N);
    buf.set_size(N);
}

void ZeroChain::draw_initial() {
    if (!on_) return;
    const double p0 = logistic(zint + zdot[0]);
    for (arma::uword i = 0; i < z.n_elem; i++) z[i] = (R::unif_rand() < p0) ? 1.0 : 0.0;
}

void ZeroChain::lookahead(arma::vec &q, unsigned int t, bool y_zero) const {
    for (arma::uword i = 0; i < z.n_elem; i++) {
        const double p = p_active(t, z[i]);
        const double lp = std::log(p);
        // With p = 0.8 and a look-ahead of 0.5, a zero count gives log(0.4 + 0.2), a positive one
        // log(0.4).
        q[i] = y_zero ? log_add(lp + q[i], std::log1p(-p)) : lp + q[i];
    }
}

double ZeroChain::weigh(arma::uword m, arma::uword i, unsigned int t, bool miss, bool y_zero, double ll_active) {
    const double p = p_active(t, z[i]);
    if (miss) {
        zn[m] = (R::unif_rand() < p) ? 1.0 : 0.0;
        return 0.0;
    }
    const double la = std::log(p) + ll_active;
    // A positive count uses no uniform, so the random stream depends on the data.
    if (!y_zero) {
        zn[m] = 1.0;
        return la;
    }
    const double tot = log_add(la, std::log1p(-p));
    // Continuing that example with likelihood 0.5, p1 = 0.4 / 0.6, about 0.67.
    const double p1 = (tot == NEG_INF) ? 0.0 : std::exp(la - tot);
    zn[m] = (R::unif_rand() < p1) ? 1.0 : 0.0;
    return tot;
}

void ZeroChain::reorder(const arma::uword *idx) {
    if (!on_) return;
    // Goes through buf because idx may repeat a particle, so writing in place could overwrite
    // values still to be read.
    for (arma::uword k = 0; k < z.n_elem; k++) buf[k] = z[idx[k]];
    z.swap(buf);
}

// ---------------------------------------------------------------------------
// The pass

ForwardPass::ForwardPass(const Model &model_, const arma::vec &y_, arma::uword N_, bool allow_fast, const char *who_)
    : model(model_), y(y_), N(N_), nT(static_cast<unsigned int>(y_.n_elem - 1)), who(who_),
      step(model_, y_, N_, allow_fast), zero(model_, y_.n_elem, N_, who_) {
    if (y_.n_elem == 0) throw std::invalid_argument(std::string(who_) + ": the series y is empty.");
    if (N_ == 0) throw std::invalid_argument(std::string(who_) + ": the number of particles N must be at least 1.");
    w.ones(N);
    lw.zeros(N);
    ess.zeros(y_.n_elem);
    e.set_size(N);
}

void center_lookahead(ForwardPass &pass, unsigned int t) {
    ForwardStep &step = pass.step;
    if (!center_first_stage(step.qs.memptr(), step.lam.memptr(), pass.N, pass.who, "look-ahead weights", t))
        pass.counts.flat_lookahead++;
}

void close_step(ForwardPass &pass, unsigned int t) {
    const double l = normalise_log_weights(pass.lw.memptr(), pass.w.memptr(), pass.N,
                                           std::log(static_cast<double>(pass.N)), pass.who, t);
    if (l == NEG_INF) pass.counts.failed_steps++;
    // After one -Inf, later finite terms leave the total at -Inf.
    pass.log_evidence += l;
    pass.ess[t] = effective_sample_size(pass.w.memptr(), pass.N);
}

} // namespace SMC
