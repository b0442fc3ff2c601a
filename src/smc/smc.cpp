#include "smc/smc.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lba/linear_bayes.h"
#include "model/approx.h"
#include "model/gain.h"
#include "model/lag.h"
#include "model/obs.h"
#include "model/transfer.h"

namespace SMC {

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();

// A count setting: finite, non-negative and representable as unsigned.
unsigned int read_count(const Rcpp::List &s, const char *key) {
    const double x = Rcpp::as<double>(s[key]);
    if (!std::isfinite(x) || x < 0.0 || x >= 4294967296.0)
        throw std::invalid_argument(std::string("SMC: \"") + key + "\" must be a finite, non-negative integer.");
    return static_cast<unsigned int>(x);
}

// Softplus as the fast path evaluates it: exact to double precision outside
// [-20, 20]. Inside, log1p(z) with z = exp(x) is computed from log(1 + z) by
// the correction log(u) z / (u - 1), u = 1 + z, which is accurate to a few
// units in the last place and costs a logarithm instead of the much slower
// log1p.
inline double softplus_fast(double x) {
    if (x > 20.0) return x;
    const double z = std::exp(x);
    if (x < -20.0) return z;
    const double u = 1.0 + z;
    return std::log(u) * (z / (u - 1.0));
}

// Observation log-density for the particle loops: the negative binomial of
// a whole count goes straight to R's density (what ObsDist::loglike does for
// it after its check of the count, which count_ok has done once per step).
inline double obs_loglik(double y, bool count_ok, AVAIL::Dist code, double mu, double rho) {
    if (count_ok && code == AVAIL::nbinomm) return R::dnbinom_mu(y, rho, std::max(mu, EPS), 1);
    return ObsDist::loglike(y, code, mu, rho, true);
}

inline bool whole_count(double y) { return std::isfinite(y) && y >= 0.0 && y == std::nearbyint(y); }

// Mean from the linear predictor without offset or scale; the identity link
// is inlined for the particle loops.
inline double mean_of(double f, LinkFunc::Func link) {
    return link == LinkFunc::identity ? f : LinkFunc::ft2mu(f, link, 0.0, 1.0);
}

// Gain of the fast path: the softplus above, every other gain exactly as the
// transfer function evaluates it, so the fast and general paths filter the
// same model.
inline double gain_h(double x, AVAIL::Func code) {
    return code == AVAIL::softplus ? softplus_fast(x) : GainFunc::hpsi_elem(x, code);
}

inline double logistic(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Log density of yhat under N(f, V), the look-ahead of one particle, with V
// the larger of the approximate observation variances at the particle's mean
// and at the observation itself (Vy, computed once per step by
// lookahead_floor). The Gaussian approximation of a count around a tiny mean
// is far more peaked than the count's likelihood (a count of 1 after a run of
// zeros would otherwise send every particle to the few with the largest
// state); never letting it be narrower than the variance at the observed
// value keeps the look-ahead no sharper than the data warrant. At t = 1 a
// mean below EPS (typically a leading zero count that makes f = 0 for every
// particle) is replaced by 1 for the variance.
inline double lookahead_logdens(double yhat, double f, double mu, unsigned int t, const Model &model, double Vy) {
    const double m = (t == 1 && mu < EPS) ? 1.0 : mu;
    const double V = std::max(std::fabs(ApproxDisturbance::func_Vt_approx(m, model)) + EPS, Vy);
    const double d = yhat - f;
    return -0.5 * (d * d / V + std::log(V) + LOG2PI_SHORT);
}

// Approximate observation variance at the observed value: the mean that the
// look-ahead target yhat stands for.
inline double lookahead_floor(double yhat, const Model &model) {
    const double my = LinkFunc::ft2mu(yhat, model.link_code, 0.0, 1.0);
    return std::fabs(ApproxDisturbance::func_Vt_approx(my, model)) + EPS;
}


// Turns log-weights into weights exp(lw - max) and returns
// log((1/N) sum exp(lw)), the log mean of the unnormalised weights. When
// every weight is zero the weights are set equal and minus infinity is
// returned; a NaN log-weight is an error rather than a silent collapse.
double normalise_log_weights(const double *lw, double *w, arma::uword N, double logN, const char *who,
                             unsigned int t) {
    double mx = NEG_INF;
    for (arma::uword i = 0; i < N; i++) {
        if (std::isnan(lw[i]))
            throw std::runtime_error(std::string(who) + ": the particle weights are NaN at time " +
                                     std::to_string(t) + ".");
        if (lw[i] > mx) mx = lw[i];
    }
    if (mx == NEG_INF) {
        std::fill(w, w + N, 1.0);
        return NEG_INF;
    }
    double s = 0.0;
    for (arma::uword i = 0; i < N; i++) {
        w[i] = std::exp(lw[i] - mx);
        s += w[i];
    }
    return std::log(s) + mx - logN;
}

// log(sum_i w_i lambda_i / sum_i w_i): the look-ahead normaliser of a step,
// given the carried weights w and the look-ahead weights lambda; fills
// lamw = lambda * w for the first-stage resampling.
double first_stage_normaliser(const double *w, const double *lam, double *lamw, arma::uword N) {
    double sw = 0.0, sl = 0.0;
    for (arma::uword i = 0; i < N; i++) {
        lamw[i] = lam[i] * w[i];
        sw += w[i];
        sl += lamw[i];
    }
    return std::log(sl / sw);
}

double ess_of(const double *w, arma::uword N) {
    double s = 0.0, s2 = 0.0;
    for (arma::uword i = 0; i < N; i++) {
        s += w[i];
        s2 += w[i] * w[i];
    }
    return s * s / (s2 + EPS);
}

// Zero-inflation adjustment of the look-ahead: the count process is active
// with probability p_i, and a zero count may also be a structural zero.
// q holds log-weights shifted by their maximum, lam = exp(q); both updated.
inline void zero_lookahead(double &q, double &lam, double p, bool y_zero) {
    double l = p * lam;
    if (y_zero) l += 1.0 - p;
    q = std::log(std::fabs(l) + EPS);
    lam = std::exp(q);
}

// Sliding-transfer constants of one step: yF[l] = y[t-1-l] Fphi[l] for the
// L_t = min(nL, t) lags that see a count, zero beyond. With the model's
// adjustments the count is the infector count of the lag record and the
// step's scale s_t multiplies every constant.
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

// Fast-path move of one particle under the "shift" system: psi takes its
// noise e, the lagged elements shift down, and the cached gains h(psi) of the
// parent shift with them, so only the new psi's gain is evaluated. Returns it.
inline double shift_particle(const double *x, double *xn, arma::uword nP, double e, const double *hp, double *hn,
                             unsigned int nL, AVAIL::Func gain) {
    xn[0] = x[0] + e;
    if (nP > 1) std::copy(x, x + (nP - 1), xn + 1);
    const double h0 = gain_h(xn[0], gain);
    hn[0] = h0;
    if (nL > 1) std::copy(hp, hp + (nL - 1), hn + 1);
    return h0;
}

// Discounted state noise at time t: the noise factor S and the model's state
// error take the evolution variance implied by discounting.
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

// Whether the fast path applies: sliding transfer, shift system, no seasonal
// block in the state, no full-rank noise, and a lag set that fits the state.
bool fast_path_ok(const Model &model) {
    return model.trans_code == TransFunc::sliding && model.sys_code == SysEq::shift && !model.season.in_state &&
           !model.derr.full_rank && model.dlag.nL >= 1 && model.nP >= model.dlag.nL &&
           model.dlag.Fphi.n_elem >= model.dlag.nL;
}

void check_state_error(const Model &model, const char *who) {
    if (model.derr.full_rank && (model.derr.var.n_rows != model.nP || model.derr.var.n_cols != model.nP))
        throw std::invalid_argument(std::string(who) +
                                    ": the state error covariance does not match the state dimension.");
}

} // namespace

double seasonal_term(const Season &season, arma::uword t) {
    if (season.period == 0 || season.in_state || season.X.n_elem == 0 || season.val.n_elem == 0) return 0.0;
    if (t >= season.X.n_cols) throw std::logic_error("Mat::col(): index out of bounds");
    if (season.X.n_rows != season.val.n_elem)
        throw std::logic_error("dot(): objects must have the same number of elements");
    const double *xc = season.X.colptr(t);
    double s = 0.0;
    for (arma::uword i = 0; i < season.val.n_elem; i++) s += xc[i] * season.val[i];
    return s;
}

arma::vec zero_covariate_term(const ZeroInflation &zero, arma::uword n, const char *who) {
    arma::vec out(n, arma::fill::zeros);
    if (zero.X.n_elem == 0 || zero.beta.n_elem == 0) return out;
    if (zero.X.n_rows != zero.beta.n_elem)
        throw std::invalid_argument("Zero: dimension of beta != number of covariates in X.");
    if (zero.X.n_cols < n)
        throw std::invalid_argument(std::string(who) +
                                    ": the zero-inflation covariates have fewer columns than time points.");
    for (arma::uword t = 0; t < n; t++) out[t] = arma::dot(zero.X.col(t), zero.beta);
    return out;
}

// ---------------------------------------------------------------------------
// Construction and settings

SequentialMonteCarlo::SequentialMonteCarlo() {
    weights.ones(N);
    qprob = {0.025, 0.5, 0.975};
}

SequentialMonteCarlo::SequentialMonteCarlo(const Rcpp::List &s) : SequentialMonteCarlo() {
    if (settings::has(s, "num_particle")) N = read_count(s, "num_particle");
    weights.ones(N);
    M = N;
    if (settings::has(s, "num_smooth")) M = read_count(s, "num_smooth");
    if (settings::has(s, "num_step_ahead_forecast")) nforecast = read_count(s, "num_step_ahead_forecast");
    if (settings::has(s, "use_discount")) use_discount = Rcpp::as<bool>(s["use_discount"]);
    if (settings::has(s, "discount_factor")) discount_factor = Rcpp::as<double>(s["discount_factor"]);
    if (settings::has(s, "do_smoothing")) do_smoothing = Rcpp::as<bool>(s["do_smoothing"]);
}

Rcpp::List SequentialMonteCarlo::default_settings() {
    return Rcpp::List::create(Rcpp::Named("num_particle") = 1000, Rcpp::Named("num_smooth") = 1000,
                              Rcpp::Named("num_step_ahead_forecast") = 0, Rcpp::Named("use_discount") = false,
                              Rcpp::Named("discount_factor") = 0.95, Rcpp::Named("do_smoothing") = false);
}

// ---------------------------------------------------------------------------
// Resampling and weighted draws

void SequentialMonteCarlo::resample_index(const double *w, arma::uword n, arma::uword *idx) {
    for (arma::uword k = 0; k < n; k++) idx[k] = k;
    if (n == 0) return;
    double s = 0.0;
    for (arma::uword k = 0; k < n; k++) s += w[k];
    // A non-finite total (a NaN or infinite weight) cannot be resampled
    // from; like a zero total it leaves the particles as they are.
    if (!(s > EPS) || !std::isfinite(s)) return;
    const double step = s / static_cast<double>(n);
    double u = R::runif(0.0, step);
    double c = w[0]; // running cumulative sum up to index i
    arma::uword i = 0;
    for (arma::uword k = 0; k < n; k++) {
        while (i + 1 < n && u > c) {
            i++;
            c += w[i];
        }
        idx[k] = i;
        u += step;
    }
    if (idx[n - 1] > n - 1) idx[n - 1] = n - 1;
}

arma::uvec SequentialMonteCarlo::get_resample_index(const arma::vec &w) {
    arma::uvec idx(w.n_elem);
    resample_index(w.memptr(), w.n_elem, idx.memptr());
    return idx;
}

int SequentialMonteCarlo::sample(int n, const arma::vec &prob, bool zero_based) {
    if (n <= 0) throw std::invalid_argument("sample: n must be positive.");
    if (static_cast<arma::uword>(n) > prob.n_elem) throw std::invalid_argument("sample: incorrect number of probabilities");
    double s = 0.0;
    for (int i = 0; i < n; i++) {
        if (!std::isfinite(prob[i]) || prob[i] < 0.0) throw std::invalid_argument("sample: NA or negative probability");
        s += prob[i];
    }
    if (!(s > 0.0)) throw std::invalid_argument("sample: too few positive probabilities");
    const double u = R::unif_rand() * s;
    double c = 0.0;
    int k = n - 1;
    for (int i = 0; i < n; i++) {
        c += prob[i];
        if (c > u && prob[i] > 0.0) {
            k = i;
            break;
        }
    }
    // Rounding can leave u at the very top: take the last positive entry.
    if (c <= u)
        while (k > 0 && !(prob[k] > 0.0)) k--;
    return zero_based ? k : k + 1;
}

arma::vec SequentialMonteCarlo::draw_param_init(const Dist &dist, unsigned int n, unsigned int max_iter) {
    const AVAIL::Dist code = AVAIL::lookup(AVAIL::dist_list, dist.name);
    const double a = dist.par1, b = dist.par2;
    if (code != AVAIL::invgamma && code != AVAIL::gamma && code != AVAIL::uniform && code != AVAIL::constant)
        throw std::invalid_argument("SMC::PL::init_W: unknown prior for W.");
    arma::vec out(n, arma::fill::zeros);
    for (unsigned int i = 0; i < n; i++) {
        switch (code) {
        case AVAIL::uniform:
            out[i] = R::runif(a, b);
            break;
        case AVAIL::constant:
            out[i] = a;
            break;
        default: {
            double v = 0.0;
            for (unsigned int k = 0; k < max_iter; k++) {
                v = R::rgamma(a, 1.0 / b);
                if (code == AVAIL::invgamma) v = 1.0 / v;
                if (std::isfinite(v) && v > EPS) break;
            }
            out[i] = v;
        }
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Look-ahead weights and proposals

double SequentialMonteCarlo::lookahead_target(double y, LinkFunc::Func link) {
    double yhat = LinkFunc::mu2ft(y, link, 0.0, 1.0);
    if (std::isfinite(yhat)) return yhat;
    switch (link) {
    case LinkFunc::exponential:
        // log(0) for a zero count: half a count, the usual continuity
        // correction of the log of a count.
        return std::log(0.5);
    case LinkFunc::logistic:
        return LinkFunc::mu2ft(std::min(std::max(y, 0.001), 0.999), link, 0.0, 1.0);
    default:
        return yhat;
    }
}

arma::vec SequentialMonteCarlo::first_stage_weights(const Model &model, unsigned int t, const arma::mat &Theta_prev,
                                                    const arma::vec &y) {
    if (t < 1 || t >= y.n_elem) throw std::invalid_argument("first_stage_weights: t must lie in 1 .. nT.");
    const arma::uword nP = Theta_prev.n_rows, Np = Theta_prev.n_cols;
    // A missing observation gives no look-ahead information: flat weights.
    if (model.missing(t)) return arma::vec(Np, arma::fill::zeros);
    const double yhat = lookahead_target(y[t], model.link_code);
    const double Vy = lookahead_floor(yhat, model);
    arma::vec q(Np), g(nP);
    for (arma::uword i = 0; i < Np; i++) {
        SysEq::func_gt(g.memptr(), Theta_prev.colptr(i), nP, model.sys_code, model.gain_code, model.dlag, y[t - 1],
                       model.season.period, model.season.in_state);
        const double f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                            static_cast<int>(t), g.memptr(), nP, y);
        const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
        q[i] = lookahead_logdens(yhat, f, mu, t, model, Vy);
    }
    return q;
}

void SequentialMonteCarlo::first_stage_proposal(arma::vec &q, arma::mat &prop_mean, arma::cube &prop_factor,
                                                const Model &model, unsigned int t, const arma::mat &Theta_prev,
                                                const arma::vec &W_particles, const arma::mat &param_particles,
                                                const arma::vec &y, bool W_per_particle, bool seas_rho_per_particle,
                                                bool lag_per_particle, bool use_discount, double discount_factor) {
    if (t < 1 || t >= y.n_elem) throw std::invalid_argument("first_stage_proposal: t must lie in 1 .. nT.");
    const arma::uword nP = model.nP, Np = Theta_prev.n_cols;
    if (Theta_prev.n_rows != nP)
        throw std::invalid_argument("first_stage_proposal: the particles do not match the state dimension.");
    const bool full_rank = model.derr.full_rank;
    check_state_error(model, "first_stage_proposal");
    const unsigned int p = model.season.period;
    if (W_per_particle && W_particles.n_elem < Np)
        throw std::invalid_argument("first_stage_proposal: one W per particle is needed.");
    if ((seas_rho_per_particle || lag_per_particle) && param_particles.n_cols < Np)
        throw std::invalid_argument("first_stage_proposal: one column of parameters per particle is needed.");
    if (seas_rho_per_particle && param_particles.n_rows < p + 1)
        throw std::invalid_argument("first_stage_proposal: the parameter columns need the seasonal coefficients and the dispersion.");
    if (lag_per_particle && param_particles.n_rows < p + 3)
        throw std::invalid_argument("first_stage_proposal: the parameter columns need the two lag parameters.");

    const double yhat = lookahead_target(y[t], model.link_code);
    // A missing observation: the proposal is the transition itself (F = 0)
    // and the look-ahead weights are flat.
    const bool miss = model.missing(t);
    q.zeros(Np);
    prop_mean.set_size(nP, Np);
    if (full_rank) prop_factor.set_size(nP, nP, Np);

    // Model-level inverse variance and its log-determinant.
    arma::mat Winv(nP, nP, arma::fill::zeros);
    double lW = 0.0;
    if (!W_per_particle) {
        if (full_rank) {
            const arma::mat U = arma::chol(arma::symmatu(model.derr.var));
            const arma::mat Ui = arma::inv(arma::trimatu(U));
            Winv = Ui * Ui.t();
            lW = 2.0 * arma::accu(arma::log(U.diag()));
        } else if (model.derr.par1 > EPS) {
            Winv(0, 0) = 1.0 / model.derr.par1;
            lW = std::log(std::fabs(model.derr.par1) + EPS);
        }
    }

    const bool copy = seas_rho_per_particle || lag_per_particle;
    Model local;
    arma::vec g(nP);
    for (arma::uword i = 0; i < Np; i++) {
        const Model *mp = &model;
        if (copy) {
            // Parameters differ per particle: a private copy of the model.
            local = model;
            const arma::vec par = param_particles.col(i);
            if (seas_rho_per_particle) {
                if (p > 0) local.season.val = par.head(p);
                local.dobs.par2 = std::exp(par[p]);
            }
            if (lag_per_particle) {
                local.dlag.par1 = par[p + 1];
                local.dlag.par2 = std::exp(par[p + 2]);
                if (local.dlag.nL > 0) local.dlag.Fphi = LagDist::get_Fphi(local.dlag);
            }
            mp = &local;
        }
        const Model &mm = *mp;
        if (W_per_particle) {
            const double Wi = W_particles[i];
            Winv.zeros();
            Winv(0, 0) = 1.0 / Wi;
            lW = std::log(std::fabs(Wi) + EPS);
        } else if (use_discount && copy) {
            LBA::LinearBayes lba(use_discount, discount_factor);
            lba.filter(mm, y, 1.0);
            arma::mat G = SysEq::init_Gt(nP, mm.dlag, mm.sys_code, mm.season.period, mm.season.in_state);
            SysEq::func_Gt(G, mm.sys_code, mm.gain_code, mm.dlag, arma::vec(lba.mt.col(t - 1)), y[t - 1]);
            arma::mat Wt = (1.0 / discount_factor - 1.0) * (G * lba.Ct.slice(t - 1) * G.t());
            Wt.diag() += 1e-8;
            if (full_rank) {
                Winv = arma::inv_sympd(arma::symmatu(Wt));
                lW = arma::log_det_sympd(arma::symmatu(Wt));
            } else {
                Winv.zeros();
                Winv(0, 0) = 1.0 / Wt(0, 0);
                lW = std::log(std::fabs(Wt(0, 0)) + EPS);
            }
        }

        SysEq::func_gt(g.memptr(), Theta_prev.colptr(i), nP, mm.sys_code, mm.gain_code, mm.dlag, y[t - 1],
                       mm.season.period, mm.season.in_state);
        const double f = TransFunc::func_ft(mm.trans_code, mm.gain_code, mm.dlag, mm.season, static_cast<int>(t),
                                            g.memptr(), nP, y);
        const double mu = LinkFunc::ft2mu(f, mm.link_code, 0.0, 1.0);
        const double m = (t == 1 && mu < EPS) ? 1.0 : mu;
        const double V = ApproxDisturbance::func_Vt_approx(m, mm);

        if (!full_rank) {
            prop_mean.col(i) = g;
            q[i] = miss ? 0.0 : R::dnorm(yhat, f, std::sqrt(V), 1);
            continue;
        }
        // Linearised observation yhat ~ f + F'(theta - g) + N(0, V) combined
        // with theta ~ N(g, W): precision P = F F'/V + W^-1.
        const arma::vec F = miss ? arma::vec(nP, arma::fill::zeros) : TransFunc::func_Ft(mm, static_cast<int>(t), g, y);
        arma::mat P = F * F.t() / V + Winv;
        P.diag() += EPS;
        const arma::mat Rc = arma::chol(arma::symmatu(P));
        const arma::mat Ri = arma::inv(arma::trimatu(Rc));
        const double o = yhat - f + arma::dot(F, g);
        const arma::vec b = Winv * g + F * (o / V);
        const arma::vec mean = Ri * (Ri.t() * b);
        prop_mean.col(i) = mean;
        prop_factor.slice(i) = Ri;
        q[i] = miss ? 0.0
                    : -0.5 * (arma::dot(g, Winv * g) + o * o / V + std::log(std::fabs(V) + EPS) + LOG2PI_SHORT + lW +
                              2.0 * arma::accu(arma::log(Rc.diag())) - arma::dot(mean, P * mean));
    }
}

// ---------------------------------------------------------------------------
// Auxiliary particle filter with genealogy averages

namespace {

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

    // log1p(z) for z >= 0 from one logarithm (see softplus_fast).
    static inline double log1p_pos(double z) {
        const double u = 1.0 + z;
        return (u == 1.0) ? z : std::log(u) * (z / (u - 1.0));
    }
    inline double nb_part(double mu) const {
        const double r = -rho * log1p_pos(mu / rho);
        return (y == 0.0) ? r : r + y * std::log(mu / (rho + mu));
    }

    void prepare(double y_, bool count_ok_, AVAIL::Dist code_, double rho_) {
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

    inline double operator()(double mu) const {
        switch (mode) {
        case 1: {
            const double m = std::max(mu, EPS);
            return C + nb_part(m);
        }
        case 2: {
            const double m = std::max(mu, EPS);
            return C + ((y == 0.0) ? 0.0 : y * std::log(m)) - m;
        }
        default:
            return obs_loglik(y, count_ok, code, mu, rho);
        }
    }
};

// The look-ahead log density of lookahead_logdens with the logarithm of the
// floor variance computed once per step (most particles of a step sit at it).
inline double lookahead_logdens_fast(double yhat, double f, double mu, unsigned int t, const Model &model,
                                     double Vy, double logVy) {
    const double m = (t == 1 && mu < EPS) ? 1.0 : mu;
    const double V = std::fabs(ApproxDisturbance::func_Vt_approx(m, model)) + EPS;
    const double d = yhat - f;
    if (V > Vy) return -0.5 * (d * d / V + std::log(V) + LOG2PI_SHORT);
    return -0.5 * (d * d / Vy + logVy + LOG2PI_SHORT);
}

} // namespace

double SequentialMonteCarlo::auxiliary_filter0(arma::mat &state_mean, arma::cube &particles, arma::vec &active_prob,
                                               Model &model, const arma::vec &y, unsigned int N,
                                               bool record_ancestry, bool ess_every_step, bool use_discount,
                                               double discount_factor, bool allow_fast, arma::mat *path) {
    static const char *who = "auxiliary_filter0";
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("auxiliary_filter0: the series y is empty.");
    if (N == 0) throw std::invalid_argument("auxiliary_filter0: the number of particles N must be at least 1.");
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    if (nP == 0) throw std::invalid_argument("auxiliary_filter0: the model has an empty state.");
    if (active_prob.n_elem < n)
        throw std::invalid_argument("auxiliary_filter0: active_prob must have one element per time point (" +
                                    std::to_string(n) + ").");
    check_state_error(model, who);
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("auxiliary_filter0: the discount factor must lie in (0, 1].");
    const double logN = std::log(static_cast<double>(N));
    ErrDist &derr = model.derr;

    // Evolution variances of the linear Bayes filter when discounting.
    arma::cube Wcube;
    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wcube = lba.get_Wt(model, y, discount_factor);
    }

    // Noise factor: noise = S' z with z standard normal.
    arma::mat S(nP, nP, arma::fill::zeros);
    if (!use_discount) {
        if (derr.full_rank)
            S = arma::chol(derr.var);
        else if (derr.par1 > EPS)
            S(0, 0) = std::sqrt(derr.par1);
    }

    if (state_mean.n_rows != nP || state_mean.n_cols != n) state_mean.set_size(nP, n);
    if (particles.n_rows != nP || particles.n_cols != N || particles.n_slices != n) particles.set_size(nP, N, n);

    // Initial particles.
    {
        arma::mat &X0 = particles.slice(0);
        switch (model.sys_code) {
        case SysEq::identity:
            for (arma::uword j = 0; j < N; j++)
                for (arma::uword i = 0; i < nP; i++) X0(i, j) = R::runif(0.0, 1.0);
            break;
        case SysEq::nbinom: {
            X0.zeros();
            const double v = derr.full_rank ? derr.var(0, 0) : derr.par1;
            if (v > EPS && std::sqrt(v) > 0.0) {
                arma::rowvec z0(N);
                z0.randn();
                X0.row(0) = std::sqrt(v) * z0;
            }
            break;
        }
        default:
            X0.randn();
            X0.row(0).zeros();
        }
    }

    const bool zi = model.zero.inflated;
    arma::mat Zm;
    arma::vec zdot;
    if (zi) {
        Zm.ones(N, n);
        zdot = zero_covariate_term(model.zero, n, who);
    }
    const double zint = model.zero.intercept, zcoef = model.zero.coef;

    // Genealogy: P(m, t) is the column of slice t - 1 holding the parent of
    // column m of slice t. B maps the logical particle index to its column in
    // the current slice (it differs from the identity after a final
    // resampling, which only permutes indices).
    arma::umat P(N, n);
    arma::uvec B = arma::regspace<arma::uvec>(0, N - 1);
    arma::uvec a(N), e(N);

    arma::vec w(N, arma::fill::ones), lw(N), qs(N), lam(N), lamw(N), noise(N), u(N), rest(N);
    arma::mat Znoise, NZ;
    if (derr.full_rank) {
        Znoise.set_size(nP, N);
        NZ.set_size(nP, N);
    }
    arma::mat slice_buf;
    arma::vec zcol_buf, zb_psi;
    arma::uvec P_buf;
    if (!record_ancestry) {
        slice_buf.set_size(nP, N);
        zcol_buf.set_size(N);
        zb_psi.set_size(N);
        P_buf.set_size(N);
    }
    arma::vec g(nP);

    // Fast path: the sliding transfer of the shift system evaluated inline.
    // H caches h(theta) of the current slice (first nL rows), so that each
    // particle needs one gain evaluation per step: the shifted entries keep
    // the values of their parent.
    const bool fast = allow_fast && fast_path_ok(model);
    const unsigned int nL = model.dlag.nL;
    arma::mat H, Hn;
    arma::vec yF;
    if (fast) {
        H.set_size(nL, N);
        Hn.set_size(nL, N);
        yF.set_size(nL);
        const arma::mat &X0 = particles.slice(0);
        for (arma::uword j = 0; j < N; j++)
            for (unsigned int l = 0; l < nL; l++) H(l, j) = gain_h(X0(l, j), model.gain_code);
    }
    // psi of every particle at every time, contiguous per time point, so that
    // the genealogy pass of the fast path reads 8 bytes per particle instead
    // of a whole state column.
    arma::mat Psi;
    if (fast) {
        Psi.set_size(N, n);
        for (arma::uword j = 0; j < N; j++) Psi(j, 0) = particles(0, j, 0);
    }

    const AVAIL::Dist obs_code = model.obs_code;
    const LinkFunc::Func link_code = model.link_code;
    StepLoglik loglik;
    double L = 0.0;

    for (unsigned int t = 1; t <= nT; t++) {
        Rcpp::checkUserInterrupt();

        // 1. Discounted state noise.
        if (use_discount) apply_discount(derr, S, Wcube, t, derr.full_rank);
        const double yt = y[t];
        // A missing observation: flat look-ahead, no likelihood term.
        const bool miss = model.missing(t);
        const bool y_zero = std::fabs(yt) < EPS;
        const double yhat = lookahead_target(yt, link_code);
        const double Vy = lookahead_floor(yhat, model);
        const double logVy = std::log(Vy);
        loglik.prepare(yt, whole_count(yt), obs_code, model.dobs.par2);
        const arma::mat &Xprev = particles.slice(t - 1);
        arma::mat &Xnew = particles.slice(t);

        // 2. Noise of every particle, drawn in one block.
        const double S00 = S(0, 0);
        if (derr.full_rank) {
            Znoise.randn();
            NZ = S.t() * Znoise;
        } else if (S00 > EPS) {
            noise.randn();
            noise *= S00;
        } else {
            noise.zeros();
        }
        // Uniforms on (0, 1): R::runif(0, 1) is exactly unif_rand().
        if (zi)
            for (arma::uword i = 0; i < N; i++) u[i] = R::unif_rand();

        // 3. Look-ahead log-weights of the logical particles of t - 1.
        double a_t = 0.0;
        if (fast) {
            fill_yF(yF, model.dlag, y, t, nL);
            a_t = seasonal_term(model.season, t);
        }
        const unsigned int Lt = std::min(nL, t);
        double qmax = NEG_INF;
        for (arma::uword i = 0; i < N; i++) {
            const arma::uword c = B[i];
            double f;
            if (fast) {
                const double *h = H.colptr(c);
                double r = a_t;
                for (unsigned int l = 1; l < Lt; l++) r += yF[l] * h[l - 1];
                rest[i] = r;
                f = r + yF[0] * h[0];
            } else {
                SysEq::func_gt(g.memptr(), Xprev.colptr(c), nP, model.sys_code, model.gain_code, model.dlag,
                               y[t - 1], model.season.period, model.season.in_state);
                f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                       static_cast<int>(t), g.memptr(), nP, y);
            }
            const double mu = mean_of(f, link_code);
            const double q = miss ? 0.0 : lookahead_logdens_fast(yhat, f, mu, t, model, Vy, logVy);
            if (std::isnan(q))
                throw std::runtime_error("auxiliary_filter0: the look-ahead weights are NaN at time " +
                                         std::to_string(t) + ".");
            qs[i] = q;
            if (q > qmax) qmax = q;
        }
        for (arma::uword i = 0; i < N; i++) {
            qs[i] -= qmax;
            lam[i] = std::exp(qs[i]);
        }
        // The indicators are 0 or 1, so the activity probability of a step
        // takes one of two values.
        double pz[2] = {1.0, 1.0};
        if (zi) {
            pz[0] = logistic(zint + zdot[t]);
            pz[1] = logistic(zint + zdot[t] + zcoef);
        }
        if (zi && !miss) {
            const double logpz[2] = {std::log(pz[0]), std::log(pz[1])};
            for (arma::uword i = 0; i < N; i++) {
                const int k = (Zm(B[i], t - 1) != 0.0) ? 1 : 0;
                const double p = pz[k];
                double l = p * lam[i];
                if (y_zero) l += 1.0 - p;
                const double li = std::fabs(l) + EPS;
                // Without the structural-zero term log(p lambda) is
                // log p + q, and EPS is negligible unless p lambda is tiny.
                qs[i] = (!y_zero && l > 1e-8) ? logpz[k] + qs[i] : std::log(li);
                lam[i] = li;
            }
        }

        // 4. First-stage resampling by lambda times the carried weights (at
        // every step, t = 1 included, so that the correction by lambda in the
        // second stage is always matched by a resampling by lambda).
        L += first_stage_normaliser(w.memptr(), lam.memptr(), lamw.memptr(), N);
        resample_index(lamw.memptr(), N, a.memptr());

        // 5. Propagation and second-stage log-weights.
        for (arma::uword m = 0; m < N; m++) {
            const arma::uword i = a[m];
            const arma::uword c = B[i];
            P(m, t) = c;
            const double *x = Xprev.colptr(c);
            double *xn = Xnew.colptr(m);
            double f;
            if (fast) {
                const double h0 = shift_particle(x, xn, nP, noise[m], H.colptr(c), Hn.colptr(m), nL, model.gain_code);
                Psi(m, t) = xn[0];
                f = rest[i] + yF[0] * h0;
            } else {
                SysEq::func_gt(xn, x, nP, model.sys_code, model.gain_code, model.dlag, y[t - 1],
                               model.season.period, model.season.in_state);
                if (derr.full_rank) {
                    const double *nz = NZ.colptr(m);
                    for (arma::uword k = 0; k < nP; k++) xn[k] += nz[k];
                } else {
                    xn[0] += noise[m];
                }
                f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                       static_cast<int>(t), xn, nP, y);
            }
            const double mu = mean_of(f, link_code);
            double ll;
            if (zi) {
                // The indicator follows its own chain: logit P(z_t = 1) =
                // intercept + coef z_{t-1} + beta' X_t, drawn from that
                // prior; a structural zero explains only a zero count.
                const double p = (Zm(c, t - 1) != 0.0) ? pz[1] : pz[0];
                const bool active = p > u[m];
                Zm(m, t) = active ? 1.0 : 0.0;
                ll = miss ? 0.0 : active ? loglik(mu) : (y_zero ? 0.0 : NEG_INF);
            } else {
                ll = miss ? 0.0 : loglik(mu);
            }
            lw[m] = ll - qs[i];
        }

        // Without ancestry records the parents are moved into place instead:
        // column m of slice t - 1 becomes the parent of column m of slice t.
        if (!record_ancestry) {
            arma::mat &Xp = particles.slice(t - 1);
            for (arma::uword m = 0; m < N; m++) {
                const arma::uword c = P(m, t);
                std::copy(Xp.colptr(c), Xp.colptr(c) + nP, slice_buf.colptr(m));
                if (zi) zcol_buf[m] = Zm(c, t - 1);
                if (t >= 2) P_buf[m] = P(c, t - 1);
                if (fast) zb_psi[m] = Psi(c, t - 1);
            }
            if (fast) Psi.col(t - 1) = zb_psi;
            std::copy(slice_buf.memptr(), slice_buf.memptr() + nP * N, Xp.memptr());
            if (zi) Zm.col(t - 1) = zcol_buf;
            if (t >= 2) P.col(t - 1) = P_buf;
            for (arma::uword m = 0; m < N; m++) P(m, t) = m;
        }

        // 6. Weights and the evidence of this step.
        L += normalise_log_weights(lw.memptr(), w.memptr(), N, logN, who, t);

        // 7. Final resampling (indices only).
        for (arma::uword i = 0; i < N; i++) B[i] = i;
        if (ess_every_step || t == nT) {
            const double ess = ess_of(w.memptr(), N);
            if (0.95 * static_cast<double>(N) > ess) {
                resample_index(w.memptr(), N, e.memptr());
                B = e;
                w.ones();
            }
        }
        if (fast) std::swap(H, Hn);
    }

    // One path of the particle approximation of the smoothing distribution:
    // a final particle drawn by its normalised weight (one uniform) and its
    // ancestors at every earlier time.
    if (path != nullptr) {
        double sw = 0.0;
        for (arma::uword i = 0; i < N; i++) sw += w[i];
        const double u = R::unif_rand() * sw;
        arma::uword k = N - 1;
        double acc = 0.0;
        for (arma::uword i = 0; i < N; i++) {
            acc += w[i];
            if (acc > u) {
                k = i;
                break;
            }
        }
        path->set_size(nP, n);
        arma::uword c = B[k];
        for (arma::uword tt = n; tt-- > 0;) {
            const double *x = particles.slice(tt).colptr(c);
            std::copy(x, x + nP, path->colptr(tt));
            if (tt > 0) c = P(c, tt);
        }
    }

    // Genealogy averages: each final particle, weighted by its normalised
    // final weight, contributes its ancestor at every time. On the fast path
    // the lags of a state are exactly the earlier psi of the same ancestral
    // line (shift without noise on the lags), so only psi is averaged at
    // t >= 1 and the lags are filled in afterwards.
    arma::vec W = w / arma::accu(w);
    arma::uvec cols = B;
    for (arma::uword tt = n; tt-- > 0;) {
        const arma::mat &Xs = particles.slice(tt);
        double *sm = state_mean.colptr(tt);
        double ap = 0.0;
        if (fast && tt > 0) {
            const double *ps = Psi.colptr(tt);
            double acc = 0.0;
            for (arma::uword i = 0; i < N; i++) {
                const arma::uword c = cols[i];
                acc += W[i] * ps[c];
                if (zi) ap += W[i] * Zm(c, tt);
            }
            sm[0] = acc;
        } else {
            std::fill(sm, sm + nP, 0.0);
            for (arma::uword i = 0; i < N; i++) {
                const arma::uword c = cols[i];
                const double wi = W[i];
                const double *x = Xs.colptr(c);
                for (arma::uword k = 0; k < nP; k++) sm[k] += wi * x[k];
                if (zi) ap += wi * Zm(c, tt);
            }
        }
        active_prob[tt] = zi ? ap : 1.0;
        if (tt > 0)
            for (arma::uword i = 0; i < N; i++) cols[i] = P(cols[i], tt);
    }
    if (fast) {
        // element l at t: psi at t - l, or lag l - t of the initial state
        for (arma::uword tt = 1; tt < n; tt++)
            for (arma::uword l = 1; l < nP; l++)
                state_mean(l, tt) = (l <= tt) ? state_mean(0, tt - l) : state_mean(l - tt, 0);
    }
    return L;
}

// ---------------------------------------------------------------------------
// Forward filter

double SequentialMonteCarlo::forward_filter(arma::cube &Theta, arma::mat &z_particles, arma::mat &lw_history,
                                            arma::vec &eff, const arma::cube &Wt_cube, Model &model,
                                            const arma::vec &y, unsigned int N, bool resample_history,
                                            bool ess_every_step, bool use_discount, bool verbose,
                                            bool allow_fast) {
    static const char *who = "forward_filter";
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("forward_filter: the series y is empty.");
    if (N == 0) throw std::invalid_argument("forward_filter: the number of particles N must be at least 1.");
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    check_state_error(model, who);
    if (Theta.n_rows != nP || Theta.n_cols != N || Theta.n_slices != n)
        throw std::invalid_argument("forward_filter: Theta must be nP x N x n with the initial particles in slice 0.");
    const bool zi = model.zero.inflated;
    if (zi && (z_particles.n_rows != N || z_particles.n_cols != n))
        throw std::invalid_argument("forward_filter: z_particles must be N x n.");
    if (use_discount && Wt_cube.n_slices < n)
        throw std::invalid_argument("forward_filter: the evolution variances do not cover the series.");
    ErrDist &derr = model.derr;
    const double logN = std::log(static_cast<double>(N));

    lw_history.zeros(n, N);
    eff.zeros(n);
    arma::vec w(N, arma::fill::ones);
    arma::mat S(nP, nP, arma::fill::zeros);
    if (!use_discount) {
        if (derr.full_rank)
            S = arma::chol(derr.var);
        else if (derr.par1 > EPS)
            S(0, 0) = std::sqrt(derr.par1);
    }
    double L = 0.0;
    if (nT == 0) {
        weights.ones(N);
        if (verbose) Rprintf("\n");
        return 0.0;
    }

    arma::vec zdot;
    if (zi) zdot = zero_covariate_term(model.zero, n, who);
    const double zint = model.zero.intercept, zcoef = model.zero.coef;

    const bool full_rank = derr.full_rank;
    const bool fast = allow_fast && fast_path_ok(model);
    const unsigned int nL = model.dlag.nL;
    arma::mat H, Hn, hbuf;
    arma::vec yF;
    if (fast) {
        H.set_size(nL, N);
        Hn.set_size(nL, N);
        hbuf.set_size(nL, N);
        yF.set_size(nL);
        const arma::mat &X0 = Theta.slice(0);
        for (arma::uword j = 0; j < N; j++)
            for (unsigned int l = 0; l < nL; l++) H(l, j) = gain_h(X0(l, j), model.gain_code);
    }

    arma::vec qs(N), lam(N), lamw(N), lw(N), rest(N), zb(N), noise(N), g(nP), zvec(nP), dbuf(nP);
    arma::uvec a(N), e(N);
    arma::mat slice_buf(nP, N);
    arma::mat prop_mean;
    arma::cube prop_factor;
    const arma::vec no_W;
    const arma::mat no_par;
    const AVAIL::Dist obs_code = model.obs_code;
    const LinkFunc::Func link_code = model.link_code;

    // Reorders the columns of a matrix (possibly a cube slice, whose memory
    // belongs to the cube) by an index vector through a buffer.
    auto reorder_cols = [&](arma::mat &X, const arma::uvec &idx, arma::mat &buf) {
        const arma::uword r = X.n_rows;
        for (arma::uword m = 0; m < N; m++) std::copy(X.colptr(idx[m]), X.colptr(idx[m]) + r, buf.colptr(m));
        std::copy(buf.memptr(), buf.memptr() + r * N, X.memptr());
    };
    auto reorder_row = [&](arma::mat &X, arma::uword row, const arma::uvec &idx) {
        for (arma::uword m = 0; m < N; m++) zb[m] = X(row, idx[m]);
        for (arma::uword m = 0; m < N; m++) X(row, m) = zb[m];
    };
    auto reorder_zcol = [&](arma::uword col, const arma::uvec &idx) {
        for (arma::uword m = 0; m < N; m++) zb[m] = z_particles(idx[m], col);
        for (arma::uword m = 0; m < N; m++) z_particles(m, col) = zb[m];
    };

    for (unsigned int t = 1; t <= nT; t++) {
        Rcpp::checkUserInterrupt();

        // 1. Discounting.
        if (use_discount) apply_discount(derr, S, Wt_cube, t, full_rank);
        const double yt = y[t];
        // A missing observation: flat look-ahead, no likelihood term, and the
        // zero indicator drawn from its own chain.
        const bool miss = model.missing(t);
        const bool y_zero = std::fabs(yt) < EPS;
        const bool count_ok = whole_count(yt);
        const arma::mat &Xprev = Theta.slice(t - 1);
        arma::mat &Xnew = Theta.slice(t);
        const double S00 = S(0, 0);

        // 2. Look-ahead log-weights of the particles of t - 1.
        double a_t = 0.0;
        const unsigned int Lt = std::min(nL, t);
        if (full_rank) {
            first_stage_proposal(qs, prop_mean, prop_factor, model, t, Xprev, no_W, no_par, y, false, false, false,
                                 use_discount, discount_factor);
        } else if (fast) {
            fill_yF(yF, model.dlag, y, t, nL);
            a_t = seasonal_term(model.season, t);
            const double yhat = lookahead_target(yt, link_code);
            const double Vy = lookahead_floor(yhat, model);
            for (arma::uword i = 0; i < N; i++) {
                const double *h = H.colptr(i);
                double r = a_t;
                for (unsigned int l = 1; l < Lt; l++) r += yF[l] * h[l - 1];
                rest[i] = r;
                const double f = r + yF[0] * h[0];
                qs[i] = miss ? 0.0 : lookahead_logdens(yhat, f, mean_of(f, link_code), t, model, Vy);
            }
        } else {
            qs = first_stage_weights(model, t, Xprev, y);
        }
        double qmax = NEG_INF;
        for (arma::uword i = 0; i < N; i++) {
            if (std::isnan(qs[i]))
                throw std::runtime_error("forward_filter: the look-ahead weights are NaN at time " +
                                         std::to_string(t) + ".");
            if (qs[i] > qmax) qmax = qs[i];
        }
        // 3. lambda = exp(q - max q).
        for (arma::uword i = 0; i < N; i++) {
            qs[i] -= qmax;
            lam[i] = std::exp(qs[i]);
        }
        // 4. Zero inflation of the look-ahead.
        if (zi && !miss) {
            for (arma::uword i = 0; i < N; i++) {
                const double p = logistic(zint + zcoef * z_particles(i, t - 1) + zdot[t]);
                zero_lookahead(qs[i], lam[i], p, y_zero);
            }
        }

        // 6. First-stage resampling (t = 1 included; see auxiliary_filter0).
        L += first_stage_normaliser(w.memptr(), lam.memptr(), lamw.memptr(), N);
        resample_index(lamw.memptr(), N, a.memptr());

        // 5. Row t of the history: log-weights of the reordered parents.
        for (arma::uword m = 0; m < N; m++) lw_history(t, m) = qs[a[m]];

        // 7. Propagation.
        for (arma::uword m = 0; m < N; m++) {
            const arma::uword i = a[m];
            const double *x = Xprev.colptr(i);
            double *xn = Xnew.colptr(m);
            double lwadj = 0.0; // log prior - log proposal of what was drawn
            double f;
            if (fast) {
                const double z0 = (S00 > EPS) ? R::norm_rand() : 0.0;
                const double h0 = shift_particle(x, xn, nP, S00 * z0, H.colptr(i), Hn.colptr(m), nL, model.gain_code);
                f = rest[i] + yF[0] * h0;
            } else {
                SysEq::func_gt(g.memptr(), x, nP, model.sys_code, model.gain_code, model.dlag, y[t - 1],
                               model.season.period, model.season.in_state);
                if (full_rank && !use_discount) {
                    // Draw from N(mean_i, inv(R_i) inv(R_i)') = N(mean_i, P_i^-1).
                    zvec.randn();
                    const arma::mat &Ri = prop_factor.slice(i);
                    const double *pm = prop_mean.colptr(i);
                    double zz = 0.0, ldRi = 0.0;
                    for (arma::uword r = 0; r < nP; r++) {
                        double s = pm[r];
                        for (arma::uword k = r; k < nP; k++) s += Ri(r, k) * zvec[k];
                        xn[r] = s;
                        zz += zvec[r] * zvec[r];
                        ldRi += std::log(Ri(r, r));
                    }
                    // log N(theta; mean, P^-1) = -0.5 (k ln 2pi + z'z) + ln|R|,
                    // ln|R| = -ln|inv(R)|.
                    const double lprop = -0.5 * (static_cast<double>(nP) * LOG2PI + zz) - ldRi;
                    // log N(theta; g, W) with W = S'S (S upper Cholesky factor).
                    const double lprior = log_gauss_chol(xn, g.memptr(), S, dbuf.memptr());
                    lwadj = lprior - lprop;
                } else if (full_rank) {
                    // Discounted full-rank noise: a draw from the transition
                    // itself, whose density cancels.
                    zvec.randn();
                    for (arma::uword r = 0; r < nP; r++) {
                        double s = g[r];
                        for (arma::uword k = 0; k <= r; k++) s += S(k, r) * zvec[k];
                        xn[r] = s;
                    }
                } else {
                    std::copy(g.begin(), g.end(), xn);
                    if (S00 > EPS) xn[0] += S00 * R::norm_rand();
                }
                f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                       static_cast<int>(t), xn, nP, y);
            }
            const double mu = mean_of(f, link_code);

            bool active = true;
            if (zi && miss) {
                const double p = logistic(zint + zcoef * z_particles(i, t - 1) + zdot[t]);
                active = p > R::runif(0.0, 1.0);
                z_particles(m, t) = active ? 1.0 : 0.0;
            } else if (zi) {
                const double p = logistic(zint + zcoef * z_particles(i, t - 1) + zdot[t]);
                if (yt > EPS) {
                    lwadj += std::log(p);
                } else {
                    // Indicator drawn from its conditional given a zero count.
                    const double l = ObsDist::loglike(yt, obs_code, mu, model.dobs.par2, false);
                    const double p1 = l * p / (l * p + std::fabs(1.0 - p) + EPS);
                    if (p1 > R::runif(0.0, 1.0)) {
                        lwadj += std::log(p) - std::log(p1);
                    } else {
                        active = false;
                        lwadj += std::log(std::fabs(1.0 - p) + EPS) - std::log(std::fabs(1.0 - p1) + EPS);
                    }
                }
                z_particles(m, t) = active ? 1.0 : 0.0;
            }
            double ll;
            if (miss)
                ll = 0.0;
            else if (!active)
                ll = (yt < EPS) ? 0.0 : -9e16;
            else
                ll = obs_loglik(yt, count_ok, obs_code, mu, model.dobs.par2);
            lw[m] = ll + lwadj - qs[i];
        }

        // Parents into place: column m of slice t - 1 is the parent of column
        // m of slice t (with the history, whole paths are moved).
        if (resample_history) {
            for (unsigned int s = 0; s < t; s++) {
                reorder_cols(Theta.slice(s), a, slice_buf);
                if (s + 1 < t) reorder_row(lw_history, s + 1, a);
                if (zi) reorder_zcol(s, a);
            }
        } else {
            reorder_cols(Theta.slice(t - 1), a, slice_buf);
            if (zi) reorder_zcol(t - 1, a);
        }

        // 8. Weights and this step's evidence.
        L += normalise_log_weights(lw.memptr(), w.memptr(), N, logN, who, t);

        // 9. Final resampling.
        if (ess_every_step || t == nT) {
            const double ess = ess_of(w.memptr(), N);
            eff[t] = ess;
            if (0.95 * static_cast<double>(N) > ess) {
                resample_index(w.memptr(), N, e.memptr());
                const unsigned int s0 = resample_history ? 0 : t;
                for (unsigned int s = s0; s <= t; s++) {
                    reorder_cols(Theta.slice(s), e, slice_buf);
                    if (zi) reorder_zcol(s, e);
                    if (resample_history && s >= 1) reorder_row(lw_history, s, e);
                }
                if (fast) reorder_cols(Hn, e, hbuf);
                w.ones();
            }
        }
        if (fast) std::swap(H, Hn);

        if (verbose) Rprintf("\rForwawrd Filtering: %u/%u", t, nT);
    }
    weights = w;
    if (verbose) Rprintf("\n");
    return L;
}

// ---------------------------------------------------------------------------
// Backward index draws

namespace {

// Normalises log-weights in place into probabilities (equal ones when the
// shifted sum is below EPS) and draws one index by inverse distribution
// function with a single uniform.
arma::uword draw_from_log(double *l, arma::uword Np) {
    double mx = NEG_INF;
    for (arma::uword i = 0; i < Np; i++)
        if (l[i] > mx) mx = l[i];
    double s = 0.0;
    if (std::isfinite(mx)) {
        for (arma::uword i = 0; i < Np; i++) {
            l[i] = std::exp(l[i] - mx);
            s += l[i];
        }
    }
    if (!(s >= EPS)) {
        for (arma::uword i = 0; i < Np; i++) l[i] = 1.0;
        s = static_cast<double>(Np);
    }
    const double u = R::unif_rand() * s;
    double c = 0.0;
    for (arma::uword i = 0; i < Np; i++) {
        c += l[i];
        if (c > u && l[i] > 0.0) return i;
    }
    arma::uword k = Np - 1;
    while (k > 0 && !(l[k] > 0.0)) k--;
    return k;
}

} // namespace

arma::uvec SequentialMonteCarlo::get_smooth_index(const arma::rowvec &psi_now, const arma::rowvec &psi_prev,
                                                  const arma::vec &sd, const arma::vec &log_prior) const {
    const arma::uword Ms = psi_now.n_elem, Np = psi_prev.n_elem;
    arma::uvec b(Ms);
    if (Ms == 0) return b;
    if (Np == 0) throw std::logic_error("Mat::max(): object has no elements");
    if (sd.n_elem < Ms) throw std::invalid_argument("get_smooth_index: one standard deviation per smoothed particle is needed.");
    const bool prior = log_prior.n_elem > 0;
    if (prior && log_prior.n_elem != Np)
        throw std::invalid_argument("get_smooth_index: one prior log-weight per filtered particle is needed.");

    // Cumulative prior weights, for proposals in the rejection step below.
    arma::vec cum(Np);
    double pmax = NEG_INF;
    if (prior)
        for (arma::uword i = 0; i < Np; i++) pmax = std::max(pmax, log_prior[i]);
    const bool prior_ok = !prior || std::isfinite(pmax);
    double acc = 0.0;
    for (arma::uword i = 0; i < Np; i++) {
        acc += prior ? (prior_ok ? std::exp(log_prior[i] - pmax) : 0.0) : 1.0;
        cum[i] = acc;
    }

    arma::vec l(Np);
    const int max_tries = 32;
    for (arma::uword k = 0; k < Ms; k++) {
        const double m = psi_now[k], s = sd[k];
        const bool regular = s > 0.0 && std::isfinite(s);
        const double c = regular ? -0.5 / (s * s) : 0.0;
        // Rejection sampling: propose i by the prior weights, accept with
        // probability exp(-(psi_i - m)^2 / (2 s^2)), the transition density
        // over its maximum. After max_tries rejections the exact draw below
        // is made; the mixture of the two is still exactly the distribution
        // proportional to prior_i N(m; psi_i, s^2).
        bool done = false;
        if (regular && prior_ok && acc > 0.0 && std::isfinite(acc)) {
            for (int r = 0; r < max_tries && !done; r++) {
                const double u = R::unif_rand() * acc;
                arma::uword i = static_cast<arma::uword>(std::upper_bound(cum.begin(), cum.end(), u) - cum.begin());
                if (i >= Np) i = Np - 1;
                const double d = psi_prev[i] - m;
                if (R::unif_rand() < std::exp(c * d * d)) {
                    b[k] = i;
                    done = true;
                }
            }
        }
        if (done) continue;
        if (regular) {
            // Normal log density up to terms that do not depend on i.
            for (arma::uword i = 0; i < Np; i++) {
                const double d = psi_prev[i] - m;
                l[i] = c * d * d;
            }
        } else {
            for (arma::uword i = 0; i < Np; i++) l[i] = R::dnorm(psi_prev[i], m, s, 1);
        }
        if (prior)
            for (arma::uword i = 0; i < Np; i++) l[i] += log_prior[i];
        b[k] = draw_from_log(l.memptr(), Np);
    }
    return b;
}

arma::uvec SequentialMonteCarlo::get_smooth_index(const arma::mat &Theta_now, const arma::mat &Theta_prev,
                                                  const arma::mat &W, const arma::vec &log_prior) const {
    const arma::uword Ms = Theta_now.n_cols, Np = Theta_prev.n_cols, nP = Theta_now.n_rows;
    arma::uvec b(Ms);
    if (Ms == 0) return b;
    if (Np == 0) throw std::logic_error("Mat::max(): object has no elements");
    if (Theta_prev.n_rows != nP || W.n_rows != nP || W.n_cols != nP)
        throw std::invalid_argument("get_smooth_index: the particles and the covariance do not match.");
    const bool prior = log_prior.n_elem > 0;
    if (prior && log_prior.n_elem != Np)
        throw std::invalid_argument("get_smooth_index: one prior log-weight per filtered particle is needed.");
    // W = U'U; the quadratic form is ||U'^-1 d||^2 (forward substitution).
    const arma::mat U = arma::chol(arma::symmatu(W));
    arma::vec l(Np), v(nP);
    for (arma::uword k = 0; k < Ms; k++) {
        const double *xk = Theta_now.colptr(k);
        for (arma::uword i = 0; i < Np; i++) {
            const double *xi = Theta_prev.colptr(i);
            double qq = 0.0;
            for (arma::uword r = 0; r < nP; r++) {
                double s = xk[r] - xi[r];
                for (arma::uword c = 0; c < r; c++) s -= U(c, r) * v[c];
                v[r] = s / U(r, r);
                qq += v[r] * v[r];
            }
            l[i] = -0.5 * qq + (prior ? log_prior[i] : 0.0);
        }
        b[k] = draw_from_log(l.memptr(), Np);
    }
    return b;
}

} // namespace SMC
