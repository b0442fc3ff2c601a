/*
 * Places the static parameters chosen for inference in one flat vector and moves values between
 * that vector, its unconstrained counterpart and the model. init_prior turns user settings into
 * names and priors; make_layout passes them to the local resolve, which gives each name a slot
 * with an offset, a size and a transform. From then on init_eta reads the model into eta,
 * unconstrain and constrain change scale, and update_params writes eta back. The Layout they share
 * is a snapshot, so a changed seasonal period, lag family or prior family needs a new one.
 */
#include "model/static_layout.h"
#include "model/lag.h"

#include <cmath>

namespace {

// Keeps the exponential in the logit branch finite: exp(700) is about 1e304, while exp(710)
// overflows to infinity, and infinity divided by infinity would give NaN instead of a value near
// 1.
const double EXP_CAP = 700.0;

// Code of a static-parameter name (lower-cased first), or -1 when the name
// is not registered.
int param_code(const std::string &name) {
    AVAIL::ParamMap::const_iterator it = AVAIL::static_param_list.find(tolower_str(name));
    // The -1 matches no case in resolve's switch, so an unregistered name ends in its default
    // branch and the error raised there.
    if (it == AVAIL::static_param_list.end()) return -1;
    return static_cast<int>(it->second);
}

Static::Transform W_transform(AVAIL::Dist family) {
    switch (family) {
    case AVAIL::invgamma:
        return Static::Transform::NegLog;
    case AVAIL::gamma:
    case AVAIL::halft:
    case AVAIL::halfnormal:
        return Static::Transform::Log;
    default:
        return Static::Transform::NoFree;
    }
}

// Refused does not stop the layout from being built. init_eta and update_params still work with
// such a prior; the error comes at the first constrain or unconstrain of the slot.
Static::Transform par1_transform(AVAIL::Dist family) {
    switch (family) {
    case AVAIL::gaussian:
        return Static::Transform::Ident;
    case AVAIL::invgamma:
    case AVAIL::gamma:
        return Static::Transform::Log;
    case AVAIL::beta:
        return Static::Transform::Logit;
    default:
        return Static::Transform::Refused;
    }
}

std::string selection(const Static::Layout &L) {
    std::string s;
    for (const std::string &nm : L.names) s += (s.empty() ? "" : ", ") + nm;
    return s.empty() ? "none" : s;
}

void check_length(const Static::Layout &L, const arma::vec &v, const char *what) {
    if (v.n_elem < L.size)
        throw std::invalid_argument(L.who + ": the " + what + " has " + std::to_string(v.n_elem) +
                                    " entries, but the inferred static parameters (" + selection(L) + ") take " +
                                    std::to_string(L.size) + ".");
}

// Only W and par1 can be given a NoFree or Refused transform, which is why anything other than W
// is reported as par1. A further parameter with a refusable prior would need its own message here.
[[noreturn]] void refuse(const Static::Layout &L, const Static::Slot &s) {
    if (s.code == AVAIL::W)
        throw std::invalid_argument(L.who + ": W cannot be inferred under a \"" + L.W.name +
                                    "\" prior; its prior must be invgamma, gamma, halft or halfnormal.");
    throw std::invalid_argument(L.who + ": the first lag parameter (par1) cannot be inferred under a \"" +
                                L.par1.name + "\" prior; its prior must be gaussian, invgamma, gamma or beta.");
}

// The constrain side of one value.
double constrain1(const Static::Layout &L, const Static::Slot &s, double u) {
    switch (s.kind) {
    case Static::Transform::Ident:
    case Static::Transform::NoFree:
        return u;
    case Static::Transform::Log:
        return exp_capped(u);
    case Static::Transform::NegLog:
        return exp_capped(-u);
    case Static::Transform::LogHuge:
        return trunc_exp(u);
    // Rounds up, so exp(u) = 2.3 gives 3. The floor of 1 matters when exp(u) underflows to zero,
    // as at u = -800, where ceil would return 0.
    case Static::Transform::LogWhole:
        return std::max(std::ceil(exp_capped(u)), 1.0);
    case Static::Transform::Logit: {
        // u = 0 gives 1 / 2 = 0.5. At u = 800 the cap applies and the quotient rounds to exactly
        // 1.
        const double e = std::exp(std::min(u, EXP_CAP));
        return e / (1.0 + e);
    }
    default:
        refuse(L, s);
    }
}

// The free side of one value.
double unconstrain1(const Static::Layout &L, const Static::Slot &s, double x) {
    switch (s.kind) {
    case Static::Transform::Ident:
        return x;
    case Static::Transform::Log:
    case Static::Transform::LogHuge:
    case Static::Transform::LogWhole:
        // EPS keeps the logarithm finite at x = 0. The absolute value drops the sign, so -2 and 2
        // share one unconstrained value.
        return std::log(std::fabs(x) + EPS);
    case Static::Transform::NegLog:
        return -std::log(std::fabs(x) + EPS);
    case Static::Transform::Logit:
        // An EPS in each term keeps both ends of the interval finite, x = 0 through the first and
        // x = 1 through the second. At x = 0.5 the terms cancel to 0.
        return std::log(std::fabs(x) + EPS) - std::log(std::fabs(1.0 - x) + EPS);
    // NoFree ends here as well as Refused, whereas constrain1 lets a NoFree value through
    // unchanged.
    default:
        refuse(L, s);
    }
}

// L arrives by value with who, the prior names and the lag code already set, and comes back
// completed. Offsets are running sums of slot sizes: W, seas, par1 with p = 7 start at 0, 1 and 8,
// for a total size of 9.
Static::Layout resolve(const std::vector<std::string> &names, AVAIL::Dist obs, unsigned int p, bool skip_season,
                       Static::Layout L) {
    L.names = names;
    L.W_family = AVAIL::lookup(AVAIL::dist_list, L.W.name);
    L.par1_family = AVAIL::lookup(AVAIL::dist_list, L.par1.name);
    L.seas_family = AVAIL::lookup(AVAIL::dist_list, L.seas.name);
    L.rho_family = AVAIL::lookup(AVAIL::dist_list, L.rho.name);
    L.par2_family = AVAIL::lookup(AVAIL::dist_list, L.par2.name);
    L.period = p;
    // The seasonal coefficients are moved on the log scale for the "nbinom"
    // observation, unless they are carried in the state.
    L.seas_log = obs == AVAIL::nbinomm && !skip_season;
    arma::uword offset = 0;
    for (const std::string &nm : names) {
        // Starts as a one-entry W slot with the identity transform; each case changes only what
        // differs, so the zero-inflation cases set just the code.
        Static::Slot s{AVAIL::W, offset, 1, Static::Transform::Ident};
        switch (param_code(nm)) {
        case AVAIL::W:
            s.kind = W_transform(L.W_family);
            break;
        case AVAIL::seas:
            s.code = AVAIL::seas;
            // With p = 0 the slot is empty: it takes no entry, and the next parameter starts at
            // the same offset.
            s.size = p;
            s.kind = L.seas_log ? Static::Transform::LogHuge : Static::Transform::Ident;
            break;
        case AVAIL::rho:
            s.code = AVAIL::rho;
            s.kind = Static::Transform::Log;
            break;
        case AVAIL::lag_par1:
            s.code = AVAIL::lag_par1;
            s.kind = par1_transform(L.par1_family);
            L.lag_moves = true;
            break;
        case AVAIL::lag_par2:
            s.code = AVAIL::lag_par2;
            s.kind = L.lag == AVAIL::nbinomp ? Static::Transform::LogWhole : Static::Transform::Log;
            L.lag_moves = true;
            break;
        case AVAIL::zintercept:
            s.code = AVAIL::zintercept;
            break;
        case AVAIL::zzcoef:
            s.code = AVAIL::zzcoef;
            break;
        default:
            throw std::invalid_argument(L.who + ": unknown static parameter \"" + nm +
                                        "\"; the parameters that can be inferred are W, seas, rho, par1, par2, "
                                        "zintercept and zzcoef.");
        }
        L.slots.push_back(s);
        offset += s.size;
    }
    L.size = offset;
    return L;
}

} // namespace

namespace Static {

// Tests for a slot, not for entries, so a seasonal slot of size zero still counts as present.
bool Layout::has(AVAIL::Param code) const {
    for (const Slot &s : slots)
        if (s.code == code) return true;
    return false;
}

Layout make_layout(const std::vector<std::string> &names, const Prior &W, const Prior &seas, const Prior &rho,
                   const Prior &par1, const Prior &par2, const Model &model, const std::string &who) {
    Layout L;
    L.who = who;
    L.W = W;
    L.seas = seas;
    L.rho = rho;
    L.par1 = par1;
    L.par2 = par2;
    L.lag = model.lag_code;
    return resolve(names, model.obs_code, model.season.period, model.season.in_state, L);
}

// The seas, rho and par2 priors stay default-constructed here. That is enough to choose the
// transforms, since only the W and par1 families influence them.
Layout make_layout(const std::vector<std::string> &names, const std::string &W_family,
                   const std::string &par1_family, const std::string &lag, const std::string &obs, unsigned int p,
                   bool skip_season, const std::string &who) {
    Layout L;
    L.who = who;
    L.W.name = W_family;
    L.par1.name = par1_family;
    L.lag = AVAIL::lookup(LagDist::lag_list, lag);
    return resolve(names, AVAIL::lookup(ObsDist::obs_list, obs), p, skip_season, L);
}

arma::vec constrain(const Layout &L, const arma::vec &tilde) {
    check_length(L, tilde, "unconstrained parameter vector");
    // Starting from a copy carries entries beyond the slots over unchanged.
    arma::vec eta = tilde;
    for (const Slot &s : L.slots)
        for (arma::uword j = s.offset; j < s.offset + s.size; j++) eta[j] = constrain1(L, s, tilde[j]);
    return eta;
}

arma::vec unconstrain(const Layout &L, const arma::vec &eta) {
    check_length(L, eta, "parameter vector");
    arma::vec tilde = eta;
    for (const Slot &s : L.slots)
        for (arma::uword j = s.offset; j < s.offset + s.size; j++) tilde[j] = unconstrain1(L, s, eta[j]);
    return tilde;
}

// The values are on the natural scale, so they must go through unconstrain before they can serve
// as a tilde vector.
arma::vec init_eta(const Layout &L, const Model &model, bool fill) {
    arma::vec eta(L.size, arma::fill::zeros);
    if (!fill) return eta;
    for (const Slot &s : L.slots) {
        double *e = eta.memptr() + s.offset;
        switch (s.code) {
        case AVAIL::W:
            *e = model.derr.par1;
            break;
        case AVAIL::seas:
            // Guards the copy below from reading past the model's coefficients. A longer model
            // vector is accepted and only its first s.size values are used.
            if (model.season.val.n_elem < s.size)
                throw std::invalid_argument(L.who + ": the model has " + std::to_string(model.season.val.n_elem) +
                                            " seasonal coefficients for a period of " + std::to_string(s.size) +
                                            ".");
            for (arma::uword k = 0; k < s.size; k++) e[k] = model.season.val[k];
            break;
        // rho is held in the observation record's par2, which is separate from the lag record's
        // par2 that the name "par2" selects.
        case AVAIL::rho:
            *e = model.dobs.par2;
            break;
        case AVAIL::lag_par1:
            *e = model.dlag.par1;
            break;
        case AVAIL::lag_par2:
            *e = model.dlag.par2;
            break;
        case AVAIL::zintercept:
            *e = model.zero.intercept;
            break;
        default: // zzcoef
            *e = model.zero.coef;
        }
    }
    return eta;
}

// Without full rank only the top-left variance entry changes and the rest of the matrix is kept.
// An empty matrix stays empty, leaving W in derr.par1 alone.
void set_W(Model &model, double W) {
    model.derr.par1 = W;
    if (model.derr.full_rank) {
        model.derr.var = W * arma::eye<arma::mat>(model.nP, model.nP);
    } else if (model.derr.var.n_elem > 0) {
        model.derr.var(0, 0) = W;
    }
}

void update_params(Model &model, const Layout &L, const arma::vec &eta) {
    check_length(L, eta, "parameter vector");
    const unsigned int p = model.season.period;
    for (const Slot &s : L.slots) {
        const double *e = eta.memptr() + s.offset;
        switch (s.code) {
        case AVAIL::W:
            set_W(model, *e);
            break;
        case AVAIL::seas:
            // Resizes only on a mismatch, so repeated updates reuse the same storage.
            if (model.season.val.n_elem != s.size) model.season.val.set_size(s.size);
            for (arma::uword j = 0; j < s.size; j++) model.season.val[j] = e[j];
            break;
        case AVAIL::rho:
            model.dobs.par2 = *e;
            break;
        case AVAIL::lag_par1:
            model.dlag.par1 = *e;
            break;
        case AVAIL::lag_par2:
            model.dlag.par2 = *e;
            break;
        case AVAIL::zintercept:
            model.zero.intercept = *e;
            break;
        // resolve admits no code beyond the seven it handles, so this branch can only be zzcoef. A
        // newly added parameter needs its own case, or it would overwrite the zero-inflation
        // coefficient.
        default: // zzcoef
            model.zero.coef = *e;
        }
    }
    // Runs after the loop because the lag length and weights depend on par1 and par2 together;
    // refreshing inside it could pair a new par1 with an old par2.
    if (L.lag_moves) {
        LagDist &d = model.dlag;
        // nL must come first, since it sets how many weights get_Fphi is asked for.
        d.nL = LagDist::get_nlag(model.lag_code, d.par1, d.par2, d.prob_thres, MAX_LAG, MIN_LAG);
        if (d.nL == 0) throw std::invalid_argument("LagDist::get_Fphi: dlag.nL must be a positive integer.");
        d.Fphi = LagDist::get_Fphi(d.nL, model.lag_code, d.par1, d.par2);
        if (d.truncated) {
            model.nP = d.nL;
        } else {
            // The negated comparison also catches NaN, which would pass a plain test for being
            // below zero. The upper limit keeps the integer conversion and the state size within
            // bounds.
            if (!(d.par2 >= 0.0) || d.par2 > 1e6)
                throw std::invalid_argument("Model::init - the lag parameter r of the nbinom system must be a finite, non-negative number.");
            // One element for psi plus trunc(r) past transfer values: par2 = 3 gives 4, and a
            // period of 7 carried in the state raises that to 11.
            model.nP = static_cast<unsigned int>(d.par2) + 1;
        }
        if (model.season.in_state) model.nP += p;
    }
}

// Nothing is inferred by default. The prior families and parameters repeat those in init_prior's
// table, so a change to one must be made in the other.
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
    // The two zero-inflation entries are bare flags, not lists, because init_prior reads each as a
    // single logical.
    return Rcpp::List::create(Named("W") = W, Named("seas") = seas, Named("rho") = rho, Named("par1") = par1,
                              Named("par2") = par2, Named("zintercept") = false, Named("zzcoef") = false);
}

// Names come out in a fixed order, whatever the order of the settings. count is the number of
// vector entries, not of names: W, seas with a period of 7 and zzcoef give 1 + 7 + 1 = 9, matching
// the layout size for the same period.
void init_prior(std::vector<std::string> &names, unsigned int &count, Prior &W_prior, Prior &seas_prior,
                Prior &rho_prior, Prior &par1_prior, Prior &par2_prior, bool &infer_zintercept,
                bool &infer_zzcoef, const Rcpp::List &settings, const Model &model) {
    names.clear();
    count = 0;
    const unsigned int p = model.season.period;
    // Ties a settings key to the caller's prior and its default. The default is assigned before
    // the settings are read, so a prior object reused from an earlier call keeps nothing when its
    // key is absent.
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
            // Checked before the conversion to Rcpp::List, so a bare TRUE given in place of a list
            // is rejected with the key named.
            if (TYPEOF(s) != VECSXP)
                throw std::invalid_argument(std::string("Static::init_prior: \"") + e.key +
                                            "\" must be a list (infer, prior_name, prior_param, mh_sd).");
            e.prior->init(Rcpp::List(s));
        }
        // Comes after the prior has been loaded, so parameters that are not selected still leave
        // with their configured prior.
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
        // The size test comes first so that an empty vector is never indexed. R stores a logical
        // NA as a nonzero integer, which would otherwise count as TRUE below.
        if (v.size() != 1 || v[0] == NA_LOGICAL)
            throw std::invalid_argument(std::string("Static::init_prior: \"") + zkeys[k] + "\" must be TRUE or FALSE.");
        if (v[0]) {
            *zflags[k] = true;
            names.push_back(zkeys[k]);
            count += 1;
        }
    }
}

} // namespace Static
