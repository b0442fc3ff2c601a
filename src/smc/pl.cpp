#include "smc/pl.h"
#include "smc/summary.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "eval/quantile.h"
#include "model/approx.h"
#include "model/obs.h"
#include "model/transfer.h"
#include "smc/forward.h"
#include "smc/kernel.h"
#include "smc/weights.h"

namespace SMC {

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();
// Floor of a state variance (a tenth of EPS).
const double W_FLOOR = 2.220446e-17;

// In-place lower Cholesky factor of the p x p matrix A (column-major), for
// the small seasonal covariances; false when A is not positive definite.
bool small_chol(double *A, arma::uword p) {
    for (arma::uword j = 0; j < p; j++) {
        double d = A[j + j * p];
        for (arma::uword k = 0; k < j; k++) d -= A[j + k * p] * A[j + k * p];
        if (!(d > 0.0)) return false;
        d = std::sqrt(d);
        A[j + j * p] = d;
        for (arma::uword i = j + 1; i < p; i++) {
            double s = A[i + j * p];
            for (arma::uword k = 0; k < j; k++) s -= A[i + k * p] * A[j + k * p];
            A[i + j * p] = s / d;
        }
    }
    return true;
}

} // namespace

// The look-ahead's view of the learned parameters: particle i's seasonal
// coefficients, dispersion and lag parameters (with the lag weights cached
// for them) are written into the model before the step kernel evaluates
// particle i; a particle whose lag parameters left their domain is refused.
class PL::LearnedParams : public ParticleParams {
  public:
    LearnedParams(const PL &pl_, Model &model_, const arma::mat &params_, const arma::vec &W_, const arma::mat &Fphi_,
                  const std::vector<char> &valid_, bool per_particle_, bool own_Fphi_)
        : pl(pl_), model(model_), params(params_), W(W_), Fphi(Fphi_), valid(valid_), per_particle(per_particle_),
          own_Fphi(own_Fphi_) {}
    bool bind(arma::uword i) override {
        if (!valid[i]) return false;
        if (per_particle) {
            pl.apply_particle(model, params, W, i, false);
            if (own_Fphi) std::copy(Fphi.colptr(i), Fphi.colptr(i) + Fphi.n_rows, model.dlag.Fphi.memptr());
        }
        return true;
    }

  private:
    const PL &pl;
    Model &model;
    const arma::mat &params;
    const arma::vec &W;
    const arma::mat &Fphi;
    const std::vector<char> &valid;
    const bool per_particle, own_Fphi;
};

// ---------------------------------------------------------------------------
// Construction

arma::vec PL::draw_prior(const Dist &prior, unsigned int n, bool log_scale, const char *what) {
    if (AVAIL::dist_list.find(prior.name) == AVAIL::dist_list.end())
        throw std::invalid_argument(std::string("SMC::PL: unknown prior \"") + prior.name + "\" for " + what + ".");
    const AVAIL::Dist code = AVAIL::lookup(AVAIL::dist_list, prior.name);
    const double a = prior.par1, b = prior.par2;
    auto one = [&]() -> double {
        switch (code) {
        case AVAIL::gaussian: // mean, standard deviation
            return R::rnorm(a, b);
        case AVAIL::invgamma: // shape, rate of 1/x
            return 1.0 / R::rgamma(a, 1.0 / b);
        case AVAIL::gamma: // shape, rate
            return R::rgamma(a, 1.0 / b);
        case AVAIL::lognorm: // mean and variance of ln x
            return R::rlnorm(a, std::sqrt(b));
        case AVAIL::uniform:
            return R::runif(a, b);
        case AVAIL::beta:
            return R::rbeta(a, b);
        case AVAIL::constant:
            return a;
        default:
            throw std::invalid_argument(std::string("SMC::PL: the prior \"") + prior.name + "\" of " + what +
                                        " has no sampler; use gaussian, invgamma, gamma, lognorm, uniform, beta "
                                        "or constant.");
        }
    };
    arma::vec out(n);
    for (unsigned int i = 0; i < n; i++) {
        double v = one();
        if (log_scale) {
            // A positive parameter kept as its logarithm.
            for (int k = 0; k < 100 && !(std::isfinite(v) && v > 0.0); k++) v = one();
            if (!(std::isfinite(v) && v > 0.0))
                throw std::invalid_argument(std::string("SMC::PL: the prior of ") + what +
                                            " gives no positive draw; it must be a positive parameter.");
            v = std::log(v);
        } else if (!std::isfinite(v)) {
            throw std::invalid_argument(std::string("SMC::PL: the prior of ") + what + " gives a non-finite draw.");
        }
        out[i] = v;
    }
    return out;
}

PL::PL(Model &model, const Rcpp::List &s) : SequentialMonteCarlo(s) {
    num_backward = 1;
    max_iter = settings::count(s, "max_iter", max_iter, "SMC::PL");
    // A retry limit of the seasonal draws, which run without an interrupt check.
    if (max_iter > 1000000000u) throw std::invalid_argument("SMC::PL: \"max_iter\" must be at most 1e9.");
    if (N == 0) throw std::invalid_argument("SMC::PL: \"num_particle\" must be at least 1.");
    if (!(discount_factor > 1.0 / 3.0 && discount_factor <= 1.0))
        throw std::invalid_argument("SMC::PL: \"discount_factor\" must lie in (1/3, 1] (it sets the kernel "
                                    "shrinkage (3 delta - 1) / (2 delta)).");

    // W: conjugate inverse-gamma updates.
    W_prior = Prior("invgamma", 1.0, 1.0, false);
    if (settings::has(s, "W")) W_prior.init(Rcpp::as<Rcpp::List>(s["W"]));
    W_shape.set_size(N);
    W_shape.fill(W_prior.par1);
    W_rate.set_size(N);
    W_rate.fill(W_prior.par2);
    W_particles.set_size(N);
    W_particles.fill(model.derr.par1);
    if (W_prior.infer) {
        if (AVAIL::dist_list.count(W_prior.name) == 0 ||
            AVAIL::lookup(AVAIL::dist_list, W_prior.name) != AVAIL::invgamma)
            throw std::invalid_argument("SMC::PL: W is learned by conjugate updates; its prior must be "
                                        "\"invgamma\".");
        if (!(W_prior.par1 > 0.0 && W_prior.par2 > 0.0))
            throw std::invalid_argument("SMC::PL: the inverse-gamma prior of W needs a positive shape and rate.");
        Dist init("gamma", 1.0, 1.0);
        if (settings::has(s, "W_init")) init.init(Rcpp::as<Rcpp::List>(s["W_init"]));
        W_particles = draw_param_init(init, N, 100);
        use_discount = false;
    }

    // Static-parameter particles.
    const unsigned int p = model.season.period;
    params.zeros(p + 3, N);
    seas_prior = Prior("gaussian", 1.0, 10.0, false);
    if (settings::has(s, "seas")) seas_prior.init(Rcpp::as<Rcpp::List>(s["seas"]));
    if (seas_prior.infer && p == 0) seas_prior.infer = false; // no coefficient to learn
    if (seas_prior.infer && model.season.in_state)
        throw std::invalid_argument("SMC::PL: the seasonal coefficients are carried in the state; they cannot "
                                    "also be learned as static parameters.");
    seas_mean.set_size(p, N);
    seas_mean.fill(seas_prior.par1);
    if (seas_prior.infer) {
        if (!(seas_prior.par2 > 0.0))
            throw std::invalid_argument("SMC::PL: the prior variance of the seasonal coefficients must be positive.");
        if (!(model.season.hibnd > model.season.lobnd))
            throw std::invalid_argument("randu(): incorrect distribution parameters; a must be less than b");
        seas_cov.zeros(p, p, N);
        for (unsigned int i = 0; i < N; i++) seas_cov.slice(i).diag().fill(seas_prior.par2);
        // Coefficients from their prior N(par1, par2 I); under the identity
        // link a coefficient must be non-negative, as in every later draw.
        const double sd = std::sqrt(seas_prior.par2);
        const bool positive = model.link_code == LinkFunc::identity;
        for (unsigned int i = 0; i < N; i++) {
            for (unsigned int k = 0; k < p; k++) {
                double v = R::rnorm(seas_prior.par1, sd);
                for (unsigned int r = 0; positive && v < 0.0 && r < max_iter; r++) v = R::rnorm(seas_prior.par1, sd);
                if (positive && v < 0.0)
                    throw std::invalid_argument("SMC::PL::filter - negative varphi when using identity link.");
                params(k, i) = v;
            }
        }
    } else {
        for (unsigned int i = 0; i < N; i++)
            for (unsigned int k = 0; k < p; k++) params(k, i) = (k < model.season.val.n_elem) ? model.season.val[k] : 0.0;
    }

    // Dispersion rho, kept as ln rho.
    rho_prior = Prior("invgamma", 1.0, 1.0, false);
    if (settings::has(s, "rho")) rho_prior.init(Rcpp::as<Rcpp::List>(s["rho"]));
    if (rho_prior.infer)
        params.row(p) = draw_prior(rho_prior, N, true, "rho").t();
    else
        params.row(p).fill(std::log(model.dobs.par2));
    seas_rho_learned = seas_prior.infer || rho_prior.infer;

    // Lag parameters (par1, ln par2), always learned together.
    par1_prior = Prior("gaussian", 0.0, 1.0, false);
    if (settings::has(s, "par1")) par1_prior.init(Rcpp::as<Rcpp::List>(s["par1"]));
    par2_prior = Prior("invgamma", 1.0, 1.0, false);
    if (settings::has(s, "par2")) par2_prior.init(Rcpp::as<Rcpp::List>(s["par2"]));
    lag_learned = par1_prior.infer || par2_prior.infer;
    par1_prior.infer = par2_prior.infer = lag_learned;
    if (lag_learned) {
        if (model.trans_code != TransFunc::sliding || model.dlag.nL == 0)
            throw std::invalid_argument("SMC::PL: the lag parameters can be learned only with the sliding "
                                        "transfer (a fixed number of lags).");
        params.row(p + 1) = draw_prior(par1_prior, N, false, "par1").t();
        params.row(p + 2) = draw_prior(par2_prior, N, true, "par2").t();
    } else {
        params.row(p + 1).fill(model.dlag.par1);
        params.row(p + 2).fill(std::log(model.dlag.par2));
    }
}

Rcpp::List PL::default_settings() {
    Rcpp::List out = SequentialMonteCarlo::default_settings();
    auto prior = [](double a, double b, const char *name) {
        return Rcpp::List::create(Rcpp::Named("infer") = false,
                                  Rcpp::Named("prior_param") = Rcpp::NumericVector::create(a, b),
                                  Rcpp::Named("prior_name") = name);
    };
    out["max_iter"] = 10;
    out["W"] = prior(1.0, 1.0, "invgamma");
    out["rho"] = prior(1.0, 1.0, "invgamma");
    out["par1"] = prior(0.0, 1.0, "gaussian");
    out["par2"] = prior(1.0, 1.0, "invgamma");
    out["seas"] = Rcpp::List::create(Rcpp::Named("infer") = false);
    return out;
}

void PL::check_model(const Model &model, const char *who) const {
    if (model.nP == 0) throw std::invalid_argument(std::string(who) + ": the model has an empty state.");
    if (model.derr.full_rank) {
        if (model.derr.var.n_rows != model.nP || model.derr.var.n_cols != model.nP)
            throw std::invalid_argument(std::string(who) +
                                        ": the state error covariance does not match the state dimension.");
        if (W_prior.infer)
            throw std::invalid_argument(std::string(who) + ": W cannot be learned with a full-rank state error.");
        if (use_discount)
            throw std::invalid_argument(std::string(who) + ": discounting is not available with a full-rank state "
                                                           "error.");
    }
    if (seas_prior.infer && (model.season.val.n_elem != model.season.period ||
                             model.season.X.n_rows != model.season.period))
        throw std::invalid_argument(std::string(who) + ": the seasonal design does not match the period.");
}

void PL::apply_particle(Model &model, const arma::mat &P, const arma::vec &W, arma::uword k,
                        bool refresh_lag) const {
    const unsigned int p = model.season.period;
    if (W_prior.infer) {
        model.derr.par1 = W[k];
        model.derr.var(0, 0) = W[k];
    }
    if (seas_prior.infer) std::copy(P.colptr(k), P.colptr(k) + p, model.season.val.memptr());
    if (rho_prior.infer) model.dobs.par2 = std::exp(P(p, k));
    if (lag_learned) {
        model.dlag.par1 = P(p + 1, k);
        model.dlag.par2 = std::exp(P(p + 2, k));
        if (refresh_lag && model.dlag.Fphi.n_elem > 0) model.dlag.Fphi = LagDist::get_Fphi(model.dlag.nL, model.lag_code,
                                                                            model.dlag.par1, model.dlag.par2);
    }
}

// ---------------------------------------------------------------------------
// Forward filter

// The hooks of particle learning on the forward loop (forward.h): the look-
// ahead at each particle's own parameters, the Liu and West kernel and the
// state move in propagate, the conjugate moves that condition on y_t once
// the particle's weight and indicator are known, and every per-particle
// member reordered with the particles.
class PL::Forward {
  public:
    Forward(PL &pl, Model &model, const arma::vec &y, ForwardPass &pass)
        : pl(pl), model(model), y(y), pass(pass), N(pass.N), nP(model.nP), p(model.season.period),
          full_rank(model.derr.full_rank), Wl(pl.W_learned()), sl(pl.seas_learned()), rl(pl.rho_learned()),
          delta(pl.discount_factor), link(model.link_code), obs(model.obs_code),
          positive_seas(model.link_code == LinkFunc::identity),
          Lw(std::min(20u, static_cast<unsigned int>(y.n_elem - 1) / 10u)), valid(pass.N, 1), valid_new(pass.N, 1),
          learned(pl, model, pl.params, pl.W_particles, Fphi_cur, valid, pl.seas_rho_learned || pl.lag_learned,
                  pl.lag_learned && model.dlag.Fphi.n_elem > 0) {
        if (rl) krows.push_back(p);
        if (pl.lag_learned) {
            krows.push_back(p + 1);
            krows.push_back(p + 2);
        }
        k = krows.size();
        a_lw = (3.0 * delta - 1.0) / (2.0 * delta);
        h_lw = std::sqrt(std::max(1.0 - a_lw * a_lw, 0.0));
        params_new.set_size(pl.params.n_rows, N);
        Ws_new.set_size(N);
        Wr_new.set_size(N);
        Wp_new.set_size(N);
        eincr.set_size(N);
        mu_new.set_size(N);
        Cx.set_size(p);
        sdraw.set_size(p);
        zbuf.set_size(p);
        Lc.set_size(p, p);
        if (sl) {
            sm_new.set_size(p, N);
            sc_new.set_size(p, p, N);
        }
        kmean.set_size(k);
        kz.set_size(k);
        kV.set_size(k, k);
        zfull.set_size(nP);
        dbuf.set_size(nP);
        if (full_rank) Sfull = arma::chol(arma::symmatu(model.derr.var));
        own_Fphi = pl.lag_learned && model.dlag.Fphi.n_elem > 0;
        if (own_Fphi) {
            Fphi_cur.set_size(model.dlag.Fphi.n_elem, N);
            Fphi_new.set_size(model.dlag.Fphi.n_elem, N);
        }
        if (pl.lag_learned) {
            bool any = false;
            for (arma::uword i = 0; i < N; i++) {
                pl.apply_particle(model, pl.params, pl.W_particles, i);
                if (own_Fphi) Fphi_cur.col(i) = model.dlag.Fphi;
                valid[i] = params_ok() ? 1 : 0;
                any = any || valid[i];
            }
            if (!any)
                throw std::invalid_argument("SMC::PL: no particle's lag parameters give valid lag weights; check "
                                            "the priors of par1 and par2.");
        }
    }

    void begin_step(unsigned int) {}
    bool has_lookahead() const { return true; }

    // 1. Look-ahead weights at each particle's own parameters; 2. moments of
    // the kernel-learned parameters at t - 1 (by the carried weights).
    void lookahead(unsigned int t) {
        ForwardStep &step = pass.step;
        const arma::mat &Xprev = pl.Theta.slice(t - 1);
        if (full_rank) {
            first_stage_proposal(step.qs, prop_mean, prop_factor, model, t, Xprev, pl.W_particles, pl.params, y,
                                 false, pl.seas_rho_learned, pl.lag_learned, false, delta);
            // A NaN is an error even for a particle refused below.
            max_log_weight(step.qs.memptr(), N, pass.who, "look-ahead weights", t);
            for (arma::uword i = 0; i < N; i++)
                if (!valid[i]) step.qs[i] = -std::numeric_limits<double>::infinity();
        } else {
            step.lookahead_all(Xprev, learned);
        }
        if (k > 0) kernel_moments();
    }

    void parents(unsigned int t, const arma::uvec &a) {
        for (arma::uword u = 0; u < N; u++) pl.lw_history(t - 1, u) = pass.step.qs[a[u]];
    }

    // The kernel move of the learned parameters, then the state drawn with
    // the particle's own W: from the transition, or with a full-rank error
    // from the linearised optimal proposal (ladj = log transition - log
    // proposal). y_t is scored at the parameters the particle carried into t
    // (the seasonal coefficients before they see y_t).
    double propagate(arma::uword u, arma::uword i, unsigned int t, double &ladj) {
        ForwardStep &step = pass.step;
        double *pn = params_new.colptr(u);
        std::copy(pl.params.colptr(i), pl.params.colptr(i) + pl.params.n_rows, pn);
        if (k > 0) {
            for (arma::uword r = 0; r < k; r++) kz[r] = R::norm_rand();
            for (arma::uword r = 0; r < k; r++) {
                double v = a_lw * pl.params(krows[r], i) + (1.0 - a_lw) * kmean[r];
                for (arma::uword c = 0; c <= r; c++) v += kR(c, r) * kz[c];
                pn[krows[r]] = v;
            }
        }
        const double Wu = pl.W_particles[i];
        if (Wl) {
            Ws_new[u] = pl.W_shape[i];
            Wr_new[u] = pl.W_rate[i];
        }
        Wp_new[u] = Wu;
        if (sl) {
            std::copy(pl.seas_mean.colptr(i), pl.seas_mean.colptr(i) + p, sm_new.colptr(u));
            std::copy(pl.seas_cov.slice(i).memptr(), pl.seas_cov.slice(i).memptr() + p * p, sc_new.slice(u).memptr());
        }
        pl.apply_particle(model, params_new, Wp_new, u);
        if (own_Fphi) Fphi_new.col(u) = model.dlag.Fphi;
        valid_new[u] = params_ok() ? 1 : 0;

        const double *x = pl.Theta.slice(t - 1).colptr(i);
        double *xn = pl.Theta.slice(t).colptr(u);
        double f;
        if (full_rank) {
            for (arma::uword r = 0; r < nP; r++) zfull[r] = R::norm_rand();
            ladj = step.move_proposal(x, xn, prop_mean.colptr(i), prop_factor.slice(i), zfull.memptr(), Sfull,
                                      dbuf.memptr());
            f = step.transfer(xn);
        } else {
            f = step.move(x, xn, (Wu > EPS) ? std::sqrt(Wu) : 0.0);
        }
        eincr[u] = xn[0] - step.gx()[0];
        cur = u;
        mu_new[u] = mean_of(f, link);
        f_new = f;
        return mu_new[u];
    }

    double loglik(double mu) {
        if (!valid_new[cur]) return -std::numeric_limits<double>::infinity();
        return ObsDist::loglike(pass.step.yt, obs, mu, model.dobs.par2, true);
    }

    // Conjugate moves that condition on y_t (not part of the weight). The
    // increments of the warm-up were drawn with a W set by discounting, not
    // by the model: they stay out of W's statistics. A structural zero says
    // nothing about the seasonal coefficients.
    void observed(arma::uword u, bool active) {
        const unsigned int t = pass.step.t;
        if (Wl && t - 1 > Lw) {
            Ws_new[u] += 0.5;
            Wr_new[u] += 0.5 * eincr[u] * eincr[u];
            Wp_new[u] = std::max(W_FLOOR, 1.0 / R::rgamma(Ws_new[u], 1.0 / Wr_new[u]));
        }
        if (sl) seasonal_move(u, t, active && !pass.step.miss);
    }

    void step_done(unsigned int t) {
        reorder_cols(pl.Theta.slice(t - 1), pass.step.a.memptr(), slice_buf);
        valid.swap(valid_new);
        pl.params.swap(params_new);
        if (own_Fphi) Fphi_cur.swap(Fphi_new);
        pl.W_particles.swap(Wp_new);
        if (Wl) {
            pl.W_shape.swap(Ws_new);
            pl.W_rate.swap(Wr_new);
        }
        if (sl) {
            pl.seas_mean.swap(sm_new);
            pl.seas_cov.swap(sc_new);
        }
        // Warm-up (W learned) or discounting (W fixed): W from the spread of
        // all the propagated particles.
        const bool from_spread = Wl ? (t - 1 <= Lw) : pl.use_discount;
        if (from_spread) {
            const arma::mat &Xnew = pl.Theta.slice(t);
            const double v = (N > 1) ? arma::var(Xnew.row(0)) : 0.0;
            pl.W_particles.fill(std::max(W_FLOOR, (1.0 / delta - 1.0) * v));
        }
    }

    // Equally weighted draws at nT: every per-particle member reordered.
    void final_resample(const arma::uvec &e) {
        const arma::uword *a = e.memptr();
        reorder_cols(pl.Theta.slice(pass.nT), a, slice_buf);
        arma::mat buf;
        arma::vec vbuf(N);
        reorder_cols(pl.params, a, buf);
        reorder_col(pl.W_particles, 0, a, vbuf.memptr());
        if (Wl) {
            reorder_col(pl.W_shape, 0, a, vbuf.memptr());
            reorder_col(pl.W_rate, 0, a, vbuf.memptr());
        }
        if (sl) {
            reorder_cols(pl.seas_mean, a, buf);
            arma::cube cb(p, p, N);
            for (arma::uword u = 0; u < N; u++) cb.slice(u) = pl.seas_cov.slice(a[u]);
            pl.seas_cov.swap(cb);
        }
    }

  private:
    // Particles whose learned lag parameters leave the lag distribution's
    // domain have zero prior density: they get zero weight.
    bool params_ok() const {
        if (!pl.lag_learned) return true;
        if (model.lag_code == AVAIL::nbinomp && !(model.dlag.par1 > 0.0 && model.dlag.par1 < 1.0)) return false;
        return model.dlag.Fphi.is_finite() && (model.dlag.Fphi.n_elem == 0 || model.dlag.Fphi.min() >= 0.0);
    }

    void kernel_moments() {
        double sw = 0.0;
        for (arma::uword i = 0; i < N; i++) sw += pass.w[i];
        kmean.zeros();
        kV.zeros();
        for (arma::uword i = 0; i < N; i++) {
            const double wi = pass.w[i] / sw;
            for (arma::uword r = 0; r < k; r++) kmean[r] += wi * pl.params(krows[r], i);
        }
        for (arma::uword i = 0; i < N; i++) {
            const double wi = pass.w[i] / sw;
            for (arma::uword r = 0; r < k; r++)
                for (arma::uword c = 0; c < k; c++)
                    kV(r, c) += wi * (pl.params(krows[r], i) - kmean[r]) * (pl.params(krows[c], i) - kmean[c]);
        }
        // A jitter keeps the factorisation defined for a degenerate cloud.
        // (No extra spread at t = 1: the particles already carry their prior,
        // and inflating it would override a tight prior.)
        kV.diag() += 1e-8;
        kR = h_lw * arma::chol(kV);
    }

    // Kalman update of N(m, C) with the pseudo-observation z = yhat - (f -
    // x's) ~ N(x's, V) when y_t informs the coefficients, then new
    // coefficients s ~ N(m, C) (non-negative under the identity link).
    void seasonal_move(arma::uword u, unsigned int t, bool informed) {
        const double *xs = model.season.X.colptr(t);
        const double *s_old = model.season.val.memptr();
        double xs_s = 0.0;
        for (unsigned int r = 0; r < p; r++) xs_s += xs[r] * s_old[r];
        const double V = ApproxDisturbance::func_Vt_approx(mu_new[u], model);
        const double z = pass.step.yhat - f_new + xs_s;
        double *m = sm_new.colptr(u);
        double *C = sc_new.slice(u).memptr();
        double xm = 0.0, xCx = 0.0;
        for (unsigned int r = 0; r < p; r++) {
            double acc = 0.0;
            for (unsigned int c = 0; c < p; c++) acc += C[r + c * p] * xs[c];
            Cx[r] = acc;
            xm += xs[r] * m[r];
            xCx += xs[r] * acc;
        }
        const double S = V + xCx;
        const double resid = (z - xm) / S;
        if (informed) {
            for (unsigned int r = 0; r < p; r++) m[r] += Cx[r] * resid;
            for (unsigned int c = 0; c < p; c++)
                for (unsigned int r = 0; r < p; r++) C[r + c * p] -= Cx[r] * Cx[c] / S;
        }
        std::copy(C, C + p * p, Lc.memptr());
        if (!small_chol(Lc.memptr(), p))
            throw std::runtime_error(std::string(pass.who) +
                                     ": the posterior covariance of the seasonal coefficients is not positive definite.");
        unsigned int tries = 0;
        while (true) {
            for (unsigned int r = 0; r < p; r++) zbuf[r] = R::norm_rand();
            double smin = std::numeric_limits<double>::infinity();
            for (unsigned int r = 0; r < p; r++) {
                double acc = m[r];
                for (unsigned int c = 0; c <= r; c++) acc += Lc(r, c) * zbuf[c];
                sdraw[r] = acc;
                smin = std::min(smin, acc);
            }
            if (!positive_seas || smin >= 0.0) break;
            if (++tries > pl.max_iter)
                throw std::invalid_argument("SMC::PL::filter - negative varphi when using identity link.");
        }
        std::copy(sdraw.begin(), sdraw.end(), params_new.colptr(u));
        std::copy(sdraw.begin(), sdraw.end(), model.season.val.memptr());
    }

    PL &pl;
    Model &model;
    const arma::vec &y;
    ForwardPass &pass;
    const arma::uword N, nP;
    const unsigned int p;
    const bool full_rank, Wl, sl, rl;
    const double delta;
    const LinkFunc::Func link;
    const AVAIL::Dist obs;
    const bool positive_seas;
    const unsigned int Lw;
    std::vector<char> valid, valid_new;
    arma::mat Fphi_cur, Fphi_new;
    LearnedParams learned;
    bool own_Fphi = false;
    std::vector<arma::uword> krows;
    arma::uword k = 0, cur = 0;
    double a_lw = 0.0, h_lw = 0.0, f_new = 0.0;
    arma::mat params_new, slice_buf, sm_new, Lc, kV, kR, prop_mean, Sfull;
    arma::cube sc_new, prop_factor;
    arma::vec Ws_new, Wr_new, Wp_new, eincr, mu_new, Cx, sdraw, zbuf, kmean, kz, zfull, dbuf;
};

void PL::forward_filter(Model &model, const arma::vec &y, bool verbose) {
    static const char *who = "SMC::PL::forward_filter";
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("SMC::PL: the series y is empty.");
    check_model(model, who);
    const unsigned int p = model.season.period;

    Theta.set_size(model.nP, N, n);
    initial_particles(Theta.slice(0), model, who);
    lw_history.zeros(n, N);
    weights.ones(N);
    // The model's own parameters, for the ones that are not learned.
    if (!W_learned() && !use_discount) W_particles.fill(std::max(W_FLOOR, model.derr.par1));
    if (model.derr.var.n_elem == 0) model.derr.var.zeros(1, 1);

    // The step kernel on the general path: the transition and the transfer
    // read the model, into which each particle's parameters are written
    // before anything of that particle is evaluated.
    ForwardPass pass(model, y, N, false, who);
    pass.zero.draw_initial();
    Forward hooks(*this, model, y, pass);
    const double L = run_forward(pass, hooks, verbose, "\rForward Filtering: %u/%u");
    weights = pass.w;
    counts = pass.counts;
    apply_particle(model, params, W_particles, N - 1);
    log_marginal_likelihood = L;

    output["psi_filter"] = stats::row_quantiles(psi_rows(Theta, Theta.n_slices), qprob);
    output["eff_forward"] = arma::mat(pass.ess.t());
    output["log_marginal_likelihood"] = L;
    const bool sl = seas_learned(), rl = rho_learned();
    if (W_learned()) output["W"] = arma::mat(W_particles.t());
    if (sl) output["seas"] = arma::mat(params.rows(0, p - 1));
    if (rl) {
        Rcpp::NumericVector v(N);
        for (arma::uword i = 0; i < N; i++) v[i] = params(p, i);
        output["rho"] = v;
    }
    if (lag_learned) {
        Rcpp::NumericVector v1(N), v2(N);
        for (arma::uword i = 0; i < N; i++) {
            v1[i] = params(p + 1, i);
            v2[i] = params(p + 2, i);
        }
        output["par1"] = v1;
        output["par2"] = v2;
    }
    // "rho" and "par2" hold logarithms; the evaluators read this list to put
    // them back on their natural scale.
    if (rl || lag_learned) {
        Rcpp::CharacterVector ls;
        if (rl) ls.push_back("rho");
        if (lag_learned) ls.push_back("par2");
        output["log_scale"] = ls;
    }
}

} // namespace SMC
