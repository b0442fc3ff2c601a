#include "smc/kernel.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "model/transfer.h"
#include "smc/smc.h"
#include "smc/weights.h"

namespace SMC {

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();

} // namespace

// The absolute value and EPS keep the result above zero, because prepare takes its logarithm.
double lookahead_floor(double yhat, const Model &model) {
    const double my = LinkFunc::ft2mu(yhat, model.link_code, 0.0, 1.0);
    return std::fabs(ApproxDisturbance::func_Vt_approx(my, model)) + EPS;
}

void check_state_error(const Model &model, const char *who) {
    if (model.derr.full_rank && (model.derr.var.n_rows != model.nP || model.derr.var.n_cols != model.nP))
        throw std::invalid_argument(std::string(who) +
                                    ": the state error covariance does not match the state dimension.");
}

// The two size conditions are bounds checks: init_gains reads the first nL state elements and
// fill_yF the first nL entries of Fphi.
bool fast_path_ok(const Model &model) {
    return model.trans_code == TransFunc::sliding && model.sys_code == SysEq::shift && !model.season.in_state &&
           !model.derr.full_rank && model.dlag.nL >= 1 && model.nP >= model.dlag.nL &&
           model.dlag.Fphi.n_elem >= model.dlag.nL;
}

// Pairs lag l with the count at t - 1 - l; lags from before the series give zero. With t = 2 and
// nL = 4, yF is y[1] Fphi[0], y[0] Fphi[1], 0, 0. The test l < Lt also stops the unsigned index
// from wrapping.
void fill_yF(arma::vec &yF, const LagDist &dlag, const arma::vec &y, unsigned int t, unsigned int nL) {
    const arma::vec &Fphi = dlag.Fphi;
    const unsigned int Lt = std::min(nL, t);
    if (!dlag.adj.active) {
        for (unsigned int l = 0; l < nL; l++) yF[l] = (l < Lt) ? y[t - 1 - l] * Fphi[l] : 0.0;
        return;
    }
    const double st = dlag.adj.s(t);
    for (unsigned int l = 0; l < nL; l++) yF[l] = (l < Lt) ? st * (dlag.adj.count(y, t - 1 - l) * Fphi[l]) : 0.0;
}

// C is the part of the log density that does not depend on the mean, found by evaluating the
// density at a reference mean and subtracting the mean-dependent part. For a Poisson count of 3 it
// is -log 6. At y = 0 nothing is left over, so C is 0. Mode 0 means no such split is available.
void StepLoglik::prepare(double y_, bool count_ok_, AVAIL::Dist code_, double rho_) {
    y = y_;
    rho = rho_;
    code = code_;
    count_ok = count_ok_;
    mode = 0;
    if (!count_ok) return;
    const double mref = std::max(y, 1.0);
    if (code == AVAIL::nbinomm && rho > 0.0 && std::isfinite(rho)) {
        mode = 1;
        C = (y == 0.0) ? 0.0 : R::dnbinom_mu(y, rho, mref, 1) - nb_part(mref);
    } else if (code == AVAIL::poisson) {
        mode = 2;
        C = (y == 0.0) ? 0.0 : R::dpois(y, mref, 1) - (y * std::log(mref) - mref);
    }
    if (mode != 0 && !std::isfinite(C)) mode = 0;
}

// S holds the factor and derr the variance, so both change together: a Wt of 4 gives S(0, 0) = 2
// and par1 = 4.
void apply_discount(ErrDist &derr, arma::mat &S, const arma::cube &Wcube, unsigned int t, bool full_rank) {
    if (full_rank) {
        S = arma::chol(Wcube.slice(t));
        derr.var = Wcube.slice(t);
    } else if (derr.par1 > EPS) {
        const double Wt = Wcube(0, 0, t);
        S(0, 0) = std::sqrt(Wt);
        derr.par1 = Wt;
        derr.var(0, 0) = Wt;
    }
}

// Computes x = mean + Ri z with Ri upper triangular, so the covariance is Ri Ri'. The log density
// at the draw needs no solve: the quadratic form is z'z and the log determinant comes from the
// diagonal, which must be positive. With k = 1, Ri = 2 and z = 1, x is mean + 2 and the result is
// -0.5 (LOG2PI + 1) - log 2.
double gauss_factor_draw(double *x, const double *mean, const arma::mat &Ri, const double *z) {
    const arma::uword k = Ri.n_rows;
    double zz = 0.0, ld = 0.0;
    for (arma::uword r = 0; r < k; r++) {
        double s = mean[r];
        for (arma::uword c = r; c < k; c++) s += Ri(r, c) * z[c];
        x[r] = s;
        zz += z[r] * z[r];
        ld += std::log(Ri(r, r));
    }
    return -0.5 * (static_cast<double>(k) * LOG2PI + zz) - ld;
}

// Here the upper factor is applied transposed, x = g + S'z, giving covariance S'S;
// gauss_factor_draw applies its factor untransposed.
void gauss_chol_draw(double *x, const double *g, const arma::mat &S, const double *z) {
    const arma::uword k = S.n_rows;
    for (arma::uword r = 0; r < k; r++) {
        double s = g[r];
        for (arma::uword c = 0; c <= r; c++) s += S(c, r) * z[c];
        x[r] = s;
    }
}

void initial_particles(arma::mat &X0, const Model &model, const char *who) {
    const unsigned int p = model.season.period;
    const bool seas_state = model.season.in_state && p > 0;
    if (seas_state) {
        if (p > X0.n_rows)
            throw std::invalid_argument(std::string(who) + ": the seasonal period does not fit in the state vector.");
        if (!(model.season.hibnd > model.season.lobnd))
            throw std::invalid_argument("randu(): incorrect distribution parameters; a must be less than b");
    }
    if (model.sys_code == SysEq::identity) {
        for (arma::uword j = 0; j < X0.n_cols; j++)
            for (arma::uword i = 0; i < X0.n_rows; i++) X0(i, j) = R::unif_rand();
    } else {
        X0.randn();
        if (model.has_psi0() && model.sys_code == SysEq::shift) {
            // A prior of psi_0 given with the model: the same standard
            // normal draws, moved to its mean and scale (psi_0 and the lags
            // before it, which no infector reaches, alike).
            const arma::uword L = std::min<arma::uword>(X0.n_rows - (seas_state ? p : 0), model.dlag.nL);
            const double sd = std::sqrt(model.psi0_var);
            for (arma::uword j = 0; j < X0.n_cols; j++)
                for (arma::uword l = 0; l < L; l++) X0(l, j) = model.psi0_mean + sd * X0(l, j);
        }
    }
    if (!seas_state) return;
    const double lo = model.season.lobnd, hi = model.season.hibnd;
    for (arma::uword j = 0; j < X0.n_cols; j++)
        for (arma::uword r = X0.n_rows - p; r < X0.n_rows; r++) X0(r, j) = lo + (hi - lo) * R::unif_rand();
}

// Without a full-rank error only the first state element receives noise, and a variance up to EPS
// leaves S zero. A covariance that is not positive definite makes arma::chol throw.
arma::mat noise_factor(const ErrDist &derr, arma::uword nP) {
    arma::mat S(nP, nP, arma::fill::zeros);
    if (derr.full_rank)
        S = arma::chol(derr.var);
    else if (derr.par1 > EPS)
        S(0, 0) = std::sqrt(derr.par1);
    return S;
}

// ---------------------------------------------------------------------------
// The step kernel

ForwardStep::ForwardStep(const Model &model_, const arma::vec &y_, arma::uword N_, bool allow_fast)
    : model(model_), y(y_), N(N_), nP(model_.nP), fast(allow_fast && fast_path_ok(model_)),
      nL(model_.dlag.nL) {
    qs.set_size(N);
    lam.set_size(N);
    lamw.set_size(N);
    rest.set_size(N);
    a.set_size(N);
    g.set_size(nP);
    if (fast) {
        H.set_size(nL, N);
        Hn.set_size(nL, N);
        yF.set_size(nL);
    }
}

void ForwardStep::init_gains(const arma::mat &X0) {
    if (!fast) return;
    for (arma::uword j = 0; j < N; j++)
        for (unsigned int l = 0; l < nL; l++) H(l, j) = gain_h(X0(l, j), model.gain_code);
}

// Needs t of at least 1, since transition reads y[t - 1]. With step_loglik false, loglik keeps its
// earlier contents, so the caller must compute the likelihood another way.
void ForwardStep::prepare(unsigned int t_, bool step_loglik) {
    t = t_;
    yt = y[t];
    // A missing observation: flat look-ahead and no likelihood term.
    miss = model.missing(t);
    y_zero = std::fabs(yt) < EPS;
    count_ok = whole_count(yt);
    yhat = SequentialMonteCarlo::lookahead_target(yt, model.link_code);
    Vy = lookahead_floor(yhat, model);
    logVy = std::log(Vy);
    Lt = std::min(nL, t);
    a_t = 0.0;
    if (fast) {
        fill_yF(yF, model.dlag, y, t, nL);
        a_t = seasonal_term(model.season, t);
    }
    if (step_loglik) loglik.prepare(yt, count_ok, model.obs_code, model.dobs.par2);
}

void ForwardStep::transition(const double *x, double *gx) const {
    SysEq::func_gt(gx, x, nP, model.sys_code, model.gain_code, model.dlag, y[t - 1], model.season.period,
                   model.season.in_state);
}

double ForwardStep::transfer(const double *x) const {
    return TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season, static_cast<int>(t), x,
                              nP, y);
}

// The result is stored by logical index i even when cols sends the read to another column.
void ForwardStep::lookahead_all(const arma::mat &X, const arma::uword *cols) {
    for (arma::uword i = 0; i < N; i++) qs[i] = lookahead(i, X, cols ? cols[i] : i);
}

// A particle whose bind fails gets zero lam after centring, unless the whole population is at
// minus infinity.
void ForwardStep::lookahead_all(const arma::mat &X, ParticleParams &pp) {
    for (arma::uword i = 0; i < N; i++) qs[i] = pp.bind(i) ? lookahead(i, X, i) : NEG_INF;
}

// Must run after the last change to lam, and before resample_parents, which reads the lamw filled
// here.
double ForwardStep::first_stage_factor(const double *w) {
    return first_stage_normaliser(w, lam.memptr(), lamw.memptr(), N, &sum_w, &sum_lamw);
}

void ForwardStep::resample_parents() { systematic_resample(lamw.memptr(), N, a.memptr()); }

// The draw comes first because both densities are evaluated at xn. S is the Cholesky factor of the
// state noise, not its covariance, and the member g is overwritten with the transition mean.
double ForwardStep::move_proposal(const double *x, double *xn, const double *mean, const arma::mat &Ri,
                                  const double *z, const arma::mat &S, double *buf) {
    transition(x, g.memptr());
    const double lprop = gauss_factor_draw(xn, mean, Ri, z);
    return Gauss::log_density_factor(xn, g.memptr(), S, buf) - lprop;
}

// Resamples when ess falls below 95% of N, for example below 950 of 1000. On true, w is reset to
// ones and the caller must reorder its particles, or its index map, by e; on false, e is
// untouched. The reported ess is the value before resampling.
bool resample_if_degenerate(arma::vec &w, arma::uvec &e, double &ess) {
    const arma::uword N = w.n_elem;
    ess = effective_sample_size(w.memptr(), N);
    if (!(0.95 * static_cast<double>(N) > ess)) return false;
    systematic_resample(w.memptr(), N, e.memptr());
    w.ones();
    return true;
}

// ---------------------------------------------------------------------------
// Look-ahead weights of a set of particles

arma::vec SequentialMonteCarlo::first_stage_weights(const Model &model, unsigned int t, const arma::mat &Theta_prev,
                                                    const arma::vec &y) {
    if (t < 1 || t >= y.n_elem) throw std::invalid_argument("first_stage_weights: t must lie in 1 .. nT.");
    const arma::uword Np = Theta_prev.n_cols;
    if (Theta_prev.n_rows != model.nP)
        throw std::invalid_argument("first_stage_weights: the particles do not match the state dimension.");
    // With the fast path off no gains need setting up for this single step. The returned
    // log-weights are not centred.
    ForwardStep step(model, y, Np, false);
    step.prepare(t, false);
    step.lookahead_all(Theta_prev, nullptr);
    return step.qs;
}

} // namespace SMC
