#ifndef VROX_ENGINES_H
#define VROX_ENGINES_H

// The inference methods in one table. Each row says, for one method keyword:
//
//   name, aliases  the canonical keyword and every other keyword that selects
//                  it (the method registry AVAIL::algo_list is filled from
//                  these rows, so a keyword cannot exist in one place only);
//   defaults       the settings a caller gets from vrox_default_algo_settings;
//   run            the adapter that builds the engine from the model and the
//                  settings, runs it on the series and returns its result
//                  list, stored draws included; the driver calls every
//                  engine through it and through nothing else;
//   memory         the least memory the engine must hold for a series of n
//                  values, so that an absurd size is refused before any
//                  constructor allocates;
//   settled        keys whose value, when the caller leaves them out, is the
//                  default of this row rather than the engine constructor's
//                  own fallback (the two used to disagree without a reason);
//   kept           keys whose fallback differs from the default, or that
//                  have a fallback but no default, on purpose, each with
//                  its reason;
//   caps           what the engine's fit holds (Capabilities below), for
//                  the readers of fits: the common fit format and, through
//                  the attribute "capabilities" of the default settings and
//                  the entry of the same name in the fit format, the R layer,
//                  which reads them instead of branching on method names.
//
// A method without an engine ("smc", the name of the particle family) has a
// row without defaults or adapter: it is a known keyword that cannot run.

#include "common.h"
#include "model/model.h"
#include "model/registry.h"

#include <string>
#include <vector>

namespace engines {

// A key the adapter fills with the default when the caller leaves it out;
// `synonyms` are other keys the engine accepts for the same setting (any of
// them present counts as given).
struct Settled {
    const char *key;
    std::vector<const char *> synonyms;
};

// A fallback that deliberately differs from the default (or a key with a
// fallback and no default).
struct Kept {
    const char *key;
    const char *fallback;
    const char *reason;
};

// What a fit of the engine holds.
struct Capabilities {
    // The stored draws: "states", each particle's whole state at every time
    // ("Theta_stored", or with store = "minimal"/"rt" the last time's
    // "Theta_last"), so that any function of one time's state (the
    // instantaneous Rt) comes from its joint values; "paths", the columns of
    // "psi_stored" are joint paths over time; "marginals", draws of each
    // time's psi, not joined over time; "none", no draws unless asked for.
    const char *draws;
    // Whether store = "rt" returns "Rt_stored", the instantaneous Rt of every
    // stored state.
    bool rt_store;
    // The band of psi: "quantiles" (the 2.5, 50 and 97.5% points of the
    // draws) or "moments" (mean -/+ 2 sd of a Gaussian posterior).
    const char *band;
    // Whether the draws are successive iterations of one chain (so that
    // their autocorrelation and split R-hat measure mixing), rather than a
    // population of draws whose duplicates measure its degeneracy.
    bool chains;
    // A fit takes milliseconds.
    bool fast;
    // The setting that asks for jointly sampled paths from an engine that
    // draws none by default ("" for none).
    const char *paths_setting;
    // The settings that buy more effective draws, for the advice of a fit
    // whose draws are too few.
    const char *more_draws;
    // What smoothing keeps: "passes" (the forward store, for backward
    // passes), "window" (a window of recent times) or "none".
    const char *smoothing;
};

// What an adapter returns: the fit (the engine's entries and the stored
// draws, in their order), the key of its band of psi, and entries added
// later, which go after every older entry of the fit.
struct Run {
    Rcpp::List fit;
    const char *band_key;
    Rcpp::List extra;
};

typedef Rcpp::List (*DefaultsFn)();
typedef Run (*RunFn)(Model &model, const arma::vec &y, const Rcpp::List &settings, bool verbose);
// Bytes needed for n time points; writes into `what` the setting and sizes
// that determine them (for the message when the need is refused).
typedef double (*MemoryFn)(const Rcpp::List &settings, const Model &model, double n, std::string &what);

struct Engine {
    AVAIL::Algo code;
    const char *name;
    std::vector<const char *> aliases;
    DefaultsFn defaults;  // null: a known keyword without an engine
    RunFn run;
    MemoryFn memory;      // null: nothing to check ahead
    std::vector<Settled> settled;
    std::vector<Kept> kept;
    Capabilities caps;
};

// The capabilities as an R list (names as in Capabilities).
Rcpp::List capabilities(const Engine &e);

const std::vector<Engine> &table();

// The row of a method keyword (exact, already lower-cased); null if none.
const Engine *find(const std::string &keyword);

// The settings as the engine of `e` reads them: the caller's list with the
// settled keys it leaves out filled from the defaults. The caller's list is
// not modified.
Rcpp::List complete(const Engine &e, const Rcpp::List &settings);

} // namespace engines

#endif
