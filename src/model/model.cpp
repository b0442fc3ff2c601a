/*
 * Turns a nested R settings list into a ready Model record and supplies the default lists for it.
 * Model::init drives the work: the keywords fix the registry codes, the codes decide how the lag
 * parameters are read, and these give the lag count and weights. The optional adjustments may then
 * replace the lag count, and the season may add states, so the state dimension nP is known only
 * after both. The error covariance is sized by nP and therefore comes later still. Invalid input
 * is reported by exception along the way, which can leave a record partly filled.
 */
#include "model/model.h"
#include "model/lag.h"
#include "memory.h"

#include <cmath>
#include <limits>

using settings::has;

namespace {

// The fallback is returned exactly as written, so callers pass it in lower case already; a value
// from the list is lower-cased first.
std::string read_keyword(const Rcpp::List &lst, const char *key, const char *fallback) {
    if (has(lst, key)) return tolower_str(Rcpp::as<std::string>(lst[key]));
    return fallback;
}

// A numeric (or logical) vector entry of the model settings, every element
// finite and non-negative.
arma::vec read_adjust_vector(const Rcpp::List &settings, const char *key) {
    SEXP v = settings[key];
    // The storage type is taken from the original object because the conversion below turns
    // integers and logicals into doubles, and the NA test needs the original storage.
    const int type = TYPEOF(v);
    if (type != REALSXP && type != INTSXP && type != LGLSXP)
        throw std::invalid_argument(std::string("Model: \"") + key + "\" must be a numeric vector.");
    const Rcpp::NumericVector x = Rcpp::as<Rcpp::NumericVector>(v);
    arma::vec out(static_cast<arma::uword>(x.size()));
    for (R_xlen_t i = 0; i < x.size(); i++) {
        // Integer and logical NA are sentinel values, so they are looked up in the source vector;
        // a double NA is a NaN and is caught by isfinite below.
        const bool na = (type == LGLSXP) ? LOGICAL(v)[i] == NA_LOGICAL
                        : (type == INTSXP) ? INTEGER(v)[i] == NA_INTEGER
                                           : false;
        if (na || !std::isfinite(x[i]) || x[i] < 0.0)
            throw std::invalid_argument(std::string("Model: \"") + key +
                                        "\" must hold finite, non-negative values (element " +
                                        std::to_string(i + 1) + " is not).");
        out[static_cast<arma::uword>(i)] = x[i];
    }
    return out;
}

} // namespace

// Each adjustment is optional and validated by itself. The checks depend on trans_code and
// sys_code, so resolve_codes must have run before this is called.
void Model::init_adjust(const Rcpp::List &settings) {
    TransferAdjust &adj = dlag.adj;
    // Starting from an empty record keeps adjustments of an earlier init from surviving when the
    // new settings do not mention them.
    adj = TransferAdjust();
    if (has(settings, "lag_weights")) {
        // Lag weights given directly (for example a discretised serial interval
        // the caller already holds); used as they are, not renormalised.
        const arma::vec w = read_adjust_vector(settings, "lag_weights");
        // The negated comparison also rejects a NaN sum. An all-zero vector fails here, since it
        // would give no lag any weight.
        if (w.n_elem == 0 || !(arma::accu(w) > 0.0))
            throw std::invalid_argument("Model: \"lag_weights\" must be a non-empty vector with a positive sum.");
        // Both codes are tested because the systems handled by the default branch of init_model
        // also use the sliding transfer, but with a uniform lag.
        if (trans_code != TransFunc::sliding || sys_code != SysEq::shift)
            throw std::invalid_argument("Model: \"lag_weights\" needs the sliding transfer of the \"shift\" "
                                        "system equation; the system \"" + fsys + "\" derives its own lags.");
        adj.weights = w;
        // The lag count follows the vector, replacing the one init derived from the lag
        // distribution: five weights give nL = 5, and init then sets nP from that.
        dlag.nL = static_cast<unsigned int>(w.n_elem);
        dlag.Fphi = w;
    }
    if (has(settings, "obs_scale")) adj.scale = read_adjust_vector(settings, "obs_scale");
    if (has(settings, "extra_infectors")) {
        adj.extra = read_adjust_vector(settings, "extra_infectors");
        // An empty vector is accepted under either transfer, because it adjusts nothing.
        if (trans_code != TransFunc::sliding && adj.extra.n_elem > 0)
            throw std::invalid_argument("Model: \"extra_infectors\" needs the sliding transfer; the iterative "
                                        "transfer of the system \"" + fsys + "\" carries its own recursion.");
    }
    if (has(settings, "infector_scale")) {
        // Reporting-adjusted infectors: a count reported with the factor s_t
        // stands for y_t / s_t cases, and those cases are what infect.
        adj.iscale = read_adjust_vector(settings, "infector_scale");
        if (trans_code != TransFunc::sliding && adj.iscale.n_elem > 0)
            throw std::invalid_argument("Model: \"infector_scale\" needs the sliding transfer; the iterative "
                                        "transfer of the system \"" + fsys + "\" carries its own recursion.");
    }
    if (has(settings, "exact_gradient")) adj.exact_lags = Rcpp::as<bool>(settings["exact_gradient"]);
    if (has(settings, "psi0")) {
        const arma::vec p0 = Rcpp::as<arma::vec>(settings["psi0"]);
        // The variance must be strictly positive, which matches has_psi0(): a pair accepted here
        // makes it return true.
        if (p0.n_elem != 2 || !p0.is_finite() || !(p0[1] > 0.0))
            throw std::invalid_argument("Model: \"psi0\" must be c(mean, variance) of the initial state, with a "
                                        "positive variance.");
        psi0_mean = p0[0];
        psi0_var = p0[1];
    }
    if (has(settings, "missing")) {
        adj.miss = read_adjust_vector(settings, "missing");
        // Negative and NA entries were already refused by read_adjust_vector, so this loop catches
        // values such as 0.5 or 2.
        for (arma::uword i = 0; i < adj.miss.n_elem; i++)
            if (adj.miss[i] != 0.0 && adj.miss[i] != 1.0)
                throw std::invalid_argument("Model: \"missing\" must be a logical (or 0/1) vector (element " +
                                            std::to_string(i + 1) + " is not).");
    }
    // Entries that change nothing (scale 1, no extra infectors, nothing
    // missing) are dropped, so that a neutral adjustment is exactly the plain
    // model, the plain model's linearisation included.
    if (adj.scale.n_elem > 0 && arma::all(adj.scale == 1.0)) adj.scale.reset();
    if (adj.extra.n_elem > 0 && arma::all(adj.extra == 0.0)) adj.extra.reset();
    if (adj.miss.n_elem > 0 && arma::all(adj.miss == 0.0)) adj.miss.reset();
    if (adj.iscale.n_elem > 0 && arma::all(adj.iscale == 1.0)) adj.iscale.reset();
    // Computed after the neutral entries are dropped, so a vector of ones for the scale leaves it
    // false. Direct lag weights do not set it either, as they have already replaced Fphi.
    adj.active = adj.scale.n_elem > 0 || adj.extra.n_elem > 0 || adj.miss.n_elem > 0 || adj.iscale.n_elem > 0;
}

// ErrDist::init takes par1 from var(0, 0), so a caller who edits this list changes the variance
// through "var", not "par1".
Rcpp::List ErrDist::default_settings() {
    arma::mat var(1, 1);
    var(0, 0) = 0.01;
    return Rcpp::List::create(Rcpp::Named("name") = "gaussian", Rcpp::Named("par1") = 0.01,
                              Rcpp::Named("par2") = 0.0, Rcpp::Named("var") = var,
                              Rcpp::Named("full_rank") = false);
}

// Builds the nP x nP state covariance in one of two forms: a positive definite matrix when
// full_rank is set, otherwise a matrix with noise on the first state alone. Without "var" the
// variance is 0, which the full-rank form rejects for a non-empty state.
void ErrDist::init(const Rcpp::List &err, unsigned int nP) {
    full_rank = has(err, "full_rank") ? Rcpp::as<bool>(err["full_rank"]) : false;
    arma::mat V(1, 1, arma::fill::zeros);
    if (has(err, "var")) V = Rcpp::as<arma::mat>(err["var"]);
    if (V.n_elem == 0) throw std::invalid_argument("ErrDist: \"var\" must have at least one element.");
    par1 = V(0, 0);

    if (full_rank) {
        if (V.n_elem == 1) {
            var = par1 * arma::eye<arma::mat>(nP, nP);
        } else {
            // A matrix of another size is fitted to the state: excess rows and columns are cut
            // off, and uncovered states keep unit variance and no covariance. A 2 x 2 input with
            // nP = 4 fills the top left block and leaves ones at (2, 2) and (3, 3).
            var = arma::eye<arma::mat>(nP, nP);
            const arma::uword nr = std::min<arma::uword>(V.n_rows, nP);
            const arma::uword nc = std::min<arma::uword>(V.n_cols, nP);
            if (nr > 0 && nc > 0) var.submat(0, 0, nr - 1, nc - 1) = V.submat(0, 0, nr - 1, nc - 1);
            // The upper triangle is copied onto the lower one, so entries given below the diagonal
            // have no effect.
            var = arma::symmatu(var);
        }
        // The factor U is discarded; the decomposition serves as the test for positive
        // definiteness. Non-finite entries are ruled out first, and an exception counts as a
        // failed test, so all these cases end in the same error.
        arma::mat U;
        bool ok = var.is_finite();
        if (ok) {
            try {
                ok = arma::chol(U, var);
            } catch (const std::exception &) {
                ok = false;
            }
        }
        if (!ok) throw std::invalid_argument("ErrDist: variance-covariance matrix must be sympd.");
    } else {
        // Only the first state receives noise; the remaining states get zero variance. The guard
        // avoids indexing an empty matrix when nP is 0.
        var = arma::mat(nP, nP, arma::fill::zeros);
        if (nP > 0) var(0, 0) = par1;
    }
    // Under the gaussian keyword ErrDist::sample places this value at time 0, provided the
    // variance is not below EPS.
    par2 = has(err, "w0") ? Rcpp::as<double>(err["w0"]) : 0.0;
}

Rcpp::List Season::default_settings() {
    return Rcpp::List::create(Rcpp::Named("in_state") = false, Rcpp::Named("period") = 1,
                              Rcpp::Named("lobnd") = 1.0, Rcpp::Named("hibnd") = 10.0);
}

void Season::init(const Rcpp::List &season) {
    in_state = has(season, "in_state") ? Rcpp::as<bool>(season["in_state"]) : false;
    // A season list without a period gets 1, whereas a model without any season list keeps the
    // period 0 of a default Season.
    period = has(season, "period") ? settings::count(season, "period", 1, "Season") : 1;
    lobnd = has(season, "lobnd") ? Rcpp::as<double>(season["lobnd"]) : 1.0;
    hibnd = has(season, "hibnd") ? Rcpp::as<double>(season["hibnd"]) : 10.0;

    // The coefficients and the period x period permutation.
    memory::require(static_cast<double>(period) * (static_cast<double>(period) + 1.0), "Season",
                    "period = " + std::to_string(period));
    val = arma::vec(period, arma::fill::zeros);
    unsigned int d = 0;
    if (has(season, "init")) {
        const Rcpp::NumericVector init = Rcpp::as<Rcpp::NumericVector>(season["init"]);
        // Surplus values are ignored and absent ones are drawn below: with period 7 and three
        // given values, positions 3 to 6 are random.
        d = std::min<unsigned int>(period, static_cast<unsigned int>(init.size()));
        for (unsigned int i = 0; i < d; i++) val[i] = init[i];
    }
    // The bounds matter only when something has to be drawn, so a complete "init" is accepted
    // whatever they are. The negated comparison also refuses NaN bounds.
    if (d < period) {
        if (!(hibnd > lobnd))
            throw std::invalid_argument("randu(): incorrect distribution parameters; a must be less than b");
        // The draws come from R's generator, one for each coefficient not given, so they depend on
        // the R seed and advance its stream. With bounds 1 and 10, a uniform draw of 0.5 gives
        // 5.5.
        for (unsigned int i = d; i < period; i++) val[i] = lobnd + (hibnd - lobnd) * R::runif(0.0, 1.0);
    }

    // Cyclic permutation: rotates the seasonal block one step per time point.
    // A period of 0 means no seasonality, and P stays empty.
    P = arma::mat(period, period, arma::fill::zeros);
    if (period > 0) {
        // Row i has its one in column i + 1, and the last row wraps to column 0. For period 3 the
        // ones are at (0, 1), (1, 2) and (2, 0); for period 1 the loop does nothing and P is the 1
        // x 1 identity. build_season_X relies on this layout when it reads rows of P as successive
        // columns.
        for (unsigned int i = 0; i + 1 < period; i++) P(i, i + 1) = 1.0;
        P(period - 1, 0) = 1.0;
    }
}

Rcpp::List ZeroInflation::default_settings() {
    return Rcpp::List::create(Rcpp::Named("inflated") = true, Rcpp::Named("intercept") = 0.0,
                              Rcpp::Named("coef") = 0.0, Rcpp::Named("beta") = NA_REAL);
}

// Covariates are not part of the list, so X is cleared and has to be set afterwards; simulateZ
// then requires one element of beta for each row of X.
void ZeroInflation::init(const Rcpp::List &zl) {
    inflated = has(zl, "inflated") ? Rcpp::as<bool>(zl["inflated"]) : false;
    intercept = has(zl, "intercept") ? Rcpp::as<double>(zl["intercept"]) : 0.0;
    coef = has(zl, "coef") ? Rcpp::as<double>(zl["coef"]) : 0.0;
    beta.reset();
    X.reset();
    if (has(zl, "beta")) beta = Rcpp::as<arma::vec>(zl["beta"]);
}

// Passing this list is not the same as leaving entries out. Here the lag parameters are 1.4 and
// 0.3, the error variance is 0.01 and inflation is on; init falls back to 1.386262 and 0.3226017,
// a zero covariance and no inflation.
Rcpp::List Model::default_settings() {
    Rcpp::List model = Rcpp::List::create(
        Rcpp::Named("obs_dist") = "nbinom", Rcpp::Named("link_func") = "identity",
        Rcpp::Named("gain_func") = "softplus", Rcpp::Named("lag_dist") = "lognorm",
        Rcpp::Named("sys_eq") = "shift", Rcpp::Named("err_dist") = "gaussian");
    Rcpp::List param = Rcpp::List::create(
        Rcpp::Named("obs") = Rcpp::NumericVector::create(0.0, 30.0),
        Rcpp::Named("zero") = Rcpp::NumericVector::create(0.0, 0.0),
        Rcpp::Named("lag") = Rcpp::NumericVector::create(1.4, 0.3),
        Rcpp::Named("err") = ErrDist::default_settings());
    return Rcpp::List::create(Rcpp::Named("model") = model, Rcpp::Named("param") = param,
                              Rcpp::Named("season") = Season::default_settings(),
                              Rcpp::Named("zero") = ZeroInflation::default_settings());
}

Model::Model(const Rcpp::List &settings) { init(settings); }

// Only the codes are refreshed. The transfer keyword is not derived again from fsys, and nL, Fphi
// and nP stay as they were, so a changed lag or system keyword needs more than this call to take
// full effect.
void Model::resolve_codes() {
    obs_code = AVAIL::lookup(ObsDist::obs_list, dobs.name);
    lag_code = AVAIL::lookup(LagDist::lag_list, dlag.name);
    err_code = AVAIL::lookup(ErrDist::err_list, derr.name);
    gain_code = AVAIL::lookup(GainFunc::gain_list, fgain);
    link_code = AVAIL::lookup(LinkFunc::link_list, flink);
    trans_code = AVAIL::lookup(TransFunc::trans_list, ftrans);
    sys_code = AVAIL::lookup(SysEq::sys_list, fsys);
}

void Model::init_model(const Rcpp::List &model) {
    dobs.name = read_keyword(model, "obs_dist", "nbinom");
    flink = read_keyword(model, "link_func", "identity");
    fsys = read_keyword(model, "sys_eq", "shift");

    // The system equation dictates the transfer and the lag family, and "lag_dist" is read only
    // for the shift system. The keyword is looked up directly because sys_code is not set until
    // resolve_codes runs at the end.
    switch (AVAIL::lookup(SysEq::sys_list, fsys)) {
    case SysEq::nbinom:
        ftrans = "iterative";
        dlag.truncated = false;
        dlag.name = "nbinom";
        break;
    case SysEq::shift:
        ftrans = "sliding";
        dlag.truncated = true;
        dlag.name = read_keyword(model, "lag_dist", "lognorm");
        break;
    default:
        ftrans = "sliding";
        dlag.truncated = true;
        dlag.name = "uniform";
        break;
    }

    fgain = read_keyword(model, "gain_func", "softplus");
    derr.name = read_keyword(model, "err_dist", "gaussian");
    resolve_codes();
}

void Model::init(const Rcpp::List &settings) {
    // "model" and "param" are read without a has() check, unlike the optional lists further down,
    // so both must be present.
    const Rcpp::List model = settings["model"];
    init_model(model);
    const Rcpp::List param = settings["param"];

    // Observation parameters. A missing element keeps its default value
    // (par1 = 0, rho = 30) after the warning.
    Rcpp::NumericVector obs = Rcpp::NumericVector::create(0.0, 30.0);
    if (has(param, "obs")) obs = Rcpp::as<Rcpp::NumericVector>(param["obs"]);
    dobs.par1 = settings::at_or(obs, 0, 0.0);
    dobs.par2 = settings::at_or(obs, 1, 30.0);

    double lag1 = 1.386262, lag2 = 0.3226017;
    // For this system the length of "lag" matters here, not its values: three coefficients give
    // lag1 = 3, hence three uniform lags and three states before any season.
    if (sys_code == SysEq::identity) {
        if (!has(param, "lag"))
            throw std::invalid_argument("Model::init - true/initial values of autoregressive coefficients are missing.");
        const Rcpp::NumericVector lag = Rcpp::as<Rcpp::NumericVector>(param["lag"]);
        lag1 = static_cast<double>(lag.size());
        lag2 = 0.0;
    } else if (has(param, "lag")) {
        // A missing element keeps the default lag parameter after the warning.
        const Rcpp::NumericVector lag = Rcpp::as<Rcpp::NumericVector>(param["lag"]);
        lag1 = settings::at_or(lag, 0, 1.386262);
        lag2 = settings::at_or(lag, 1, 0.3226017);
    }

    dlag.prob_thres = has(param, "lag_prob_thres") ? Rcpp::as<double>(param["lag_prob_thres"]) : 0.995;
    dlag.par1 = lag1;
    dlag.par2 = lag2;

    if (lag_code == AVAIL::uniform) {
        // The range is checked before the cast, since converting NaN or an out-of-range double to
        // unsigned is undefined. An empty coefficient vector gives 0 and is refused here.
        if (!std::isfinite(dlag.par1) || dlag.par1 < 1.0 || dlag.par1 > 1e6)
            throw std::invalid_argument("Model::init - the number of lags of a uniform lag distribution must be a positive integer.");
        dlag.nL = static_cast<unsigned int>(dlag.par1);
    } else if (dlag.truncated) {
        dlag.nL = LagDist::get_nlag(lag_code, dlag.par1, dlag.par2, dlag.prob_thres, MAX_LAG, MIN_LAG);
    } else {
        // The iterative transfer keeps no truncated lag window, so it has neither a lag count nor
        // weights; its state size comes from par2 below.
        dlag.nL = 0;
    }

    if (dlag.truncated) {
        dlag.Fphi = LagDist::get_Fphi(dlag.nL, lag_code, dlag.par1, dlag.par2);
    } else {
        dlag.Fphi.reset();
    }

    // Called after Fphi is filled because "lag_weights" overwrites nL and Fphi and would otherwise
    // be undone; called before nP is set because nP would otherwise keep the old lag count.
    init_adjust(settings);

    if (has(settings, "season")) {
        season.init(Rcpp::as<Rcpp::List>(settings["season"]));
    } else {
        season = Season();
    }

    if (dlag.truncated) {
        nP = dlag.nL;
    } else {
        // The iterative system carries r + 1 states.
        if (!std::isfinite(dlag.par2) || dlag.par2 < 0.0 || dlag.par2 > 1e6)
            throw std::invalid_argument("Model::init - the lag parameter r of the nbinom system must be a finite, non-negative number.");
        // The check above bounds the value so that the cast is defined; r = 5 gives six states.
        nP = static_cast<unsigned int>(dlag.par2) + 1;
    }
    // Seasonal coefficients held in the state are added to the lag states: 14 lags with period 7
    // give nP = 21. The season must therefore be initialised first.
    if (season.in_state) nP += season.period;
    // The state error covariance and the system matrices of the engines are
    // nP x nP.
    memory::require(2.0 * static_cast<double>(nP) * static_cast<double>(nP), "Model",
                    "state dimension " + std::to_string(nP));

    // The covariance needs the final nP, seasonal states included.
    if (has(param, "err")) {
        derr.init(Rcpp::as<Rcpp::List>(param["err"]), nP);
    } else {
        // No state error given: W = 0, and a zero covariance of the state's own
        // dimension, so that every consumer sees a conformable matrix.
        derr.var = arma::mat(nP, nP, arma::fill::zeros);
    }

    if (has(settings, "zero")) {
        zero.init(Rcpp::as<Rcpp::List>(settings["zero"]));
    } else {
        // Clearing the fields matters when a record is initialised again. With inflated false,
        // simulateZ marks each time after 0 as active and draws nothing.
        zero.inflated = false;
        zero.intercept = 0.0;
        zero.coef = 0.0;
        zero.beta.reset();
        zero.X.reset();
    }
}
