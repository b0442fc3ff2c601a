#include "driver.h"
#include "lba/linear_bayes.h"
#include "mcmc/disturbance.h"
#include "model/model.h"
#include "smc/ffbs.h"
#include "memory.h"
#include "smc/pl.h"
#include "smc/mcs.h"
#include "smc/tfs.h"
#include "vb/hybrid.h"

namespace {

AVAIL::Algo find_method(const std::string &m) {
    AVAIL::AlgoMap::const_iterator it = AVAIL::algo_list.find(m);
    if (it == AVAIL::algo_list.end()) throw std::invalid_argument("Unknown inference method: " + m);
    return it->second;
}

void check_series(const arma::vec &y, const Model &model) {
    if (y.n_elem == 0) throw std::invalid_argument("vrox_infer: 'y' is empty.");
    if (!y.is_finite()) throw std::invalid_argument("vrox_infer: 'y' must not contain NA, NaN or infinite values.");
    if (model.obs_code != AVAIL::gaussian && y.min() < 0.0)
        throw std::invalid_argument("vrox_infer: 'y' must hold non-negative counts.");
}

// A size setting as the engines read it (a count; absent: the fallback).
double size_setting(const Rcpp::List &s, const char *key, double fallback) {
    if (!settings::has(s, key)) return fallback;
    const double x = Rcpp::as<double>(s[key]);
    return std::isfinite(x) && x >= 0.0 ? std::floor(x) : fallback;
}

// Before an engine is built: the least memory it must hold for a series of n
// values, from the size keys of its settings (the fallbacks are those of the
// engines' constructors). Particle engines keep an nP x N x n cube of
// particles, return a copy of it and an n x N psi store; the samplers keep
// n x nsample stores of states and return copies; the hybrid engine runs a
// particle filter that keeps its particles. Each engine checks its exact
// needs again when it knows them; this guard only makes sure that an absurd
// size never reaches an engine's constructor.
void check_engine_memory(AVAIL::Algo code, const Rcpp::List &s, const Model &model, arma::uword n) {
    const double dn = static_cast<double>(n), dP = static_cast<double>(model.nP);
    double need = 0.0, size = 0.0;
    const char *key = "num_particle";
    switch (code) {
    case AVAIL::tfs:
    case AVAIL::ffbs:
    case AVAIL::mcs:
    case AVAIL::pl:
        size = size_setting(s, "num_particle", 1000.0);
        need = size * dn * (2.0 * dP + 2.0);
        break;
    case AVAIL::mcmc:
        key = "nsample";
        size = size_setting(s, "nsample", 100.0);
        need = size * dn * 3.0;
        break;
    case AVAIL::hva:
        key = "nsample";
        size = size_setting(s, "nsample", 1000.0);
        need = size * dn * 3.0 + size_setting(s, "num_particle", 500.0) * dn * (dP + 1.0) +
               size_setting(s, "num_particle_sample", 50.0) * dn * (dP + 1.0);
        break;
    default:
        return;
    }
    char what[160];
    std::snprintf(what, sizeof(what), "%s = %.0f, %.0f time points, state dimension %.0f", key, size, dn, dP);
    memory::require(need, "vrox_infer", what);
}

// Stored state draws of a particle engine: psi of every particle or path in
// every slice (one row per slice) and the whole cube. An engine that wrote
// the cube into an R array of its own (`store`) hands that array over as it
// is; any other cube is copied.
void add_stored_draws(Rcpp::List &fit, const arma::cube &C, const Rcpp::NumericVector &store) {
    Rcpp::NumericMatrix psi(Rcpp::no_init(static_cast<int>(C.n_slices), static_cast<int>(C.n_cols)));
    const arma::uword r = C.n_rows;
    for (arma::uword t = 0; t < C.n_slices; t++) {
        const double *s = C.slice_memptr(t);
        for (arma::uword j = 0; j < C.n_cols; j++) psi(t, j) = s[j * r];
    }
    fit["psi_stored"] = psi;
    const bool shared = C.n_elem > 0 && static_cast<arma::uword>(store.size()) == C.n_elem &&
                        C.memptr() == REAL(store);
    if (shared)
        fit["Theta_stored"] = store;
    else
        fit["Theta_stored"] = C;
}

} // namespace

namespace driver {

Rcpp::List default_algo_settings(const std::string &method) {
    const std::string m = tolower_str(method);
    switch (find_method(m)) {
    case AVAIL::lba:
        return LBA::LinearBayes::default_settings();
    case AVAIL::smc:
        throw std::invalid_argument("vrox_default_algo_settings: no default settings for method " + m);
    case AVAIL::tfs: {
        Rcpp::List d = SMC::SequentialMonteCarlo::default_settings();
        d["resample_all"] = false;
        return d;
    }
    case AVAIL::ffbs:
        return SMC::SequentialMonteCarlo::default_settings();
    case AVAIL::pl:
        return SMC::PL::default_settings();
    case AVAIL::mcs: {
        Rcpp::List d = SMC::SequentialMonteCarlo::default_settings();
        d["num_backward"] = 10;
        return d;
    }
    case AVAIL::mcmc:
        return MCMC::Disturbance::default_settings();
    case AVAIL::hva:
        return VB::Hybrid::default_settings();
    default:
        throw std::invalid_argument("vrox_default_algo_settings: method " + m + " is not available yet.");
    }
}

Rcpp::List infer(const Rcpp::List &model_settings, const arma::vec &y_in, const std::string &method,
                 const Rcpp::List &algo_settings, Rcpp::Nullable<Rcpp::NumericMatrix> X, bool prepend_zero) {
    Model model(model_settings);
    const std::string m = tolower_str(method);
    const AVAIL::Algo code = find_method(m);
    if (model.dlag.adj.fixed_weights()) {
        // Weights given directly have no lag parameters behind them to learn.
        for (const char *key : {"par1", "par2"}) {
            if (!settings::has(algo_settings, key)) continue;
            SEXP entry = algo_settings[key];
            if (TYPEOF(entry) != VECSXP) continue;
            const Rcpp::List pr(entry);
            if (settings::has(pr, "infer") && Rcpp::as<bool>(pr["infer"]))
                throw std::invalid_argument(std::string("Model: \"lag_weights\" fixes the lag weights, so the lag "
                                                        "parameter \"") + key + "\" cannot be inferred.");
        }
    }
    const bool verbose = settings::has(algo_settings, "verbose") ? Rcpp::as<bool>(algo_settings["verbose"]) : false;

    arma::vec y;
    if (prepend_zero) {
        y.zeros(y_in.n_elem + 1);
        y.tail(y_in.n_elem) = y_in;
    } else {
        y = y_in;
    }
    check_series(y, model);
    const unsigned int nT = y.n_elem - 1;

    if (model.season.period != 0) model.season.X = build_season_X(model.season.period, nT, model.season.P);

    if (X.isNotNull()) {
        model.zero.X = Rcpp::as<arma::mat>(X.get());
        model.zero.inflated = true;
        if (model.zero.beta.n_elem == 0) {
            model.zero.beta = 10.0 * arma::randn<arma::vec>(model.zero.X.n_rows);
        } else if (model.zero.beta.n_elem != model.zero.X.n_rows) {
            throw std::invalid_argument("Zero: dimension of beta != number of covariates in X.");
        }
    }

    check_engine_memory(code, algo_settings, model, y.n_elem);

    Rcpp::List fit;
    switch (code) {
    case AVAIL::lba: {
        const arma::vec yc = LBA::LinearBayes::prepare_series(y, model.nP);
        LBA::LinearBayes lba(false, 0.95);
        lba.init(algo_settings);
        lba.filter(model, yc, 1.0);
        // "do_smoothing" = FALSE (not among the defaults) skips the smoother:
        // a caller that only needs the evidence, which the filter alone
        // gives, saves half the work.
        if (!settings::has(algo_settings, "do_smoothing") || Rcpp::as<bool>(algo_settings["do_smoothing"]))
            lba.smoother(model, yc);
        fit = lba.get_output(model);
        break;
    }
    case AVAIL::tfs: {
        SMC::TFS engine(model, algo_settings);
        engine.infer(model, y, verbose);
        fit = engine.get_output();
        if (engine.store_full) add_stored_draws(fit, engine.do_smoothing ? engine.Theta_smooth : engine.Theta, engine.store);
        break;
    }
    case AVAIL::ffbs: {
        SMC::FFBS engine(model, algo_settings);
        engine.infer(model, y, verbose);
        fit = engine.get_output();
        if (engine.store_full) add_stored_draws(fit, engine.do_smoothing ? engine.Theta_smooth : engine.Theta, engine.store);
        if (engine.z_particles.n_elem > 0) fit["z_stored"] = engine.z_particles;
        break;
    }
    case AVAIL::hva: {
        VB::Hybrid engine(model, algo_settings);
        engine.infer(model, y, verbose);
        fit = engine.get_output();
        break;
    }
    case AVAIL::pl: {
        // The constructor turns discounting off when W is learned.
        SMC::PL engine(model, algo_settings);
        engine.forward_filter(model, y, verbose);
        if (engine.do_smoothing) {
            engine.backward_filter(model, y, verbose);
            engine.two_filter_smoother(model, y, verbose);
        }
        fit = engine.get_output();
        const arma::cube &C = engine.do_smoothing ? engine.Theta_smooth : engine.Theta;
        arma::mat psi(C.n_slices, C.n_cols);
        for (arma::uword t = 0; t < C.n_slices; t++)
            for (arma::uword j = 0; j < C.n_cols; j++) psi(t, j) = C(0, j, t);
        fit["psi_stored"] = psi;
        break;
    }
    case AVAIL::mcs: {
        // Its stored draws are the lag-smoothed particles whatever
        // "do_smoothing" says (the engine has no other smoothed cube).
        SMC::MCS engine(model, algo_settings);
        engine.infer(model, y, verbose);
        fit = engine.get_output();
        if (engine.store_full) add_stored_draws(fit, engine.Theta, engine.store);
        break;
    }
    case AVAIL::mcmc: {
        MCMC::Disturbance engine(model, algo_settings);
        engine.infer(model, y, verbose);
        fit = engine.get_output();
        break;
    }
    case AVAIL::smc:
        throw std::invalid_argument("vrox_infer: method " + m + " has no inference engine.");
    default:
        throw std::invalid_argument("vrox_infer: method " + m + " is not available yet.");
    }
    return Rcpp::List::create(Rcpp::Named("fit") = fit);
}

} // namespace driver
