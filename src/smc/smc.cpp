/*
 * Holds the steps that the particle engines share: reading the settings, sizing the forward store,
 * resampling, the look-ahead first stage and the backward index draws. The settings constructor
 * fixes the particle counts and the store flags, and those flags decide whether the forward pass
 * keeps a full cube, a two-slice ring or a running record. At each time a filter can call
 * first_stage_proposal for look-ahead log-weights and proposal moments, then resample by them. The
 * get_smooth_index overloads serve a later backward pass, pairing smoothed states with filtered
 * particles one time point earlier. Random draws come from R's generator, so the order of calls
 * affects reproducibility.
 */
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
#include "smc/kernel.h"
#include "smc/weights.h"

namespace SMC {

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();

} // namespace

// Returns the seasonal contribution at time t when it sits outside the state. When the seasonal
// block is in the state the result is 0, so that the effect is not added twice. The two size tests
// must stay ahead of the loop, which reads raw memory without bounds checks.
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

// Covariates run down the rows of X and time along its columns. Without covariates or coefficients
// the result is a zero vector of length n, so a caller can add it to the intercept
// unconditionally. X may have more than n columns; the extra ones are not read.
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
    // N has to be read before the next two lines: the weights were sized by the delegated
    // constructor for the default N and are resized here, and the num_smooth read is handed the
    // new N.
    N = settings::count(s, "num_particle", N, "SMC");
    weights.ones(N);
    M = settings::count(s, "num_smooth", N, "SMC");
    nforecast = settings::count(s, "num_step_ahead_forecast", nforecast, "SMC");
    if (settings::has(s, "use_discount")) use_discount = Rcpp::as<bool>(s["use_discount"]);
    if (settings::has(s, "discount_factor")) discount_factor = Rcpp::as<double>(s["discount_factor"]);
    if (settings::has(s, "do_smoothing")) do_smoothing = Rcpp::as<bool>(s["do_smoothing"]);
    if (settings::has(s, "store")) {
        SEXP v = s["store"];
        // A value that is not a single string is turned into "", which fails the test below, so a
        // wrong type and a wrong word give the same message.
        const std::string st = (TYPEOF(v) == STRSXP && Rf_length(v) == 1) ? Rcpp::as<std::string>(v) : "";
        if (st != "full" && st != "minimal" && st != "rt")
            throw std::invalid_argument("SMC: \"store\" must be \"full\", \"minimal\" or \"rt\".");
        // "minimal" has no flag of its own: it is the case where store_full and store_rt are both
        // false.
        store_full = st == "full";
        store_rt = st == "rt";
    }
}

// The defaults of ffbs, tfs and mcs (each engine adds its own keys). One
// further setting is read but not listed, so that it is off unless asked
// for: "store" = "full" (the default) returns the whole particle store
// ("Theta_stored") with psi of every stored particle ("psi_stored");
// "minimal" returns "psi_stored" and the last time point's joint particle
// state ("Theta_last", nP x N) instead of "Theta_stored", and keeps no more of
// the store than the engine's own passes need (without smoothing: two slices
// for ffbs and tfs, B + 1 for mcs); "rt" returns what "minimal" returns plus
// the instantaneous reproduction number R_t of every stored particle at every
// time ("Rt_stored", n x N, the columns of "psi_stored"), for the "shift"
// system with the sliding transfer only: it is what a caller reading Rt from
// the joint states would compute from "Theta_stored", without the store.
Rcpp::List SequentialMonteCarlo::default_settings() {
    return Rcpp::List::create(Rcpp::Named("num_particle") = static_cast<int>(DEFAULT_PARTICLES),
                              Rcpp::Named("num_smooth") = static_cast<int>(DEFAULT_PARTICLES),
                              Rcpp::Named("num_step_ahead_forecast") = 0, Rcpp::Named("use_discount") = false,
                              Rcpp::Named("discount_factor") = 0.95, Rcpp::Named("do_smoothing") = false);
}

void SequentialMonteCarlo::check_store(const Model &model, const char *who) const {
    if (store_rt && !TransFunc::inst_rt_defined(model))
        throw std::invalid_argument(std::string(who) +
                                    ": store = \"rt\" needs the \"shift\" system with the sliding transfer (a state "
                                    "of the lags of psi); the model's system is \"" + model.fsys + "\".");
}

std::unique_ptr<PsiRecord> SequentialMonteCarlo::new_record(const Model &model, const arma::vec &y) const {
    std::unique_ptr<PsiRecord> record(new PsiRecord(y.n_elem, N, qprob));
    if (store_rt) record->record_rt(model, y);
    return record;
}

// C must hold the full series, with slice index equal to time for the first n slices, so a
// two-slice ring cannot be passed here. n must be at least 1 because slice n - 1 is taken. R_t
// comes from the record when one is given and is otherwise computed from the cube.
void SequentialMonteCarlo::output_from_cube(const arma::cube &C, arma::uword n, const Model &model,
                                            const arma::vec &y, const RtRecord *rt) {
    output["psi_stored"] = psi_rows(C, n);
    output["Theta_last"] = arma::mat(C.slice(n - 1));
    if (store_rt) output["Rt_stored"] = rt ? rt->rt() : rt_rows(C, n, model, y);
}

// Sizes Theta for the forward pass and returns a record only when neither the full store nor
// smoothing is asked for; otherwise the pointer is null. For example, n = 100 with "minimal", no
// smoothing and ring_ok gives 2 slices plus a record, while the same settings with smoothing give
// 100 slices and no record. With 2 slices, time can no longer be used directly as a slice index.
std::unique_ptr<PsiRecord> SequentialMonteCarlo::size_forward_store(const Model &model, const arma::vec &y,
                                                                    bool ring_ok) {
    const arma::uword nP = model.nP, n = y.n_elem;
    std::unique_ptr<PsiRecord> record;
    if (!store_full && !do_smoothing) record = new_record(model, y);
    // For n of 1 or 2 a ring would save nothing, so the cube then keeps one slice per time point.
    if (record && n > 2 && ring_ok)
        Theta.set_size(nP, N, 2);
    else if (do_smoothing || !store_full)
        Theta.set_size(nP, N, n);
    else
        bind_store(Theta, nP, N, n);
    return record;
}

// Indicators are stored with particles in rows and time in columns. Only column 0 is drawn here;
// the later columns hold ones until a filter overwrites them. Without zero inflation the matrix is
// emptied, so indicators of an earlier run cannot linger.
void SequentialMonteCarlo::draw_initial_indicators(const Model &model, arma::uword n) {
    if (!model.zero.inflated) {
        z_particles.reset();
        return;
    }
    ZeroChain chain(model, n, N, "SMC");
    chain.draw_initial();
    z_particles.ones(N, n);
    z_particles.col(0) = chain.z;
}

// ---------------------------------------------------------------------------
// Resampling and weighted draws (weights.h)

void SequentialMonteCarlo::resample_index(const double *w, arma::uword n, arma::uword *idx) {
    systematic_resample(w, n, idx);
}

arma::uvec SequentialMonteCarlo::get_resample_index(const arma::vec &w) {
    arma::uvec idx(w.n_elem);
    systematic_resample(w.memptr(), w.n_elem, idx.memptr());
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
        // The second condition keeps an entry of probability zero from being chosen, even when u
        // is small or sits on a boundary between entries.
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

// Draws n starting values from the prior, reading (a, b) as bounds for the uniform, a as the value
// of the constant, and shape and rate for the two gamma families.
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
            // Gamma draws can underflow to zero and their reciprocals overflow, so a draw is
            // repeated until it is finite and above EPS. After max_iter attempts the last draw is
            // kept.
            for (unsigned int k = 0; k < max_iter; k++) {
                // R's rgamma takes a scale, hence 1 / b for the rate b; the reciprocal of such a
                // draw is inverse-gamma with shape a and rate b.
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
    // Maps the observation to the scale of the linear predictor, where the look-ahead compares it
    // with f. The fallbacks below are reached only when this transform is not finite.
    double yhat = LinkFunc::mu2ft(y, link, 0.0, 1.0);
    if (std::isfinite(yhat)) return yhat;
    switch (link) {
    case LinkFunc::exponential:
        // log(0) for a zero count: half a count, the usual continuity
        // correction of the log of a count.
        return std::log(0.5);
    case LinkFunc::logistic:
        // Clamping keeps the logit finite at both ends: y = 0 becomes 0.001, about -6.9 on the
        // logit scale, and y = 1 becomes 0.999, about 6.9.
        return LinkFunc::mu2ft(std::min(std::max(y, 0.001), 0.999), link, 0.0, 1.0);
    default:
        return yhat;
    }
}

// For each particle, predicts the state at t and scores how well it agrees with y[t]. q receives
// log densities, not weights. With a full-rank state error, column i of prop_mean and slice i of
// prop_factor give a Gaussian proposal, drawn as mean + Ri z with z standard normal; otherwise
// prop_mean is the noise-free prediction and prop_factor is left untouched.
void SequentialMonteCarlo::first_stage_proposal(arma::vec &q, arma::mat &prop_mean, arma::cube &prop_factor,
                                                const Model &model, unsigned int t, const arma::mat &Theta_prev,
                                                const arma::vec &W_particles, const arma::mat &param_particles,
                                                const arma::vec &y, bool W_per_particle, bool seas_rho_per_particle,
                                                bool lag_per_particle, bool use_discount, double discount_factor) {
    // Both y[t - 1], used by the transition, and y[t] are read, so t = 0 has no valid predecessor.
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
            // Since var = U'U, ln|var| is twice the sum of the logs of U's diagonal; no
            // determinant is formed that could overflow or underflow.
            lW = 2.0 * arma::accu(arma::log(U.diag()));
        } else if (model.derr.par1 > EPS) {
            Winv(0, 0) = 1.0 / model.derr.par1;
            lW = std::log(std::fabs(model.derr.par1) + EPS);
        }
    }

    const bool copy = seas_rho_per_particle || lag_per_particle;
    // Parameters that differ per particle are written into one private copy
    // of the model, made once: everything else in it is the model's own and
    // stays so.
    Model local;
    if (copy) local = model;
    arma::vec g(nP);
    for (arma::uword i = 0; i < Np; i++) {
        const Model *mp = &model;
        if (copy) {
            // Layout of a parameter column: rows 0 to p - 1 are the seasonal coefficients, row p
            // the log dispersion, row p + 1 the first lag parameter and row p + 2 the log of the
            // second. With p = 7 the last three are rows 7, 8 and 9, hence the p + 1 and p + 3 row
            // checks above.
            const double *par = param_particles.colptr(i);
            if (seas_rho_per_particle) {
                if (p > 0) {
                    local.season.val.set_size(p);
                    std::copy(par, par + p, local.season.val.memptr());
                }
                local.dobs.par2 = std::exp(par[p]);
            }
            if (lag_per_particle) {
                local.dlag.par1 = par[p + 1];
                local.dlag.par2 = std::exp(par[p + 2]);
                // The lag weights derive from par1 and par2, so they are recomputed after both are
                // set; otherwise the particle would be scored with the weights of the previous
                // one.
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
            // The discounted state variance depends on the particle's own parameters, so the
            // linear Bayes filter is rerun over y for each particle, which makes this branch
            // costly. The variance is (1 / delta - 1) G C G', about 0.053 times the propagated
            // covariance at delta = 0.95.
            LBA::LinearBayes lba(use_discount, discount_factor);
            lba.filter(mm, y, 1.0);
            arma::mat G = SysEq::init_Gt(nP, mm.dlag, mm.sys_code, mm.season.period, mm.season.in_state);
            SysEq::func_Gt(G, mm.sys_code, mm.gain_code, mm.dlag, arma::vec(lba.mt.col(t - 1)), y[t - 1]);
            arma::mat Wt = (1.0 / discount_factor - 1.0) * (G * lba.Ct.slice(t - 1) * G.t());
            // The small ridge keeps Wt positive definite for the inverse and log-determinant
            // below.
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
        // At the first step a predicted mean below EPS is replaced by 1, but only for computing
        // the approximate variance V; f, and so the centre of the look-ahead density, is
        // unchanged.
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
        // With P = Rc'Rc, the inverse factor satisfies Ri Ri' = P^-1, so it serves both for the
        // mean below and as the proposal's covariance factor.
        const arma::mat Ri = arma::inv(arma::trimatu(Rc));
        // The observation with the constant part of the linearisation removed, so that o ~ F'theta
        // + N(0, V). With yhat = 2, f = 1.5 and F'g = 1, o is 1.5.
        const double o = yhat - f + arma::dot(F, g);
        const arma::vec b = Winv * g + F * (o / V);
        const arma::vec mean = Ri * (Ri.t() * b);
        prop_mean.col(i) = mean;
        prop_factor.slice(i) = Ri;
        // Log density of yhat with theta integrated out, by completing the square; up to the EPS
        // terms it equals N(yhat; f, V + F'WF). Scalar check with F = V = W = 1, g = f = 0 and
        // yhat = 2: o = 2, P = 2, mean = 1, so the quadratic part is 0 + 4 - 2 = 2, the same as
        // 2^2 / (1 + 1).
        q[i] = miss ? 0.0
                    : -0.5 * (arma::dot(g, Winv * g) + o * o / V + std::log(std::fabs(V) + EPS) + LOG2PI_SHORT + lW +
                              2.0 * arma::accu(arma::log(Rc.diag())) - arma::dot(mean, P * mean));
    }
}

// ---------------------------------------------------------------------------
// Backward index draws

arma::uvec SequentialMonteCarlo::get_smooth_index(const arma::rowvec &psi_now, const arma::rowvec &psi_prev,
                                                  const arma::vec &sd, const arma::vec &log_prior) const {
    // For each smoothed value, draws the index of a filtered particle one step earlier, with
    // probability proportional to its prior weight times the transition density. An empty
    // log_prior means equal weights.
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
        // Subtracting the maximum makes the largest weight 1 and avoids underflow: log weights
        // -1000 and -1001 become 1 and 0.368, with cumulative values 1 and 1.368. If the maximum
        // is not finite the sums stay at zero, and the exact draw is used instead.
        acc += prior ? (prior_ok ? std::exp(log_prior[i] - pmax) : 0.0) : 1.0;
        cum[i] = acc;
    }

    arma::vec l(Np);
    // Caps the work for a value far from the cloud, where acceptance is rare. A try costs one
    // binary search, while the exact draw visits all Np particles.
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
                // upper_bound finds the first cumulative value strictly above u, so a particle of
                // zero weight, which repeats its predecessor's value, is passed over. The next
                // line covers u rounding up to the total.
                arma::uword i = static_cast<arma::uword>(std::upper_bound(cum.begin(), cum.end(), u) - cum.begin());
                if (i >= Np) i = Np - 1;
                const double d = psi_prev[i] - m;
                // With s = 0.5 and a distance of 0.5, c is -2 and the acceptance probability
                // exp(-0.5), about 0.61.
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

// Overload for a full-rank state error, where the whole state vector enters the transition
// density. Each smoothed particle is scored against every filtered one, without a rejection step.
// Theta_prev must already hold the transition means, because the difference is taken directly and
// no transition is applied here.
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
                // Row r needs v[0] to v[r - 1], so the order of the loop matters. For W = (4, 2;
                // 2, 2), U is (2, 1; 0, 1); a difference of (2, 3) gives v = (1, 2) and a
                // quadratic form of 5.
                for (arma::uword c = 0; c < r; c++) s -= U(c, r) * v[c];
                v[r] = s / U(r, r);
                qq += v[r] * v[r];
            }
            // The Gaussian normalising constant is left out: it is the same for each i and cancels
            // in the draw.
            l[i] = -0.5 * qq + (prior ? log_prior[i] : 0.0);
        }
        b[k] = draw_from_log(l.memptr(), Np);
    }
    return b;
}

} // namespace SMC
