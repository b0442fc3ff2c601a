#include "model/static.h"
#include "model/gain.h"
#include "model/obs.h"
#include "model/transfer.h"

#include <cmath>
#include <limits>

namespace {

const double LOGISTIC_CAP = 700.0;

inline double logistic(double u) { return 1.0 / (1.0 + std::exp(-u)); }

// Code of a static-parameter name (lower-cased first), or -1 when the name
// is not registered.
int param_code(const std::string &name) {
    AVAIL::ParamMap::const_iterator it = AVAIL::static_param_list.find(tolower_str(name));
    if (it == AVAIL::static_param_list.end()) return -1;
    return static_cast<int>(it->second);
}

inline AVAIL::Dist dist_code(const std::string &name) { return AVAIL::lookup(AVAIL::dist_list, name); }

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

// Log prior density of the coordinate u of x.
double log_prior_coord(double x, const Prior &prior, Coord u) {
    const AVAIL::Dist code = dist_code(prior.name);
    double l = Prior::dprior(x, code, prior.par1, prior.par2, true, 1.0);
    const Coord c = canonical(code);
    if (u != C_NONE && c != u && !(c == C_LOG && u == C_NEGLOG)) l += log_dcoord(c, x) - log_dcoord(u, x);
    return l;
}

// d/du of log_prior_coord. flat_ok admits the half-Cauchy family, whose
// density is flat (gradient 0 in its own coordinate x).
double dlog_prior_coord(double x, const Prior &prior, Coord u, bool flat_ok = false) {
    const AVAIL::Dist code = dist_code(prior.name);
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
        // No transform is defined for it (tilde2eta leaves the value as it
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

[[noreturn]] void undefined_param(const char *where, const std::string &name) {
    throw std::invalid_argument(std::string(where) + ": undefined static parameter " + name);
}

void need_slots(const arma::vec &v, arma::uword idx, arma::uword k) {
    if (idx + k > v.n_elem) throw std::out_of_range("Mat::operator(): index out of bounds");
}

} // namespace

namespace Static {

Rcpp::List default_settings() {
    using Rcpp::Named;
    using Rcpp::NumericVector;
    Rcpp::List W = Rcpp::List::create(Named("infer") = false, Named("prior_name") = "invgamma",
                                      Named("prior_param") = NumericVector::create(1.0, 1.0));
    Rcpp::List seas = Rcpp::List::create(Named("infer") = false, Named("mh_sd") = 1.0, Named("prior_name") = "gaussian",
                                         Named("prior_param") = NumericVector::create(1.0, 10.0));
    Rcpp::List rho = Rcpp::List::create(Named("infer") = false, Named("mh_sd") = 1.0,
                                        Named("prior_param") = NumericVector::create(1.0, 1.0),
                                        Named("prior_name") = "invgamma");
    Rcpp::List par1 = Rcpp::List::create(Named("infer") = false, Named("mh_sd") = 1.0,
                                         Named("prior_param") = NumericVector::create(0.0, 1.0),
                                         Named("prior_name") = "gaussian");
    Rcpp::List par2 = Rcpp::List::create(Named("infer") = false, Named("mh_sd") = 1.0,
                                         Named("prior_param") = NumericVector::create(1.0, 1.0),
                                         Named("prior_name") = "invgamma");
    return Rcpp::List::create(Named("W") = W, Named("seas") = seas, Named("rho") = rho, Named("par1") = par1,
                              Named("par2") = par2, Named("zintercept") = false, Named("zzcoef") = false);
}

void init_prior(std::vector<std::string> &names, unsigned int &count, Prior &W_prior, Prior &seas_prior,
                Prior &rho_prior, Prior &par1_prior, Prior &par2_prior, bool &infer_zintercept,
                bool &infer_zzcoef, const Rcpp::List &settings, const Model &model) {
    names.clear();
    count = 0;
    const unsigned int p = model.season.period;
    struct Entry {
        const char *key;
        Prior *prior;
        Prior init;
    } entries[] = {{"W", &W_prior, Prior("invgamma", 1.0, 1.0)},
                   {"seas", &seas_prior, Prior("gaussian", 1.0, 10.0)},
                   {"rho", &rho_prior, Prior("invgamma", 1.0, 1.0)},
                   {"par1", &par1_prior, Prior("gaussian", 0.0, 1.0)},
                   {"par2", &par2_prior, Prior("invgamma", 1.0, 1.0)}};
    for (Entry &e : entries) {
        *e.prior = e.init;
        if (settings::has(settings, e.key)) {
            SEXP s = settings[e.key];
            if (TYPEOF(s) != VECSXP)
                throw std::invalid_argument(std::string("Static::init_prior: \"") + e.key +
                                            "\" must be a list (infer, prior_name, prior_param, mh_sd).");
            e.prior->init(Rcpp::List(s));
        }
        if (!e.prior->infer) continue;
        if (std::string(e.key) == "seas") {
            // Without seasonality there is no coefficient to infer.
            if (p == 0) continue;
            names.push_back("seas");
            count += p;
        } else {
            names.push_back(e.key);
            count += 1;
        }
    }
    const char *zkeys[] = {"zintercept", "zzcoef"};
    bool *zflags[] = {&infer_zintercept, &infer_zzcoef};
    for (int k = 0; k < 2; k++) {
        *zflags[k] = false;
        if (!settings::has(settings, zkeys[k])) continue;
        const Rcpp::LogicalVector v = Rcpp::as<Rcpp::LogicalVector>(settings[zkeys[k]]);
        if (v.size() != 1 || v[0] == NA_LOGICAL)
            throw std::invalid_argument(std::string("Static::init_prior: \"") + zkeys[k] + "\" must be TRUE or FALSE.");
        if (v[0]) {
            *zflags[k] = true;
            names.push_back(zkeys[k]);
            count += 1;
        }
    }
}

arma::vec init_eta(const std::vector<std::string> &names, const Model &model, bool fill) {
    const unsigned int p = model.season.period;
    arma::uword len = 0;
    for (const std::string &nm : names) len += (param_code(nm) == AVAIL::seas) ? p : 1;
    arma::vec eta(len, arma::fill::zeros);
    if (!fill) return eta;
    arma::uword idx = 0;
    for (const std::string &nm : names) {
        switch (param_code(nm)) {
        case AVAIL::W:
            eta[idx++] = model.derr.par1;
            break;
        case AVAIL::seas:
            if (model.season.val.n_elem < p) throw std::out_of_range("Mat::operator(): index out of bounds");
            for (unsigned int k = 0; k < p; k++) eta[idx++] = model.season.val[k];
            break;
        case AVAIL::rho:
            eta[idx++] = model.dobs.par2;
            break;
        case AVAIL::lag_par1:
            eta[idx++] = model.dlag.par1;
            break;
        case AVAIL::lag_par2:
            eta[idx++] = model.dlag.par2;
            break;
        case AVAIL::zintercept:
            eta[idx++] = model.zero.intercept;
            break;
        case AVAIL::zzcoef:
            eta[idx++] = model.zero.coef;
            break;
        default:
            undefined_param("Static::init_eta", nm);
        }
    }
    return eta;
}

void update_params(Model &model, const std::vector<std::string> &names, const arma::vec &eta) {
    const unsigned int p = model.season.period;
    bool lag_changed = false;
    arma::uword idx = 0;
    for (const std::string &nm : names) {
        const int code = param_code(nm);
        const arma::uword k = (code == AVAIL::seas) ? p : 1;
        if (code == AVAIL::W || code == AVAIL::seas || code == AVAIL::rho || code == AVAIL::lag_par1 ||
            code == AVAIL::lag_par2 || code == AVAIL::zintercept || code == AVAIL::zzcoef)
            need_slots(eta, idx, k);
        switch (code) {
        case AVAIL::W: {
            const double W = eta[idx++];
            model.derr.par1 = W;
            if (model.derr.full_rank) {
                model.derr.var = W * arma::eye<arma::mat>(model.nP, model.nP);
            } else if (model.derr.var.n_elem > 0) {
                model.derr.var(0, 0) = W;
            }
            break;
        }
        case AVAIL::seas:
            if (model.season.val.n_elem != p) model.season.val.set_size(p);
            for (unsigned int j = 0; j < p; j++) model.season.val[j] = eta[idx++];
            break;
        case AVAIL::rho:
            model.dobs.par2 = eta[idx++];
            break;
        case AVAIL::lag_par1:
            model.dlag.par1 = eta[idx++];
            lag_changed = true;
            break;
        case AVAIL::lag_par2:
            model.dlag.par2 = eta[idx++];
            lag_changed = true;
            break;
        case AVAIL::zintercept:
            model.zero.intercept = eta[idx++];
            break;
        case AVAIL::zzcoef:
            model.zero.coef = eta[idx++];
            break;
        default:
            undefined_param("VB::Hybrid::update_params", nm);
        }
    }
    if (lag_changed) {
        LagDist &d = model.dlag;
        d.nL = LagDist::get_nlag(model.lag_code, d.par1, d.par2, d.prob_thres, MAX_LAG, MIN_LAG);
        if (d.nL == 0) throw std::invalid_argument("LagDist::get_Fphi: dlag.nL must be a positive integer.");
        d.Fphi = LagDist::get_Fphi(d.nL, model.lag_code, d.par1, d.par2);
        if (d.truncated) {
            model.nP = d.nL;
        } else {
            if (!(d.par2 >= 0.0) || d.par2 > 1e6)
                throw std::invalid_argument("Model::init - the lag parameter r of the nbinom system must be a finite, non-negative number.");
            model.nP = static_cast<unsigned int>(d.par2) + 1;
        }
        if (model.season.in_state) model.nP += p;
    }
}

arma::vec eta2tilde(const arma::vec &eta, const std::vector<std::string> &names, const std::string &W_prior,
                    const std::string &par1_prior, const std::string &obs, unsigned int p, bool skip_season) {
    arma::vec tilde = eta;
    const AVAIL::Dist wcode = dist_code(W_prior), p1code = dist_code(par1_prior);
    const AVAIL::Dist ocode = AVAIL::lookup(ObsDist::obs_list, obs);
    arma::uword idx = 0;
    for (const std::string &nm : names) {
        const int code = param_code(nm);
        switch (code) {
        case AVAIL::W: {
            need_slots(eta, idx, 1);
            const double v = std::fabs(eta[idx]) + EPS;
            if (wcode == AVAIL::invgamma) {
                tilde[idx] = -std::log(v);
            } else if (wcode == AVAIL::gamma || wcode == AVAIL::halft || wcode == AVAIL::halfnormal) {
                tilde[idx] = std::log(v);
            } else {
                throw std::invalid_argument("VB::Hybrid::eta2tilde: undefined prior " + W_prior + " for W.");
            }
            idx++;
            break;
        }
        case AVAIL::rho:
        case AVAIL::lag_par2:
            need_slots(eta, idx, 1);
            tilde[idx] = std::log(std::fabs(eta[idx]) + EPS);
            idx++;
            break;
        case AVAIL::seas:
            need_slots(eta, idx, p);
            if (seas_on_log_scale(ocode, skip_season))
                for (unsigned int j = 0; j < p; j++) tilde[idx + j] = std::log(std::fabs(eta[idx + j]) + EPS);
            idx += p;
            break;
        case AVAIL::lag_par1: {
            need_slots(eta, idx, 1);
            const double v = std::fabs(eta[idx]) + EPS;
            if (p1code == AVAIL::gaussian) {
                // unchanged
            } else if (p1code == AVAIL::invgamma || p1code == AVAIL::gamma) {
                tilde[idx] = std::log(v);
            } else if (p1code == AVAIL::beta) {
                tilde[idx] = std::log(v) - std::log(std::fabs(1.0 - eta[idx]) + EPS);
            } else {
                throw std::invalid_argument("VB::Hybrid::eta2tilde: undefined prior " + par1_prior +
                                            " for first parameter of lag distribution.");
            }
            idx++;
            break;
        }
        case AVAIL::zintercept:
        case AVAIL::zzcoef:
            need_slots(eta, idx, 1);
            idx++;
            break;
        default:
            undefined_param("VB::Hybrid::eta2tilde", nm);
        }
    }
    return tilde;
}

arma::vec tilde2eta(const arma::vec &tilde, const std::vector<std::string> &names, const std::string &W_prior,
                    const std::string &par1_prior, const std::string &lag, const std::string &obs,
                    unsigned int p, bool skip_season) {
    arma::vec eta = tilde;
    const AVAIL::Dist wcode = dist_code(W_prior), p1code = dist_code(par1_prior);
    const AVAIL::Dist ocode = AVAIL::lookup(ObsDist::obs_list, obs);
    const AVAIL::Dist lcode = AVAIL::lookup(LagDist::lag_list, lag);
    arma::uword idx = 0;
    for (const std::string &nm : names) {
        const int code = param_code(nm);
        switch (code) {
        case AVAIL::W: {
            need_slots(tilde, idx, 1);
            const double u = tilde[idx];
            if (wcode == AVAIL::invgamma) {
                eta[idx] = (u < -LOGISTIC_CAP) ? std::exp(LOGISTIC_CAP) : std::exp(-u);
            } else if (wcode == AVAIL::gamma || wcode == AVAIL::halft || wcode == AVAIL::halfnormal) {
                eta[idx] = exp_capped(u);
            }
            idx++;
            break;
        }
        case AVAIL::rho:
            need_slots(tilde, idx, 1);
            eta[idx] = exp_capped(tilde[idx]);
            idx++;
            break;
        case AVAIL::lag_par2: {
            need_slots(tilde, idx, 1);
            double v = exp_capped(tilde[idx]);
            // The negative-binomial lag takes an integer size r >= 1.
            if (lcode == AVAIL::nbinomp) v = std::max(std::ceil(v), 1.0);
            eta[idx] = v;
            idx++;
            break;
        }
        case AVAIL::seas:
            need_slots(tilde, idx, p);
            if (seas_on_log_scale(ocode, skip_season))
                for (unsigned int j = 0; j < p; j++) eta[idx + j] = trunc_exp(tilde[idx + j]);
            idx += p;
            break;
        case AVAIL::lag_par1: {
            need_slots(tilde, idx, 1);
            const double u = std::min(tilde[idx], LOGISTIC_CAP);
            if (p1code == AVAIL::gaussian) {
                // unchanged
            } else if (p1code == AVAIL::invgamma || p1code == AVAIL::gamma) {
                eta[idx] = std::exp(u);
            } else if (p1code == AVAIL::beta) {
                eta[idx] = std::exp(u) / (1.0 + std::exp(u));
            } else {
                throw std::invalid_argument("VB::Hybrid::tilde2eta: undefined prior " + par1_prior +
                                            " for first parameter of lag distribution.");
            }
            idx++;
            break;
        }
        case AVAIL::zintercept:
        case AVAIL::zzcoef:
            need_slots(tilde, idx, 1);
            idx++;
            break;
        default:
            undefined_param("VB::Hybrid::tilde2eta", nm);
        }
    }
    return eta;
}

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

double logJoint(const arma::vec &y, const arma::mat &Theta, const arma::vec &lambda, const Prior &W_prior,
                const Prior &par1_prior, const Prior &par2_prior, const Prior &rho_prior,
                const Prior &seas_prior, const Model &model, bool nc) {
    const arma::uword n = y.n_elem;
    const ZeroInflation &zero = model.zero;
    const double rho = model.dobs.par2, W = model.derr.par1;
    if (lambda.n_elem < n) throw std::invalid_argument("Static::logJoint: lambda is shorter than y.");
    if (zero.inflated && zero.z.n_elem < n) throw std::out_of_range("Mat::operator(): index out of bounds");
    const bool state_term = W_prior.infer && !nc;
    if (state_term && (Theta.n_rows == 0 || Theta.n_cols < n))
        throw std::out_of_range("Mat::operator(): index out of bounds");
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

    if (par1_prior.infer)
        ll += log_prior_coord(model.dlag.par1, par1_prior, par1_coord(dist_code(par1_prior.name)));
    if (par2_prior.infer) ll += log_prior_coord(model.dlag.par2, par2_prior, C_LOG);
    if (W_prior.infer) ll += log_prior_coord(W, W_prior, W_coord(dist_code(W_prior.name)));
    if (rho_prior.infer) ll += log_prior_coord(rho, rho_prior, C_LOG);

    const unsigned int p = model.season.period;
    if (seas_prior.infer && p != 0) {
        // The prior is placed on the coordinate the engine moves (s or ln s).
        const bool lg = seas_on_log_scale(model.obs_code, model.season.in_state);
        for (unsigned int k = 0; k < p && k < model.season.val.n_elem; k++) {
            const double s = model.season.val[k];
            ll += log_prior_coord(lg ? std::log(EPS + std::fabs(s)) : s, seas_prior, C_ID);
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
                         const arma::vec &dlag, const arma::vec &eta, const std::vector<std::string> &names,
                         const Prior &W_prior, const Prior &par1_prior, const Prior &par2_prior,
                         const Prior &rho_prior, const Prior &seas_prior, const Model &model, double x) {
    arma::vec grad(eta.n_elem, arma::fill::zeros);
    const unsigned int p = model.season.period;
    const ZeroInflation &zero = model.zero;
    const arma::uword n = y.n_elem;
    if (zero.inflated && zero.z.n_elem < n) throw std::out_of_range("Mat::operator(): index out of bounds");
    arma::uword idx = 0;
    for (const std::string &nm : names) {
        const int code = param_code(nm);
        switch (code) {
        case AVAIL::W: {
            need_slots(eta, idx, 1);
            const double L = eta[idx];
            const bool nc = std::isfinite(x);
            const Coord u = W_coord(dist_code(W_prior.name));
            if (u == C_NONE)
                throw std::invalid_argument(nc ? "dlogJoint_dWtilde_nc: prior is not defined."
                                               : "dlogJoint_dWtilde: prior is not defined.");
            double dlik; // derivative with respect to ln W
            if (nc) {
                dlik = x;
            } else {
                // d/d ln W of sum_t sum_i log N(Theta_it; Theta_i,t-1, W).
                const arma::uword d = model.derr.full_rank ? Theta.n_rows : 1;
                if (Theta.n_rows == 0) throw std::out_of_range("Mat::operator(): index out of bounds");
                double SS = 0.0, Q = 0.0;
                for (arma::uword t = 1; t < Theta.n_cols; t++) {
                    for (arma::uword i = 0; i < d; i++) {
                        const double e = Theta(i, t) - Theta(i, t - 1);
                        SS += e * e;
                    }
                    Q += 1.0;
                }
                dlik = -0.5 * Q * static_cast<double>(d) + 0.5 * SS / L;
            }
            // d ln W / du: +1 for ln W, -1 for -ln W, 1 / W for W itself.
            grad[idx] = dlik * dx_dcoord(u, L) / L + dlog_prior_coord(L, W_prior, u, true);
            idx++;
            break;
        }
        case AVAIL::seas: {
            need_slots(eta, idx, p);
            const arma::vec s = eta.subvec(idx, idx + p - 1);
            arma::vec g = seas_score(y, lambda, model.obs_code, model.dobs.par2, model.link_code, zero,
                                     model.season.X, p, &model.dlag.adj);
            const bool lg = seas_on_log_scale(model.obs_code, model.season.in_state);
            for (unsigned int k = 0; k < p; k++) {
                const double sp = lg ? std::log(EPS + std::fabs(s[k])) : s[k];
                grad[idx + k] = (lg ? g[k] * s[k] : g[k]) + dlog_prior_coord(sp, seas_prior, C_ID);
            }
            idx += p;
            break;
        }
        case AVAIL::rho: {
            need_slots(eta, idx, 1);
            const double r = eta[idx];
            grad[idx] = drho_loglik(y, lambda, model.obs_code, r, zero, &model.dlag.adj) + dlog_prior_coord(r, rho_prior, C_LOG);
            idx++;
            break;
        }
        case AVAIL::lag_par1: {
            need_slots(eta, idx, 1);
            if (dlag.n_elem < 2) throw std::out_of_range("Mat::operator(): index out of bounds");
            const double v = eta[idx];
            const AVAIL::Dist pc = dist_code(par1_prior.name);
            const Coord u = par1_coord(pc);
            if (u == C_NONE)
                throw std::invalid_argument("VB::Hybrid::eta2tilde: undefined prior " + par1_prior.name +
                                            " for first parameter of lag distribution.");
            // Natural-scale derivative: the lag gradient is with respect to
            // mu (lognormal) or logit kappa (negative binomial).
            double dnat = dlag[0];
            if (model.lag_code == AVAIL::nbinomp) dnat = dlag[0] / (v * (1.0 - v));
            else if (model.lag_code == AVAIL::uniform) dnat = 0.0;
            grad[idx] = dnat * dx_dcoord(u, v) + dlog_prior_coord(v, par1_prior, u);
            idx++;
            break;
        }
        case AVAIL::lag_par2: {
            need_slots(eta, idx, 1);
            if (dlag.n_elem < 2) throw std::out_of_range("Mat::operator(): index out of bounds");
            // With respect to ln sigma2 for the lognormal; r of the negative
            // binomial is not differentiated.
            const double dlik = (model.lag_code == AVAIL::lognorm) ? dlag[1] : 0.0;
            grad[idx] = dlik + dlog_prior_coord(eta[idx], par2_prior, C_LOG);
            idx++;
            break;
        }
        case AVAIL::zintercept:
        case AVAIL::zzcoef: {
            need_slots(eta, idx, 1);
            const bool coef = (code == AVAIL::zzcoef);
            double s = 0.0;
            const arma::vec &z = zero.z;
            // The indicator chain enters the joint only with zero inflation.
            const arma::uword nz = zero.inflated ? z.n_elem : 0;
            for (arma::uword j = 0; j + 1 < nz; j++) {
                if (coef && !(z[j] > EPS)) continue;
                s += z[j + 1] - logistic(zero_linpred(zero, j + 1, z[j], coef));
            }
            grad[idx] = s;
            idx++;
            break;
        }
        default:
            undefined_param("Static::dlogJoint_deta", nm);
        }
    }
    return grad;
}

} // namespace Static
