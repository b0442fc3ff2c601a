#include "engines.h"

#include "lba/grid.h"
#include "lba/linear_bayes.h"
#include "lba/paths.h"
#include "mcmc/disturbance.h"
#include "smc/ffbs.h"
#include "smc/mcs.h"
#include "smc/pl.h"
#include "smc/tfs.h"
#include "vb/hybrid.h"

#include <algorithm>
#include <cstdio>

namespace engines {

namespace {

// ---------------------------------------------------------------------------
// Stored draws of the particle engines

// psi of every particle or path in every slice of C (one row per slice).
Rcpp::NumericMatrix psi_rows(const arma::cube &C) {
    Rcpp::NumericMatrix psi(Rcpp::no_init(static_cast<int>(C.n_slices), static_cast<int>(C.n_cols)));
    const arma::uword r = C.n_rows;
    for (arma::uword t = 0; t < C.n_slices; t++) {
        const double *s = C.slice_memptr(t);
        for (arma::uword j = 0; j < C.n_cols; j++) psi(t, j) = s[j * r];
    }
    return psi;
}

// "psi_stored" and "Theta_stored" (the whole cube). An engine that wrote the
// cube into an R array of its own (`store`) hands that array over as it is;
// any other cube is copied.
void add_stored_draws(Rcpp::List &fit, const arma::cube &C, const Rcpp::NumericVector &store) {
    fit["psi_stored"] = psi_rows(C);
    const bool shared = C.n_elem > 0 && static_cast<arma::uword>(store.size()) == C.n_elem &&
                        C.memptr() == REAL(store);
    if (shared)
        fit["Theta_stored"] = store;
    else
        fit["Theta_stored"] = C;
}

// ---------------------------------------------------------------------------
// Adapters: build, run, collect

Run run_lba(Model &model, const arma::vec &y, const Rcpp::List &s, bool) {
    const arma::vec yc = LBA::LinearBayes::prepare_series(y, model.nP);
    LBA::LinearBayes lba(false, 0.95);
    lba.init(s);
    lba.structured = true;
    const unsigned int S = settings::count(s, "num_paths", 0, "vrox_infer");
    const bool rt = LBA::read_store_rt(s, model, S);
    bool grid_given = false;
    const arma::mat grid = LBA::read_scale_grid(s, grid_given);
    lba.filter(model, yc, 1.0);
    if (!settings::has(s, "do_smoothing") || Rcpp::as<bool>(s["do_smoothing"])) lba.smoother(model, yc);
    Rcpp::List out = lba.get_output(model);
    // Joint paths of psi by backward sampling, only when asked for: the
    // moments alone cannot give the band of anything that combines days.
    if (S > 0) {
        const int n = static_cast<int>(yc.n_elem);
        Rcpp::NumericMatrix P(Rcpp::no_init(n, static_cast<int>(S)));
        LBA::sample_paths(lba, model, yc, S, REAL(P));
        out["psi_stored"] = P;
        if (rt) {
            // Rt of the paths from the infectors of the series as given.
            Rcpp::NumericMatrix Rt(Rcpp::no_init(n, static_cast<int>(S)));
            LBA::path_rt(REAL(P), yc.n_elem, S, model, y, REAL(Rt));
            out["Rt_stored"] = Rt;
        }
    }
    if (grid_given) {
        arma::vec ev;
        arma::mat lp;
        LBA::grid_evidence(lba, model, yc, grid, ev, lp);
        out["grid_log_evidence"] = Rcpp::NumericVector(ev.begin(), ev.end());
        out["grid_log_predictive"] = lp;
    }
    return {out, "psi", Rcpp::List()};
}

// The cube a particle engine's stored draws come from: the smoothed cube
// when it smoothed, the filtered one otherwise. "mcs" has no separate
// smoothed cube: its particle cube after the last step is the lag-smoothed
// one, whatever "do_smoothing" says.
template <class E> const arma::cube &stored_cube(const E &e) { return e.do_smoothing ? e.Theta_smooth : e.Theta; }
const arma::cube &stored_cube(const SMC::MCS &e) { return e.Theta; }

// The band of psi each engine writes: the smoothed band ("psi") where it
// smoothed, the filtered one otherwise.
template <class E> const char *band_key(const E &e) { return e.do_smoothing ? "psi" : "psi_filter"; }
const char *band_key(const SMC::TFS &) { return "psi"; }
const char *band_key(const SMC::MCS &) { return "psi"; }

// Entries an engine returns beyond the common ones.
void add_engine_draws(Rcpp::List &, const SMC::SequentialMonteCarlo &) {}
void add_engine_draws(Rcpp::List &fit, const SMC::FFBS &e) {
    if (e.z_particles.n_elem > 0) fit["z_stored"] = e.z_particles;
}

// Entries added after the routines' own: the failures the forward loop
// counted (forward.h), and for "mcs" the effective sample sizes of its steps
// (which the smoothing engines have always returned).
Rcpp::List particle_extras(const SMC::SequentialMonteCarlo &e) {
    Rcpp::List x;
    x["flat_lookahead_steps"] = static_cast<double>(e.counts.flat_lookahead);
    x["failed_steps"] = static_cast<double>(e.counts.failed_steps);
    return x;
}
Rcpp::List particle_extras(const SMC::MCS &e) {
    Rcpp::List x = particle_extras(static_cast<const SMC::SequentialMonteCarlo &>(e));
    x["eff_forward"] = arma::mat(e.eff.t());
    return x;
}

template <class E>
Run run_particle(Model &model, const arma::vec &y, const Rcpp::List &s, bool verbose) {
    E engine(model, s);
    engine.infer(model, y, verbose);
    Rcpp::List fit = engine.get_output();
    // With store = "minimal" or "rt" the engine returns its own psi draws
    // (and R_t draws) and last joint state, and the whole cube stays behind.
    if (engine.store_full) add_stored_draws(fit, stored_cube(engine), engine.store);
    add_engine_draws(fit, engine);
    return {fit, band_key(engine), particle_extras(engine)};
}

// Particle learning runs as three passes; it returns psi of its stored
// particles but not the whole cube (each particle also carries parameters,
// returned on their own).
Run run_pl(Model &model, const arma::vec &y, const Rcpp::List &s, bool verbose) {
    SMC::PL engine(model, s);
    engine.forward_filter(model, y, verbose);
    if (engine.do_smoothing) {
        engine.backward_filter(model, y, verbose);
        engine.two_filter_smoother(model, y, verbose);
    }
    Rcpp::List fit = engine.get_output();
    fit["psi_stored"] = psi_rows(engine.do_smoothing ? engine.Theta_smooth : engine.Theta);
    return {fit, band_key(engine), particle_extras(engine)};
}

template <class E>
Run run_sampler(Model &model, const arma::vec &y, const Rcpp::List &s, bool verbose) {
    E engine(model, s);
    engine.infer(model, y, verbose);
    return {engine.get_output(), "psi", Rcpp::List()};
}

// ---------------------------------------------------------------------------
// Defaults

Rcpp::List smc_defaults() { return SMC::SequentialMonteCarlo::default_settings(); }

Rcpp::List tfs_defaults() {
    Rcpp::List d = SMC::SequentialMonteCarlo::default_settings();
    d["resample_all"] = false;
    return d;
}

Rcpp::List mcs_defaults() {
    Rcpp::List d = SMC::SequentialMonteCarlo::default_settings();
    d["num_backward"] = 10;
    return d;
}

// ---------------------------------------------------------------------------
// Memory ahead of construction

// A size as the memory guard reads it: the count, or the fallback when absent
// or not a count (the engine's own reader then refuses it with its message).
double size_of(const Rcpp::List &s, const char *key, unsigned int fallback) {
    try {
        return settings::count(s, key, fallback, "vrox_infer");
    } catch (const std::invalid_argument &) {
        return fallback;
    }
}

std::string sizes(const char *key, double size, double n, double nP) {
    char what[160];
    std::snprintf(what, sizeof(what), "%s = %.0f, %.0f time points, state dimension %.0f", key, size, n, nP);
    return what;
}

// An nP x N x n cube of particles, a copy of it returned, and n x N psi.
double particle_memory(const Rcpp::List &s, const Model &model, double n, std::string &what) {
    const double N = size_of(s, "num_particle", SMC::DEFAULT_PARTICLES), nP = model.nP;
    what = sizes("num_particle", N, n, nP);
    return N * n * (2.0 * nP + 2.0);
}

// The "store" setting as the memory guard reads it: "full" when absent or
// not one of the names (the engine's own reader then refuses it).
std::string store_of(const Rcpp::List &s) {
    if (!settings::has(s, "store")) return "full";
    SEXP v = s["store"];
    if (TYPEOF(v) != STRSXP || Rf_length(v) != 1 || STRING_ELT(v, 0) == NA_STRING) return "full";
    const std::string st = CHAR(STRING_ELT(v, 0));
    return (st == "minimal" || st == "rt") ? st : "full";
}

// What a minimal store keeps of N particles over n time points: `slices`
// slices of the particle cube (those the engine's own passes read), and psi
// (with "rt" also R_t) of every particle at every time, recorded and
// returned.
double minimal_memory(const std::string &store, double N, double n, double nP, double slices) {
    const double per_time = store == "rt" ? 4.0 : 2.0;
    return N * (nP * slices + per_time * n);
}

// ffbs and tfs: the full store, or a minimal one, which keeps two slices of
// the filter's cube without smoothing and the whole forward cube (read by
// the backward pass) with smoothing.
double filter_memory(const Rcpp::List &s, const Model &model, double n, std::string &what) {
    const std::string store = store_of(s);
    if (store == "full") return particle_memory(s, model, n, what);
    const double N = size_of(s, "num_particle", SMC::DEFAULT_PARTICLES), nP = model.nP;
    what = sizes("num_particle", N, n, nP);
    bool smooth = false;
    if (settings::has(s, "do_smoothing")) {
        try {
            smooth = Rcpp::as<bool>(s["do_smoothing"]);
        } catch (const std::exception &) {
            smooth = false; // refused by the engine's own reader
        }
    }
    return minimal_memory(store, N, n, nP, smooth ? n : std::min(n, 2.0));
}

// mcs: the full store, or a minimal one, which keeps the window of B + 1
// slices of its lag smoothing.
double mcs_memory(const Rcpp::List &s, const Model &model, double n, std::string &what) {
    const std::string store = store_of(s);
    if (store == "full") return particle_memory(s, model, n, what);
    const double N = size_of(s, "num_particle", SMC::DEFAULT_PARTICLES), nP = model.nP;
    what = sizes("num_particle", N, n, nP);
    return minimal_memory(store, N, n, nP, std::min(n, size_of(s, "num_backward", 1) + 1.0));
}

// The n x num_paths paths when asked for, and their copy for R (the moments
// are counted by the filter's own guard).
double lba_memory(const Rcpp::List &s, const Model &model, double n, std::string &what) {
    const double S = size_of(s, "num_paths", 0);
    what = sizes("num_paths", S, n, model.nP);
    // with store = "rt" also their Rt and its copy
    return S * n * (store_of(s) == "rt" ? 4.0 : 2.0);
}

// n x nsample stores of states, returned as copies.
double mcmc_memory(const Rcpp::List &s, const Model &model, double n, std::string &what) {
    const double S = size_of(s, "nsample", 100);
    what = sizes("nsample", S, n, model.nP);
    return S * n * 3.0;
}

// The sampler's stores plus the particles of its filters.
double hva_memory(const Rcpp::List &s, const Model &model, double n, std::string &what) {
    const double S = size_of(s, "nsample", 1000), nP = model.nP;
    what = sizes("nsample", S, n, nP);
    return S * n * 3.0 + size_of(s, "num_particle", 500) * n * (nP + 1.0) +
           size_of(s, "num_particle_sample", 50) * n * (nP + 1.0);
}

// ---------------------------------------------------------------------------
// The table

const char *const M_FOLLOWS_N =
    "the number of smoothed paths follows the number of particles: a caller who lowers num_particle "
    "alone gets as many paths as particles, not more paths than the filter holds";

// Capabilities (engines.h) of the kinds of engine.
const Capabilities LBA_CAPS = {"none", true, "moments", false, true, "num_paths", "num_paths", "none"};
const Capabilities SMOOTHER_CAPS = {"states", true, "quantiles", false, false, "", "num_particle", "passes"};
const Capabilities MCS_CAPS = {"states", true, "quantiles", false, false, "", "num_particle", "window"};
const Capabilities PL_CAPS = {"marginals", false, "quantiles", false, false, "", "num_particle", "passes"};
const Capabilities MCMC_CAPS = {"paths", false, "quantiles", true, false, "", "nburnin, nsample", "none"};
const Capabilities HVA_CAPS = {"paths", false, "quantiles", true, false, "", "niter, nsample", "none"};

std::vector<Engine> build_table() {
    std::vector<Engine> t;
    t.push_back({AVAIL::lba, "lba", {"lbe", "linearbayes", "linear_bayes"}, &LBA::LinearBayes::default_settings,
                 &run_lba, &lba_memory, {},
                 {{"do_smoothing", "TRUE",
                   "not among the defaults: the smoother is the usual job; FALSE lets a caller that needs "
                   "only the evidence, which the filter alone gives, skip half the work"},
                  {"num_paths", "0",
                   "not among the defaults: jointly sampled paths of psi (\"psi_stored\") are drawn only when "
                   "asked for, so a plain call returns the moments alone and uses no random numbers"},
                  {"filter_days", "none",
                   "not among the defaults: the filtered state moments of the times asked for "
                   "(\"filter_mean\", \"filter_cov\"), for forecasts scored at past origins"},
                  {"store", "full",
                   "not among the defaults: \"rt\" adds the instantaneous Rt of every sampled path "
                   "(\"Rt_stored\"), which only the shift system defines"},
                  {"scale_grid", "none",
                   "not among the defaults: a matrix of (W, rho) pairs whose evidence the filter also "
                   "computes (\"grid_log_evidence\", \"grid_log_predictive\"), for a caller that weighs scales"}},
                 LBA_CAPS});
    t.push_back({AVAIL::smc, "smc", {}, nullptr, nullptr, nullptr, {}, {}, LBA_CAPS});
    t.push_back({AVAIL::tfs, "tfs", {"two_filter", "twofilter"}, &tfs_defaults, &run_particle<SMC::TFS>,
                 &filter_memory, {}, {{"num_smooth", "num_particle", M_FOLLOWS_N}}, SMOOTHER_CAPS});
    t.push_back({AVAIL::ffbs, "ffbs", {}, &smc_defaults, &run_particle<SMC::FFBS>, &filter_memory, {},
                 {{"num_smooth", "num_particle", M_FOLLOWS_N}}, SMOOTHER_CAPS});
    t.push_back({AVAIL::mcs, "mcs", {}, &mcs_defaults, &run_particle<SMC::MCS>, &mcs_memory,
                 // The constructor's own fallback is B = 1, the plain bootstrap
                 // filter with no smoothing at all; the engine exists to smooth.
                 {{"num_backward", {}}},
                 {{"num_smooth", "num_particle",
                   "the engine smooths every particle's path: it has exactly as many paths as particles "
                   "and ignores num_smooth"}},
                 MCS_CAPS});
    t.push_back({AVAIL::pl, "pl", {"particlelearning", "particle_learning"}, &SMC::PL::default_settings, &run_pl,
                 &particle_memory, {},
                 {{"num_smooth", "num_particle", M_FOLLOWS_N},
                  {"W_init", "gamma(1, 1)",
                   "not among the defaults: the initial cloud of W matters only when W is learned"}},
                 PL_CAPS});
    t.push_back({AVAIL::mcmc, "mcmc", {}, &MCMC::Disturbance::default_settings, &run_sampler<MCMC::Disturbance>,
                 &mcmc_memory,
                 // The constructor's own fallback was 50 leapfrog steps against
                 // the default 10 (the number matters only without dual
                 // averaging, which sets it from hmc_T_target / step size).
                 {{"leap", {"Leap", "L"}}},
                 {{"hmc_step_size_init", "0.01",
                   "\"epsilon\", which the defaults carry, overrides it when both are given; it is the older "
                   "name of the same setting"}},
                 MCMC_CAPS});
    t.push_back({AVAIL::hva, "hva",
                 {"hybridvariation", "hybrid_variation", "hybrid-variation", "hybridvb", "hvb", "vb"},
                 &VB::Hybrid::default_settings, &run_sampler<VB::Hybrid>, &hva_memory, {},
                 {{"num_particle_sample", "50",
                   "not among the defaults: the particle count of the filter that draws the stored paths is an "
                   "expert setting"}},
                 HVA_CAPS});
    return t;
}

} // namespace

const std::vector<Engine> &table() {
    static const std::vector<Engine> t = build_table();
    return t;
}

const Engine *find(const std::string &keyword) {
    for (const Engine &e : table()) {
        if (keyword == e.name) return &e;
        for (const char *a : e.aliases)
            if (keyword == a) return &e;
    }
    return nullptr;
}

Rcpp::List capabilities(const Engine &e) {
    const Capabilities &c = e.caps;
    return Rcpp::List::create(Rcpp::Named("draws") = c.draws, Rcpp::Named("rt_store") = c.rt_store,
                              Rcpp::Named("band") = c.band, Rcpp::Named("chains") = c.chains,
                              Rcpp::Named("fast") = c.fast, Rcpp::Named("paths_setting") = c.paths_setting,
                              Rcpp::Named("more_draws") = c.more_draws, Rcpp::Named("smoothing") = c.smoothing);
}

Rcpp::List complete(const Engine &e, const Rcpp::List &s) {
    std::vector<const char *> missing;
    for (const Settled &k : e.settled) {
        bool given = settings::has(s, k.key);
        for (const char *syn : k.synonyms) given = given || settings::has(s, syn);
        if (!given) missing.push_back(k.key);
    }
    if (missing.empty()) return s;
    const Rcpp::List d = e.defaults();
    const R_xlen_t n0 = s.size();
    Rcpp::List out(n0 + static_cast<R_xlen_t>(missing.size()));
    Rcpp::CharacterVector nm(out.size());
    const Rcpp::CharacterVector old = Rf_isNull(s.names()) ? Rcpp::CharacterVector(n0, "") : s.names();
    for (R_xlen_t i = 0; i < n0; i++) {
        out[i] = s[i];
        nm[i] = old[i];
    }
    for (std::size_t j = 0; j < missing.size(); j++) {
        out[n0 + static_cast<R_xlen_t>(j)] = d[missing[j]];
        nm[n0 + static_cast<R_xlen_t>(j)] = missing[j];
    }
    out.names() = nm;
    return out;
}

} // namespace engines
