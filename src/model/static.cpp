#include "model/static.h"
#include "model/gain.h"
#include "model/obs.h"
#include "model/transfer.h"

#include <cmath>
#include <limits>

namespace {

inline double logistic(double u) { return 1.0 / (1.0 + std::exp(-u)); }

// ---------------------------------------------------------------------------
// Prior densities of the coordinates the engines move (see static.h).

enum Coord { C_ID, C_LOG, C_NEGLOG, C_LOGIT, C_NONE };

// The coordinate whose density Prior::dprior(x, family, log, jac = 1) is.
Coord canonical(AVAIL::Dist code) {
    switch (code) {
    case AVAIL::invgamma:
    case AVAIL::gamma:
    case AVAIL::halft:
    case AVAIL::halfnormal:
        return C_LOG;
    case AVAIL::beta:
        return C_LOGIT;
    default:
        return C_ID;
    }
}

// ln |dc/dx| of a coordinate c(x) (the same for ln x and -ln x).
double log_dcoord(Coord c, double x) {
    switch (c) {
    case C_LOG:
    case C_NEGLOG:
        return -std::log(std::fabs(x));
    case C_LOGIT:
        return -std::log(std::fabs(x * (1.0 - x)));
    default:
        return 0.0;
    }
}

// d/dx of log_dcoord.
double dlog_dcoord(Coord c, double x) {
    switch (c) {
    case C_LOG:
    case C_NEGLOG:
        return -1.0 / x;
    case C_LOGIT:
        return -(1.0 - 2.0 * x) / (x * (1.0 - x));
    default:
        return 0.0;
    }
}

// dc/dx and dx/dc.
double dcoord_dx(Coord c, double x) {
    switch (c) {
    case C_LOG:
        return 1.0 / x;
    case C_NEGLOG:
        return -1.0 / x;
    case C_LOGIT:
        return 1.0 / (x * (1.0 - x));
    default:
        return 1.0;
    }
}

double dx_dcoord(Coord c, double x) {
    switch (c) {
    case C_LOG:
        return x;
    case C_NEGLOG:
        return -x;
    case C_LOGIT:
        return x * (1.0 - x);
    default:
        return 1.0;
    }
}

// Log prior density of the coordinate u of x (family: the prior's code).
double log_prior_coord(double x, const Prior &prior, AVAIL::Dist code, Coord u) {
    double l = Prior::dprior(x, code, prior.par1, prior.par2, true, 1.0);
    const Coord c = canonical(code);
    if (u != C_NONE && c != u && !(c == C_LOG && u == C_NEGLOG)) l += log_dcoord(c, x) - log_dcoord(u, x);
    return l;
}

// d/du of log_prior_coord. flat_ok admits the half-Cauchy family, whose
// density is flat (gradient 0 in its own coordinate x).
double dlog_prior_coord(double x, const Prior &prior, AVAIL::Dist code, Coord u, bool flat_ok = false) {
    const Coord c = canonical(code);
    const double gc = (flat_ok && code == AVAIL::halfcauchy) ? 0.0
                                                             : Prior::dlogprior_dpar(x, prior, code, true, false);
    if (c == u) return gc;
    if (c == C_LOG && u == C_NEGLOG) return -gc;
    return (gc * dcoord_dx(c, x) + dlog_dcoord(c, x) - dlog_dcoord(u, x)) * dx_dcoord(u, x);
}

// Coordinates of the individual parameters.
Coord W_coord(AVAIL::Dist code) {
    switch (code) {
    case AVAIL::invgamma:
        return C_NEGLOG;
    case AVAIL::gamma:
    case AVAIL::halft:
    case AVAIL::halfnormal:
        return C_LOG;
    case AVAIL::halfcauchy:
        // No transform is defined for it (constrain leaves the value as it
        // is), so its coordinate is W itself; its prior is flat.
        return C_ID;
    default:
        return C_NONE;
    }
}

Coord par1_coord(AVAIL::Dist code) {
    switch (code) {
    case AVAIL::gaussian:
        return C_ID;
    case AVAIL::invgamma:
    case AVAIL::gamma:
        return C_LOG;
    case AVAIL::beta:
        return C_LOGIT;
    default:
        return C_NONE;
    }
}

// The seasonal coefficients are moved on the log scale for the "nbinom"
// observation, unless they are carried in the state.
inline bool seas_on_log_scale(AVAIL::Dist obs, bool skip) { return obs == AVAIL::nbinomm && !skip; }

// Natural-scale seasonal score d loglik / d s_k (structural zeros skipped).
arma::vec seas_score(const arma::vec &y, const arma::vec &lambda, AVAIL::Dist obs, double rho,
                     LinkFunc::Func link, const ZeroInflation &zero, const arma::mat &X, unsigned int p,
                     const TransferAdjust *adj = nullptr) {
    arma::vec g(p, arma::fill::zeros);
    if (p == 0) return g;
    const arma::uword n = y.n_elem;
    if (lambda.n_elem < n) throw std::invalid_argument("Static::dloglike_dseas: lambda is shorter than y.");
    if (X.n_rows != p || X.n_cols < n)
        throw std::invalid_argument("Static::dloglike_dseas: the seasonal design matrix does not match the period and the series.");
    for (arma::uword t = 1; t < n; t++) {
        if (zero.inflated && zero.z(t) < EPS) continue;
        if (adj != nullptr && adj->missing(t)) continue; // no likelihood term
        const double yt = y[t], lam = lambda[t];
        double h;
        switch (obs) {
        case AVAIL::nbinomm: {
            // The density is evaluated at the mean floored at EPS.
            const double m = std::max(lam, EPS);
            h = yt / m - (yt + rho) / (m + rho);
            break;
        }
        case AVAIL::nbinomp:
            // log p = y ln(lambda) + rho ln(1 - lambda) + const.
            h = yt / lam - rho / (1.0 - lam);
            break;
        case AVAIL::poisson:
            h = yt / std::max(lam, EPS) - 1.0;
            break;
        case AVAIL::gaussian:
            h = (yt - lam) / rho;
            break;
        default:
            h = 0.0;
        }
        // d lambda / d eta from lambda itself.
        double k = 1.0;
        if (link == LinkFunc::exponential) k = lam;
        else if (link == LinkFunc::logistic) k = lam * (1.0 - lam);
        const double hk = h * k;
        for (unsigned int j = 0; j < p; j++) g[j] += hk * X(j, t);
    }
    return g;
}

// d loglik / d ln rho, summed over the observed times.
double drho_loglik(const arma::vec &y, const arma::vec &lambda, AVAIL::Dist obs, double rho,
                   const ZeroInflation &zero, const TransferAdjust *adj = nullptr) {
    double s = 0.0;
    const arma::uword n = y.n_elem;
    if (lambda.n_elem < n) throw std::invalid_argument("Static::dlogJoint_deta: lambda is shorter than y.");
    for (arma::uword t = 1; t < n; t++) {
        if (zero.inflated && zero.z(t) < EPS) continue;
        if (adj != nullptr && adj->missing(t)) continue; // no likelihood term
        const double yt = y[t], lam = lambda[t];
        switch (obs) {
        case AVAIL::nbinomm: {
            const double m = std::max(lam, EPS);
            s += rho * (Rf_digamma(yt + rho) - Rf_digamma(rho) + std::log(rho / (rho + m)) + (m - yt) / (rho + m));
            break;
        }
        case AVAIL::nbinomp:
            s += rho * (Rf_digamma(yt + rho) - Rf_digamma(rho) + std::log(1.0 - lam));
            break;
        case AVAIL::gaussian: {
            // rho is the variance.
            const double r = yt - lam;
            s += -0.5 + 0.5 * r * r / rho;
            break;
        }
        default: // Poisson and unregistered observations do not depend on rho
            break;
        }
    }
    return s;
}

double zero_linpred(const ZeroInflation &zero, arma::uword t, double zprev, bool coef_always) {
    double l = zero.intercept + (coef_always ? zero.coef : zero.coef * zprev);
    if (zero.X.n_elem > 0) {
        if (t >= zero.X.n_cols || zero.X.n_rows != zero.beta.n_elem)
            throw std::invalid_argument("Zero: dimension of beta != number of covariates in X.");
        l += arma::dot(zero.X.col(t), zero.beta);
    }
    return l;
}

// A short vector of values, refused in the terms of the caller.
void need(const Static::Layout &L, arma::uword have, arma::uword want, const char *what) {
    if (have < want)
        throw std::invalid_argument(L.who + ": " + what + " has " + std::to_string(have) + " entries where " +
                                    std::to_string(want) + " are needed.");
}

} // namespace

namespace Static {

arma::vec mean_series(const arma::vec &y, const arma::vec &hpsi, const Model &model) {
    const arma::uword n = y.n_elem;
    arma::vec lambda(n, arma::fill::zeros);
    const Season &s = model.season;
    const bool seasonal = s.period > 0 && s.X.n_elem > 0 && s.val.n_elem > 0;
    if (seasonal && (s.X.n_cols < n || s.X.n_rows != s.val.n_elem))
        throw std::invalid_argument("Static: the seasonal design matrix does not match the series.");
    for (arma::uword t = 1; t < n; t++) {
        double eta = TransFunc::transfer_sliding(static_cast<unsigned int>(t), model.dlag.nL, y, model.dlag.Fphi, hpsi,
                                                 model.dlag.adj);
        if (seasonal) eta += arma::dot(s.X.col(t), s.val);
        lambda[t] = LinkFunc::ft2mu(eta, model.link_code, 0.0, 1.0);
    }
    return lambda;
}

double dloglike_dlogW_nc(const arma::vec &y, const arma::vec &psi, const Model &model) {
    const arma::uword n = y.n_elem;
    const arma::vec hpsi = GainFunc::psi2hpsi(psi, model.gain_code);
    // Only the increments scale with sqrt(W); the level psi_0 stays.
    const double psi0 = (n > 0 && psi.n_elem > 0) ? psi[0] : 0.0;
    const arma::vec g = 0.5 * ((psi - psi0) % GainFunc::psi2dhpsi(psi, model.gain_code));
    const Season &s = model.season;
    const bool seasonal = s.period > 0 && s.X.n_elem > 0 && s.val.n_elem > 0;
    double out = 0.0;
    for (arma::uword t = 1; t < n; t++) {
        if (model.zero.inflated && model.zero.z(t) < EPS) continue;
        if (model.missing(t)) continue; // no likelihood term
        const unsigned int ti = static_cast<unsigned int>(t);
        double eta = TransFunc::transfer_sliding(ti, model.dlag.nL, y, model.dlag.Fphi, hpsi, model.dlag.adj);
        if (seasonal) eta += arma::dot(s.X.col(t), s.val);
        const double e = Model::dloglik_deta(eta, y[t], model.dobs.par2, model.obs_code, model.link_code);
        out += e * TransFunc::transfer_sliding(ti, model.dlag.nL, y, model.dlag.Fphi, g, model.dlag.adj);
    }
    return out;
}

double logJoint(const arma::vec &y, const arma::mat &Theta, const arma::vec &lambda, const Layout &L,
                const Model &model, bool nc) {
    const arma::uword n = y.n_elem;
    const ZeroInflation &zero = model.zero;
    const double rho = model.dobs.par2, W = model.derr.par1;
    if (lambda.n_elem < n) throw std::invalid_argument(L.who + ": the mean series is shorter than the counts.");
    need(L, zero.inflated ? zero.z.n_elem : n, n, "the series of zero indicators");
    const bool state_term = L.W.infer && !nc;
    if (state_term) {
        need(L, Theta.n_rows, 1, "the state");
        need(L, Theta.n_cols, n, "the state path");
    }
    const double sW = std::sqrt(W);

    double ll = 0.0;
    for (arma::uword t = 1; t < n; t++) {
        if (model.missing(t)) {
            // A missing observation has no likelihood term.
        } else if (zero.inflated && zero.z[t] < EPS) {
            // A structural zero that meets a positive count is all but impossible.
            ll += (y[t] < EPS) ? 0.0 : -9e16;
        } else {
            ll += ObsDist::loglike(y[t], model.obs_code, lambda[t], rho, true);
        }
        if (state_term) {
            const arma::uword rows = model.derr.full_rank ? Theta.n_rows : 1;
            for (arma::uword i = 0; i < rows; i++) ll += Rf_dnorm4(Theta(i, t), Theta(i, t - 1), sW, 1);
        }
        if (zero.inflated) {
            const double q = logistic(zero_linpred(zero, t, zero.z[t - 1], false));
            ll += (zero.z[t] > EPS) ? std::log(q) : std::log(std::fabs(1.0 - q) + EPS);
        }
    }

    if (L.par1.infer) ll += log_prior_coord(model.dlag.par1, L.par1, L.par1_family, par1_coord(L.par1_family));
    if (L.par2.infer) ll += log_prior_coord(model.dlag.par2, L.par2, L.par2_family, C_LOG);
    if (L.W.infer) ll += log_prior_coord(W, L.W, L.W_family, W_coord(L.W_family));
    if (L.rho.infer) ll += log_prior_coord(rho, L.rho, L.rho_family, C_LOG);

    const unsigned int p = model.season.period;
    if (L.seas.infer && p != 0) {
        // The prior is placed on the coordinate the engine moves (s or ln s).
        const bool lg = seas_on_log_scale(model.obs_code, model.season.in_state);
        for (unsigned int k = 0; k < p && k < model.season.val.n_elem; k++) {
            const double s = model.season.val[k];
            ll += log_prior_coord(lg ? std::log(EPS + std::fabs(s)) : s, L.seas, L.seas_family, C_ID);
        }
    }
    return ll;
}

arma::vec dloglike_dseas(const arma::vec &y, const arma::vec &lambda, const ObsDist &dobs,
                         const ZeroInflation &zero, const arma::vec &s, const arma::mat &X,
                         const std::string &link) {
    const AVAIL::Dist obs = AVAIL::lookup(ObsDist::obs_list, dobs.name);
    const LinkFunc::Func lk = AVAIL::lookup(LinkFunc::link_list, tolower_str(link));
    const unsigned int p = static_cast<unsigned int>(s.n_elem);
    arma::vec g = seas_score(y, lambda, obs, dobs.par2, lk, zero, X, p);
    if (obs == AVAIL::nbinomm) g %= s; // with respect to ln s
    return g;
}

arma::vec dlogJoint_deta(const arma::vec &y, const arma::mat &Theta, const arma::vec &lambda,
                         const arma::vec &dlag, const arma::vec &eta, const Layout &L, const Model &model,
                         double x) {
    need(L, eta.n_elem, L.size, "the parameter vector");
    arma::vec grad(eta.n_elem, arma::fill::zeros);
    const unsigned int p = model.season.period;
    const ZeroInflation &zero = model.zero;
    const arma::uword n = y.n_elem;
    need(L, zero.inflated ? zero.z.n_elem : n, n, "the series of zero indicators");
    if (L.lag_moves) need(L, dlag.n_elem, 2, "the lag gradient");
    for (const Slot &slot : L.slots) {
        const arma::uword idx = slot.offset;
        switch (slot.code) {
        case AVAIL::W: {
            const double W = eta[idx];
            const bool nc = std::isfinite(x);
            const Coord u = W_coord(L.W_family);
            if (u == C_NONE)
                throw std::invalid_argument(L.who + ": W has no gradient under a \"" + L.W.name +
                                            "\" prior; its prior must be invgamma, gamma, halft, halfnormal or "
                                            "halfcauchy.");
            double dlik; // derivative with respect to ln W
            if (nc) {
                dlik = x;
            } else {
                // d/d ln W of sum_t sum_i log N(Theta_it; Theta_i,t-1, W).
                const arma::uword d = model.derr.full_rank ? Theta.n_rows : 1;
                need(L, Theta.n_rows, 1, "the state");
                double SS = 0.0, Q = 0.0;
                for (arma::uword t = 1; t < Theta.n_cols; t++) {
                    for (arma::uword i = 0; i < d; i++) {
                        const double e = Theta(i, t) - Theta(i, t - 1);
                        SS += e * e;
                    }
                    Q += 1.0;
                }
                dlik = -0.5 * Q * static_cast<double>(d) + 0.5 * SS / W;
            }
            // d ln W / du: +1 for ln W, -1 for -ln W, 1 / W for W itself.
            grad[idx] = dlik * dx_dcoord(u, W) / W + dlog_prior_coord(W, L.W, L.W_family, u, true);
            break;
        }
        case AVAIL::seas: {
            const arma::vec s = eta.subvec(idx, idx + p - 1);
            arma::vec g = seas_score(y, lambda, model.obs_code, model.dobs.par2, model.link_code, zero,
                                     model.season.X, p, &model.dlag.adj);
            const bool lg = seas_on_log_scale(model.obs_code, model.season.in_state);
            for (unsigned int k = 0; k < p; k++) {
                const double sp = lg ? std::log(EPS + std::fabs(s[k])) : s[k];
                grad[idx + k] = (lg ? g[k] * s[k] : g[k]) + dlog_prior_coord(sp, L.seas, L.seas_family, C_ID);
            }
            break;
        }
        case AVAIL::rho: {
            const double r = eta[idx];
            grad[idx] = drho_loglik(y, lambda, model.obs_code, r, zero, &model.dlag.adj) +
                        dlog_prior_coord(r, L.rho, L.rho_family, C_LOG);
            break;
        }
        case AVAIL::lag_par1: {
            const double v = eta[idx];
            const Coord u = par1_coord(L.par1_family);
            if (u == C_NONE)
                throw std::invalid_argument(L.who + ": the first lag parameter (par1) cannot be inferred under a \"" +
                                            L.par1.name + "\" prior; its prior must be gaussian, invgamma, gamma "
                                            "or beta.");
            // Natural-scale derivative: the lag gradient is with respect to
            // mu (lognormal) or logit kappa (negative binomial).
            double dnat = dlag[0];
            if (model.lag_code == AVAIL::nbinomp) dnat = dlag[0] / (v * (1.0 - v));
            else if (model.lag_code == AVAIL::uniform) dnat = 0.0;
            grad[idx] = dnat * dx_dcoord(u, v) + dlog_prior_coord(v, L.par1, L.par1_family, u);
            break;
        }
        case AVAIL::lag_par2: {
            // With respect to ln sigma2 for the lognormal; r of the negative
            // binomial is not differentiated.
            const double dlik = (model.lag_code == AVAIL::lognorm) ? dlag[1] : 0.0;
            grad[idx] = dlik + dlog_prior_coord(eta[idx], L.par2, L.par2_family, C_LOG);
            break;
        }
        default: { // zintercept, zzcoef
            const bool coef = (slot.code == AVAIL::zzcoef);
            double s = 0.0;
            const arma::vec &z = zero.z;
            // The indicator chain enters the joint only with zero inflation.
            const arma::uword nz = zero.inflated ? z.n_elem : 0;
            for (arma::uword j = 0; j + 1 < nz; j++) {
                if (coef && !(z[j] > EPS)) continue;
                s += z[j + 1] - logistic(zero_linpred(zero, j + 1, z[j], coef));
            }
            grad[idx] = s;
        }
        }
    }
    return grad;
}

} // namespace Static
