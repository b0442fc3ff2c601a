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
//                  its reason.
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

typedef Rcpp::List (*DefaultsFn)();
typedef Rcpp::List (*RunFn)(Model &model, const arma::vec &y, const Rcpp::List &settings, bool verbose);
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
};

const std::vector<Engine> &table();

// The row of a method keyword (exact, already lower-cased); null if none.
const Engine *find(const std::string &keyword);

// The settings as the engine of `e` reads them: the caller's list with the
// settled keys it leaves out filled from the defaults. The caller's list is
// not modified.
Rcpp::List complete(const Engine &e, const Rcpp::List &settings);

} // namespace engines

#endif
