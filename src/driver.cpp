#include "driver.h"
#include "engines.h"
#include "fit_format.h"
#include "memory.h"
#include "model/model.h"

namespace {

// The row of a method keyword (case-insensitive).
const engines::Engine &find_method(const std::string &m) {
    const engines::Engine *e = engines::find(m);
    if (e == nullptr) throw std::invalid_argument("Unknown inference method: " + m);
    return *e;
}

// The empty test comes first because min() has no value to return on an empty vector. Gaussian
// observations are exempt from the sign test.
void check_series(const arma::vec &y, const Model &model) {
    if (y.n_elem == 0) throw std::invalid_argument("vrox_infer: 'y' is empty.");
    if (!y.is_finite()) throw std::invalid_argument("vrox_infer: 'y' must not contain NA, NaN or infinite values.");
    if (model.obs_code != AVAIL::gaussian && y.min() < 0.0)
        throw std::invalid_argument("vrox_infer: 'y' must hold non-negative counts.");
}

} // namespace

namespace driver {

Rcpp::List default_algo_settings(const std::string &method) {
    const std::string m = tolower_str(method);
    const engines::Engine &e = find_method(m);
    if (e.defaults == nullptr)
        throw std::invalid_argument("vrox_default_algo_settings: no default settings for method " + m);
    // The settings are the list's elements; what a fit of the engine holds
    // travels with them as an attribute.
    Rcpp::List d = e.defaults();
    d.attr("capabilities") = engines::capabilities(e);
    return d;
}

Rcpp::List infer(const Rcpp::List &model_settings, const arma::vec &y_in, const std::string &method,
                 const Rcpp::List &algo_settings, Rcpp::Nullable<Rcpp::NumericMatrix> X, bool prepend_zero) {
    Model model(model_settings);
    const std::string m = tolower_str(method);
    const engines::Engine &engine = find_method(m);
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

    if (engine.run == nullptr) throw std::invalid_argument("vrox_infer: method " + m + " has no inference engine.");
    const Rcpp::List complete_settings = engines::complete(engine, algo_settings);
    // Before the engine is built: an absurd size must not reach its
    // constructor (each engine checks its exact needs again once it knows them).
    if (engine.memory != nullptr) {
        std::string what;
        const double need = engine.memory(complete_settings, model, static_cast<double>(y.n_elem), what);
        memory::require(need, "vrox_infer", what);
    }
    engines::Run run = engine.run(model, y, complete_settings, verbose);
    // The same keys and shapes for every engine (fit_format.h), written from
    // what the engine declares; then the entries added since, after every
    // older one.
    Rcpp::List &fit = run.fit;
    fit["posterior"] = fitformat::build(fit, engine.name, &engine.caps, run.band_key, run.extra);
    const Rcpp::CharacterVector extra_names = run.extra.size() > 0 ? Rcpp::CharacterVector(run.extra.names())
                                                                   : Rcpp::CharacterVector();
    for (R_xlen_t i = 0; i < run.extra.size(); i++)
        fit[Rcpp::as<std::string>(extra_names[i])] = run.extra[i];
    return Rcpp::List::create(Rcpp::Named("fit") = fit);
}

} // namespace driver
