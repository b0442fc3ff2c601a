// Backward information filter and two-filter smoother of particle learning.
//
// The backward filter targets pi_t(x) ~ gamma_t(x) p(y_t:T | x), where the
// artificial prior gamma_t of a particle is the Gaussian that its own
// transition and state variance give from N(0, 2 I) at time 0. A particle at
// t + 1 is moved to t by the backward kernel (the linear-Gaussian reverse of
// the transition, see backward.h) and weighted by
//
//   gamma_t(x_t) g(y_t | x_t) f(x_t+1 | x_t) / (gamma_t+1(x_t+1) q(x_t | x_t+1) lambda),
//
// lambda the look-ahead that resampled it. For the "shift" system the
// transition density f is that of psi_t+1 given psi_t, which is a function of
// x_t+1 alone (psi_t is its first lag), and the kernel proposes only the new
// oldest lag.
//
// The smoothing pass pairs forward particle n at t - 1 with backward particle
// n at t + 1 (both resampled by their look-ahead weights, which the weight
// divides out), proposes psi_t from the product of the forward transition and
// the transition into the backward particle's psi, and weights it by
// g(y_t | x_t) N(psi_t+1; psi_t-1, 2 W) / gamma_t+1(x_t+1) (the lags of the
// two particles are not matched: the known limit of pairing particle n with
// particle n for a shift state). Every term of a pair uses
// one set of static parameters: those of the backward particle, which were
// drawn from their filtering posterior at nT.
//
// Artificial priors: for the "shift" system with univariate noise and no
// seasonal block in the state, gamma_t is the law of a random walk started
// from N(0, 2) (the initial lags independent N(0, 2)), whose density
// factorises along the lags, so it is evaluated in O(nP) from the particle's
// W and nothing is stored (the formula of backward.h that "tfs" uses too).
// Other systems take the artificial prior of backward.h (mean and covariance
// propagated through the linearised transition) and store its precisions:
// once when no particle has parameters of its own, per particle otherwise.
//
// The loops, the first stage, the moves and the selection of the smoothed
// states are the shared ones of backward_detail.h and two_filter.h (those
// of "tfs"); what this file adds is that every particle brings its own
// parameters (the OwnParams provider) and its own prior (ParticlePriors).

#include "smc/pl.h"
#include "smc/summary.h"
#include "smc/two_filter.h"

#include <cmath>
#include <limits>

#include "eval/quantile.h"
#include "model/obs.h"
#include "model/transfer.h"
#include "smc/backward.h"
#include "smc/backward_detail.h"
#include "smc/backward_prior.h"

namespace SMC {

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();

// log N(x; m, v): the library's scalar form (model/gauss.h).
inline double log_normal(double x, double m, double v) { return Gauss::log_density_short(x - m, v); }

// Mean and precision of the artificial prior of the model as it stands, for
// times 0 .. nT, into slice s of the stores: the artificial prior of the
// backward filters (backward.h), with the particle's own parameters.
void propagate_prior(arma::cube &means, arma::cube &precs, arma::uword s, const Model &model, const arma::vec &y) {
    arma::mat m;
    arma::cube P;
    artificial_prior(m, P, model, y, arma::cube(), false);
    means.slice(s) = m;
    for (arma::uword t = 0; t < P.n_slices; t++)
        std::copy(P.slice(t).begin(), P.slice(t).end(), precs.slice(s).colptr(t));
}

// Log density of y_t at mean mu with zero inflation integrated out: the
// smoothing passes carry no indicators, which is exact when the indicators
// are independent over time (no autoregressive coefficient), the one case
// they accept. zdot holds the covariate terms; no term for a missing count.
double marginal_loglik(const Model &model, const arma::vec &y, unsigned int t, double mu, const arma::vec &zdot) {
    if (model.missing(t)) return 0.0;
    const double ll = ObsDist::loglike(y[t], model.obs_code, mu, model.dobs.par2, true);
    if (!model.zero.inflated) return ll;
    const double pz = logistic(model.zero.intercept + zdot[t]);
    const double a = std::log(pz) + ll;
    if (std::fabs(y[t]) >= EPS) return a;
    const double b = std::log1p(-pz), m = std::max(a, b);
    return (m == NEG_INF) ? NEG_INF : m + std::log1p(std::exp(std::min(a, b) - m));
}

// The smoothing passes need independent indicators (see marginal_loglik).
void check_zero(const Model &model, const char *who) {
    if (model.zero.inflated && model.zero.coef != 0.0)
        throw std::invalid_argument(std::string(who) +
                                    ": smoothing with zero inflation needs independent indicators (\"coef\" = 0); "
                                    "set do_smoothing = FALSE or use \"tfs\" or \"ffbs\".");
}

} // namespace

double PL::shift_prior_logdens(const double *x, arma::uword nP, arma::uword t, double W) {
    return SMC::shift_prior_logdens(x, nP, t, ScalarShiftPrior(W));
}

void PL::backward_filter(Model &model, const arma::vec &y, bool verbose) {
    static const char *who = "SMC::PL::backward_filter";
    const arma::uword n = y.n_elem;
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    if (Theta.n_slices != n || Theta.n_cols != N || Theta.n_rows != nP)
        throw std::invalid_argument(std::string(who) + ": the forward filter has not run on this series.");
    if (model.season.in_state && model.season.period > 0)
        throw std::invalid_argument(std::string(who) + ": smoothing is not available with the seasonal effects "
                                                       "in the state.");
    if (!model.derr.full_rank && model.sys_code == SysEq::identity)
        throw std::invalid_argument(std::string(who) + ": smoothing needs the \"shift\" system or a full-rank "
                                                       "state error.");
    check_zero(model, who);
    const bool full_rank = model.derr.full_rank;
    const unsigned int p = model.season.period;
    const arma::vec zdot = model.zero.inflated ? zero_covariate_term(model.zero, n, who) : arma::vec();

    prior_closed_form = model.sys_code == SysEq::shift && !full_rank;
    prior_per_particle = W_prior.infer || lag_learned;
    prior_means.reset();
    prior_precisions.reset();

    arma::vec eff_b(n, arma::fill::zeros);
    Theta_backward = Theta;
    W_backward = W_particles;
    params_backward = params;
    lw_backward = lw_history;
    arma::uvec orig = arma::regspace<arma::uvec>(0, N - 1);
    backward_origin.set_size(n, N);
    for (arma::uword t = 0; t < n; t++) backward_origin.row(t) = orig.t();

    if (nT == 0) {
        output["psi_backward"] = stats::row_quantiles(psi_rows(Theta_backward, Theta_backward.n_slices), qprob);
        output["eff_backward"] = arma::mat(eff_b.t());
        return;
    }

    // Artificial priors at the forward-final parameters.
    if (!prior_closed_form) {
        const arma::uword K = prior_per_particle ? N : 1;
        prior_means.set_size(nP, n, K);
        prior_precisions.set_size(nP * nP, n, K);
        for (arma::uword k = 0; k < K; k++) {
            apply_particle(model, params, W_particles, k);
            propagate_prior(prior_means, prior_precisions, k, model, y);
        }
    }
    const bool W_own = W_prior.infer;
    if (!W_own) apply_particle(model, params, W_particles, 0);
    const ParticlePriors pr(prior_closed_form, prior_per_particle, nP, prior_means, prior_precisions, W_own,
                            W_particles, model.derr.par1);

    arma::vec lg(N), lwb(N, arma::fill::zeros), q(N), lam(N), lsum(N);
    for (arma::uword j = 0; j < N; j++) lg[j] = pr.logdens(Theta.slice(nT).colptr(j), nT, j);

    arma::mat parents(nP, N), prop_mean(nP, N), newp(nP, N), buf;
    arma::cube prop_factor;
    if (full_rank) prop_factor.set_size(nP, nP, N);
    arma::vec g(nP), theta(nP), zb(nP);
    arma::uvec a(N);
    arma::mat Sfull, Winv_full;
    if (full_rank) Sfull = arma::chol(arma::symmatu(model.derr.var));

    // Every backward particle carries the parameters of the forward-final
    // particle it descends from (orig).
    struct OwnParams {
        const PL &engine;
        const arma::uvec &orig;
        bool per_particle() const { return true; }
        arma::uword origin(arma::uword d) const { return orig[d]; }
        void bind(Model &m, arma::uword o) const { engine.apply_particle(m, engine.params, engine.W_particles, o); }
    } own{*this, orig};
    backward_detail::Plan plan;
    arma::mat xhat(nP, N), fac_buf;

    auto weigh = [&](unsigned int t) {
        parents = Theta_backward.slice(t + 1);

        // First stage at each particle's own parameters and prior.
        backward_detail::first_stage_all(plan, own, pr, model, t, parents, y, q, xhat, prop_mean,
                                         full_rank ? &prop_factor : nullptr, fac_buf);
        for (arma::uword d = 0; d < N; d++) lsum[d] = lwb[d] + q[d];
        if (!center_first_stage(lsum.memptr(), lam.memptr(), N, who, "backward weights", t)) {
            // No particle reaches y_t: a flat first stage, and the second
            // stage divides by that flat look-ahead.
            counts.flat_lookahead++;
            q.zeros();
            lwb.zeros();
        }
        eff_b[t] = effective_sample_size(lam.memptr(), N);
    };
    // Resampling by lambda times the carried weights, at every step (the
    // second stage divides by lambda, so it must have resampled by it).
    auto move = [&](unsigned int t) {
        {
            arma::mat pb(nP, N), mb(nP, N);
            arma::vec qb(N), lgb(N);
            arma::uvec ob(N);
            arma::cube fb;
            if (full_rank) fb.set_size(nP, nP, N);
            for (arma::uword d = 0; d < N; d++) {
                pb.col(d) = parents.col(a[d]);
                mb.col(d) = prop_mean.col(a[d]);
                qb[d] = q[a[d]];
                lgb[d] = lg[a[d]];
                ob[d] = orig[a[d]];
                if (full_rank) fb.slice(d) = prop_factor.slice(a[d]);
            }
            parents = pb;
            prop_mean = mb;
            q = qb;
            lg = lgb;
            orig = ob;
            if (full_rank) prop_factor = fb;
        }
        Theta_backward.slice(t + 1) = parents;
        for (arma::uword d = 0; d < N; d++) {
            lw_backward(t + 1, d) = q[d];
            backward_origin(t + 1, d) = orig[d];
        }

        // Propagation to t.
        for (arma::uword k = 0; k < N; k++) {
            const arma::uword o = orig[k];
            apply_particle(model, params, W_particles, o);
            const double Wk = pr.W(o);
            const double *par = parents.colptr(k);
            double qk = q[k];
            double prior = 0.0;
            if (full_rank) {
                backward_detail::move_full_rank(model, t, theta.memptr(), par, prop_mean.colptr(k),
                                                prop_factor.slice(k), Sfull, zb.memptr(), g.memptr(), qk, prior, y);
            } else {
                // The kernel's prediction (the reversed shift), then the new
                // oldest lag's noise; the transition density is that of
                // psi_t+1 (the parent's first element) given the new psi_t.
                theta = prop_mean.col(k);
                backward_detail::move_univariate(theta.memptr(), par, nP - 1, backward_detail::ScalarNoise(Wk), qk,
                                                 prior);
            }
            const double f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                                static_cast<int>(t), theta.memptr(), nP, y);
            const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
            const double ll = marginal_loglik(model, y, t, mu, zdot);
            const double lgn = pr.logdens(theta.memptr(), t, o);
            lwb[k] = prior + ll - lg[k] + lgn - qk;
            lg[k] = lgn;
            newp.col(k) = theta;
        }
        Theta_backward.slice(t) = newp;
        for (arma::uword d = 0; d < N; d++) backward_origin(t, d) = orig[d];
    };
    backward_detail::backward_pass(nT, lam, a, verbose, weigh, move);
    if (verbose) Rprintf("\n");
    weights = lwb;
    W_backward = W_particles.elem(orig);
    params_backward = params.cols(orig);
    output["psi_backward"] = stats::row_quantiles(psi_rows(Theta_backward, Theta_backward.n_slices), qprob);
    output["eff_backward"] = arma::mat(eff_b.t());
}

void PL::two_filter_smoother(Model &model, const arma::vec &y, bool verbose) {
    static const char *who = "SMC::PL::two_filter_smoother";
    const arma::uword n = y.n_elem;
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    if (Theta_backward.n_slices != n || Theta_backward.n_cols != N)
        throw std::invalid_argument(std::string(who) + ": the backward filter has not run on this series.");
    check_zero(model, who);
    const bool full_rank = model.derr.full_rank;
    const unsigned int p = model.season.period;
    const arma::vec zdot = model.zero.inflated ? zero_covariate_term(model.zero, n, who) : arma::vec();
    const bool W_own = W_prior.infer;
    if (!W_own) apply_particle(model, params, W_particles, 0);
    const ParticlePriors pr(prior_closed_form, prior_per_particle, nP, prior_means, prior_precisions, W_own,
                            W_particles, model.derr.par1);
    arma::mat Sfull;
    if (full_rank) Sfull = arma::chol(arma::symmatu(model.derr.var));

    Theta_smooth = Theta;
    arma::mat cand(nP, N);
    arma::vec lw(N), w(N), g(nP), h(nP), zb(nP);
    arma::uvec a(N);
    auto step = [&](unsigned int t) {
        const arma::mat &Xf = Theta.slice(t - 1);
        const arma::mat &Xb = Theta_backward.slice(t + 1);
        for (arma::uword j = 0; j < N; j++) {
            const arma::uword o = backward_origin(t + 1, j);
            apply_particle(model, params, W_particles, o);
            const double Wj = pr.W(o);
            double *x = cand.colptr(j);
            SysEq::func_gt(x, Xf.colptr(j), nP, model.sys_code, model.gain_code, model.dlag, y[t - 1], p,
                           model.season.in_state);
            // x from the forward transition, whose density cancels.
            if (full_rank) {
                for (arma::uword r = 0; r < nP; r++) zb[r] = R::norm_rand();
                for (arma::uword r = 0; r < nP; r++)
                    for (arma::uword c = 0; c <= r; c++) x[r] += Sfull(c, r) * zb[c];
            } else if (Wj > EPS) {
                // "shift": psi_t ~ N(g_0, W) and psi_t+1 = b_0 ~ N(psi_t, W);
                // psi_t is drawn from their product, N((g_0 + b_0) / 2, W / 2),
                // which leaves N(b_0; g_0, 2 W) in the weight.
                x[0] = 0.5 * (x[0] + Xb(0, j)) + R::rnorm(0.0, std::sqrt(0.5 * Wj));
            }
            // Transition into the backward particle.
            const double *b = Xb.colptr(j);
            SysEq::func_gt(h.memptr(), x, nP, model.sys_code, model.gain_code, model.dlag, y[t], p,
                           model.season.in_state);
            double U;
            if (full_rank) {
                U = log_gauss_chol(b, h.memptr(), Sfull, zb.memptr());
            } else {
                U = (Wj > EPS) ? log_normal(b[0], Xf(0, j), 2.0 * Wj) : 0.0;
            }
            const double f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                                static_cast<int>(t), x, nP, y);
            const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
            U += marginal_loglik(model, y, t, mu, zdot);
            // The backward particle stands for pi_t+1(b) / gamma_t+1(b). With
            // univariate noise the pair is linked through psi_t+1 alone, so
            // the backward likelihood is taken as a function of psi_t+1 (the
            // lags of b integrated under the artificial prior): divide by the
            // prior's marginal density of psi_t+1, N(0, 2 + (t + 1) W), not by
            // its density over the whole lag window. A full-rank state error
            // links every element, and keeps the full density.
            U -= pr.pair_logdens(b, t + 1, o);
            lw[j] = U - lw_history(t - 1, j) - lw_backward(t + 1, j);
        }
    };
    two_filter_pass(Theta_smooth, cand, lw, w, a, nT, who, verbose, step,
                    [&](unsigned int, arma::uvec &) { weights = w; });
    if (verbose) Rprintf("\n");
    output["psi"] = stats::row_quantiles(psi_rows(Theta_smooth, Theta_smooth.n_slices), qprob);
}

} // namespace SMC
