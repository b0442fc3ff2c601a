#ifndef VROX_SMC_KERNEL_H
#define VROX_SMC_KERNEL_H

// The step kernel of the forward particle filters.
//
// One step of an auxiliary particle filter (the loop and its policy:
// forward.h) moves a population of N weighted particles x_{t-1,i} to time t:
//
//   1. look-ahead: lambda_i ~ p(y_t | x_{t-1,i}), the density of
//      yhat_t = mu2ft(y_t) under N(f_i, V_i), f_i the transfer value of the
//      deterministic transition of particle i and V_i the approximate
//      observation variance at its mean (never below the variance at the
//      observed value, see lookahead_logdens);
//   2. first stage: the parents a_1 .. a_N drawn by w_i lambda_i;
//   3. propagate: x_{t,m} = g(x_{t-1,a_m}) + noise;
//   4. second stage: log w_m = log p(y_t | x_{t,m}) - log lambda_{a_m} (plus
//      log prior - log proposal when the proposal is not the transition).
//
// ForwardStep holds what every particle of a step reads (the plan of the
// step: target, floor variance, transfer constants, the likelihood's
// constants) and the work buffers of the population, sized once: the
// engines' hooks on the forward loop call its look-ahead and its moves.
//
// Per-particle parameters: the kernel reads the model by reference, so a
// filter whose particles carry their own static parameters (particle
// learning) hands the look-ahead a ParticleParams that writes particle i's
// values into that model before the kernel evaluates particle i, and passes
// each particle's own noise scale to the move.
//
// Fast path: with the sliding transfer, the shift system, no seasonal block
// in the state and univariate noise, the state is (psi_t, psi_t-1, ...), so
// the transfer value is f = a_t + sum_l yF_l h(psi_t-l) with yF_l = y_t-1-l
// phi_l. A particle caches its gains h(psi) (columns of H): a move shifts
// them down and evaluates one new gain, and the look-ahead reuses all but the
// newest one ("rest").

#include "common.h"
#include "model/approx.h"
#include "model/gauss.h"
#include "model/gain.h"
#include "model/model.h"
#include "model/obs.h"

namespace SMC {

// log(1 + e^x) = log1p(e^-|x|) + max(x, 0): no overflow for large x and
// full relative accuracy for very negative x.
inline double softplus_stable(double x) { return std::log1p(std::exp(-std::fabs(x))) + std::max(x, 0.0); }

// Gain of the fast path: the softplus above, every other gain exactly as
// the transfer function evaluates it (the two softplus forms agree to
// rounding), so the fast and general paths filter the same model.
inline double gain_h(double x, AVAIL::Func code) {
    return code == AVAIL::softplus ? softplus_stable(x) : GainFunc::hpsi_elem(x, code);
}

inline bool whole_count(double y) { return std::isfinite(y) && y >= 0.0 && y == std::nearbyint(y); }

inline double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Mean from the linear predictor without offset or scale; the identity link
// is inlined for the particle loops.
inline double mean_of(double f, LinkFunc::Func link) {
    return link == LinkFunc::identity ? f : LinkFunc::ft2mu(f, link, 0.0, 1.0);
}

// Observation log-density for the particle loops: the negative binomial of
// a whole count goes straight to R's density (what ObsDist::loglike does for
// it after its check of the count, which count_ok has done once per step).
inline double obs_loglik(double y, bool count_ok, AVAIL::Dist code, double mu, double rho) {
    if (count_ok && code == AVAIL::nbinomm) return R::dnbinom_mu(y, rho, std::max(mu, EPS), 1);
    return ObsDist::loglike(y, code, mu, rho, true);
}

// Log-likelihood of a structural zero (an inactive count process): the
// count is zero with probability one, so a zero scores 0 and any other value
// has probability zero, log-weight -Inf (weights.h handles a population of
// zero weights).
inline double structural_zero_loglik(double y) {
    return std::fabs(y) < EPS ? 0.0 : -std::numeric_limits<double>::infinity();
}

// Approximate observation variance at the observed value: the mean that the
// look-ahead target yhat stands for.
double lookahead_floor(double yhat, const Model &model);

// Log density of yhat under N(f, V), the look-ahead of one particle, with V
// the larger of the approximate observation variances at the particle's mean
// and at the observation itself (Vy). The Gaussian approximation of a count
// around a tiny mean is far more peaked than the count's likelihood (a count
// of 1 after a run of zeros would otherwise send every particle to the few
// with the largest state); never letting it be narrower than the variance at
// the observed value keeps the look-ahead no sharper than the data warrant.
// At t = 1 a mean below EPS (typically a leading zero count that makes f = 0
// for every particle) is replaced by 1 for the variance. logVy = log(Vy).
inline double lookahead_logdens(double yhat, double f, double mu, unsigned int t, const Model &model, double Vy,
                                double logVy) {
    const double m = (t == 1 && mu < EPS) ? 1.0 : mu;
    const double V = std::fabs(ApproxDisturbance::func_Vt_approx(m, model)) + EPS;
    const double d = yhat - f;
    if (V > Vy) return Gauss::log_density_short(d, V);
    return Gauss::log_density_short(d, Vy, logVy);
}

// Fails when a full-rank state error does not match the state dimension.
void check_state_error(const Model &model, const char *who);

// Whether the fast path applies: sliding transfer, shift system, no seasonal
// block in the state, no full-rank noise, and a lag set that fits the state.
bool fast_path_ok(const Model &model);

// Sliding-transfer constants of one step: yF[l] = y[t-1-l] Fphi[l] for the
// L_t = min(nL, t) lags that see a count, zero beyond. With the model's
// adjustments the count is the infector count of the lag record and the
// step's scale s_t multiplies every constant.
void fill_yF(arma::vec &yF, const LagDist &dlag, const arma::vec &y, unsigned int t, unsigned int nL);

// Observation log-density of one time step with every term that does not
// depend on the mean computed once for the step. For a whole count y,
//
//   negative binomial (size rho):  log p = C + y log(mu / (rho + mu)) - rho log1p(mu / rho),
//   Poisson:                       log p = C + y log(mu) - mu,
//
// with C = log Gamma(y + rho) - log Gamma(rho) - log y! (resp. -log y!). C is
// taken from R's own density at one reference mean, so that the values agree
// with R's to rounding while a particle costs two logarithms instead of R's
// careful but slow evaluation of the gamma-function terms. Every other
// distribution, and parameters outside the closed forms, go to the density
// itself. The mean is floored at EPS as the density does.
struct StepLoglik {
    int mode = 0; // 0: the density itself; 1: negative binomial; 2: Poisson
    double y = 0.0, rho = 0.0, C = 0.0;
    AVAIL::Dist code = AVAIL::nbinomm;
    bool count_ok = false;

    // log1p(z) for z >= 0 from one logarithm: log(u) z / (u - 1), u = 1 + z,
    // accurate to a few units in the last place.
    static inline double log1p_pos(double z) {
        const double u = 1.0 + z;
        return (u == 1.0) ? z : std::log(u) * (z / (u - 1.0));
    }
    inline double nb_part(double mu) const {
        const double r = -rho * log1p_pos(mu / rho);
        return (y == 0.0) ? r : r + y * std::log(mu / (rho + mu));
    }
    void prepare(double y_, bool count_ok_, AVAIL::Dist code_, double rho_);
    inline double operator()(double mu) const {
        switch (mode) {
        case 1:
            return C + nb_part(std::max(mu, EPS));
        case 2: {
            const double m = std::max(mu, EPS);
            return C + ((y == 0.0) ? 0.0 : y * std::log(m)) - m;
        }
        default:
            return obs_loglik(y, count_ok, code, mu, rho);
        }
    }
};

// x = mean + Ri z, a draw from N(mean, P^-1) with P = R'R and Ri = inv(R)
// upper triangular, given k = Ri.n_rows standard normal values z (drawn by
// the caller); returns log N(x; mean, P^-1) = -0.5 (k ln 2pi + z'z) + ln|R|,
// ln|R| = -ln|Ri|.
double gauss_factor_draw(double *x, const double *mean, const arma::mat &Ri, const double *z);

// x = g + S' z, a draw from N(g, S'S) (S upper triangular) given standard
// normal values z.
void gauss_chol_draw(double *x, const double *g, const arma::mat &S, const double *z);

// Discounted state noise at time t: the noise factor S and the model's state
// error take the evolution variance implied by discounting.
void apply_discount(ErrDist &derr, arma::mat &S, const arma::cube &Wcube, unsigned int t, bool full_rank);

// The initial particles of every engine (columns of X0): the "identity"
// system's coefficients uniform on (0, 1), every other state element standard
// normal, and a seasonal block carried in the state uniform on the seasonal
// bounds (lobnd, hibnd), which must be ordered and fit in the state. `who`
// names the engine in the error.
void initial_particles(arma::mat &X0, const Model &model, const char *who);

// Upper noise factor S (noise = S' z, z standard normal) of the model's
// state error: chol(var) with a full-rank error, sqrt(W) on psi otherwise
// (zero when W <= EPS).
arma::mat noise_factor(const ErrDist &derr, arma::uword nP);

// Static parameters carried by each particle. bind(i) writes particle i's
// values into the model the kernel reads and returns false when they lie
// outside their domain (zero prior density: the particle gets look-ahead
// weight zero).
class ParticleParams {
  public:
    virtual ~ParticleParams() = default;
    virtual bool bind(arma::uword i) = 0;
};

class ForwardStep {
  public:
    const Model &model;
    const arma::vec &y;
    const arma::uword N, nP;
    const bool fast;
    const unsigned int nL;

    // The plan of the current step (prepare).
    unsigned int t = 0;
    double yt = 0.0, yhat = 0.0, Vy = 0.0, logVy = 0.0, a_t = 0.0;
    bool miss = false, y_zero = false, count_ok = false;
    unsigned int Lt = 0;
    StepLoglik loglik; // the per-step likelihood (prepared when asked for)

    // Population buffers: look-ahead log-weights (shifted by their maximum)
    // and weights, first-stage resampling weights, the transfer value without
    // its newest lag ("rest", fast path), first-stage parents.
    arma::vec qs, lam, lamw, rest;
    arma::uvec a;
    double sum_w = 0.0, sum_lamw = 0.0; // sums of the carried and the first-stage weights
    arma::mat H, Hn; // cached gains of the current and the new particles (fast path)

    ForwardStep(const Model &model, const arma::vec &y, arma::uword N, bool allow_fast);

    // Gains of the initial particles (fast path).
    void init_gains(const arma::mat &X0);
    // Per-step constants of step t; with step_loglik the per-step likelihood.
    void prepare(unsigned int t, bool step_loglik);
    // Look-ahead log-weight of particle i, stored in column c of X (and of H).
    inline double lookahead(arma::uword i, const arma::mat &X, arma::uword c) {
        double f;
        if (fast) {
            f = transfer_rest(i, c) + yF[0] * H.colptr(c)[0];
        } else {
            transition(X.colptr(c), g.memptr());
            f = transfer(g.memptr());
        }
        return miss ? 0.0 : lookahead_logdens(yhat, f, mean_of(f, model.link_code), t, model, Vy, logVy);
    }
    // Fast path: the part of the transfer value of a move out of the
    // particle in column c that its lags already fix, a_t + sum_{l >= 1}
    // yF_l h(psi_t-l); stored as rest[i] for logical particle i.
    inline double transfer_rest(arma::uword i, arma::uword c) {
        const double *h = H.colptr(c);
        double r = a_t;
        for (unsigned int l = 1; l < Lt; l++) r += yF[l] * h[l - 1];
        rest[i] = r;
        return r;
    }
    // Look-ahead log-weights of the particles of X in the order given by
    // cols (nullptr: column i for particle i), into qs.
    void lookahead_all(const arma::mat &X, const arma::uword *cols);
    // The same with per-particle parameters (column i for particle i): -Inf
    // for a particle whose parameters bind refuses.
    void lookahead_all(const arma::mat &X, ParticleParams &pp);
    // First stage: returns log(sum w lambda / sum w) and resamples a.
    double first_stage(const double *w) {
        const double l = first_stage_factor(w);
        resample_parents();
        return l;
    }
    // Its two halves: the evidence factor (filling lamw, sum_w and
    // sum_lamw), then the parents a drawn by lamw.
    double first_stage_factor(const double *w);
    void resample_parents();
    // Fast-path move of particle m from parent x (gains in column c of H,
    // look-ahead rest of logical parent i) with noise e on psi: writes xn and
    // column m of Hn, returns the transfer value.
    inline double move_fast(const double *x, double *xn, arma::uword c, arma::uword m, arma::uword i, double e) {
        xn[0] = x[0] + e;
        if (nP > 1) std::copy(x, x + (nP - 1), xn + 1);
        double *hn = Hn.colptr(m);
        const double h0 = gain_h(xn[0], model.gain_code);
        hn[0] = h0;
        if (nL > 1) {
            const double *hp = H.colptr(c);
            std::copy(hp, hp + (nL - 1), hn + 1);
        }
        return rest[i] + yF[0] * h0;
    }
    // General-path move of a particle from x: xn = g(x), plus sd z on psi
    // with z one standard normal draw when sd > 0 (no draw otherwise).
    // Returns the transfer value of xn; g(x) stays in gx().
    inline double move(const double *x, double *xn, double sd) {
        transition(x, g.memptr());
        std::copy(g.begin(), g.end(), xn);
        if (sd > 0.0) xn[0] += sd * R::norm_rand();
        return transfer(xn);
    }
    // General-path draw from the linearised optimal proposal N(mean, Ri Ri')
    // given nP standard normal values z: writes xn and returns the log
    // density of the transition (noise factor S, buf nP values of work
    // space) minus that of the proposal; g(x) stays in gx().
    double move_proposal(const double *x, double *xn, const double *mean, const arma::mat &Ri, const double *z,
                         const arma::mat &S, double *buf);
    const double *gx() const { return g.memptr(); }
    // Deterministic transition g(x) and transfer value of a state.
    void transition(const double *x, double *gx) const;
    double transfer(const double *x) const;
    // Ends a step: the new gains become the current ones.
    void swap_gains() {
        if (fast) std::swap(H, Hn);
    }

  private:
    arma::vec yF, g;
};

// Final resampling of a step: when the effective sample size of w is below
// 0.95 N, the indices e are drawn by w and w is set to ones; returns whether
// it resampled and writes the effective sample size to ess.
bool resample_if_degenerate(arma::vec &w, arma::uvec &e, double &ess);

} // namespace SMC

#endif
