#ifndef VROX_COMMON_H
#define VROX_COMMON_H

// Shared constants and small helpers used by every component of the library.

#include <RcppArmadillo.h>
#include <cctype>
#include <cfloat>
#include <string>

#include "interrupts.h"

// Floor used throughout the model code: means are clamped below at EPS before
// count densities are evaluated, and EPS is added before square roots and logs.
// It is the literal decimal below, not the full double-precision epsilon.
static const double EPS = 2.220446e-16;

// Smallest and largest number of lags a truncated lag distribution may get.
static const unsigned int MIN_LAG = 2;
static const unsigned int MAX_LAG = 50;

// log(DBL_MAX): above it exp() overflows to +Inf.
static const double LOG_DBL_MAX = 709.782712893384;

// Natural log of 2*pi in the two precisions the densities use.
static const double LOG2PI_SHORT = 1.837877;
static const double LOG2PI = 1.8378770664093453;

// Overflow-guarded exponential of the vector forms: the largest double
// instead of +Inf once the argument reaches log(DBL_MAX).
inline double trunc_exp(double x) { return (x >= LOG_DBL_MAX) ? DBL_MAX : std::exp(x); }

// Overflow-guarded exponential of the scalar forms.
inline double exp_capped(double x) { return std::exp(std::min(x, 700.0)); }

// Byte-wise lower-casing in the default locale (only ASCII A-Z change).
inline std::string tolower_str(const std::string &s) {
    std::string out(s);
    for (char &c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Raise an R warning from C++ without risking a longjmp through C++ frames:
// the call to R's warning() is evaluated under unwind protection, so even with
// options(warn = 2), which turns it into an error, destructors still run.
inline void r_warning(const std::string &msg) {
    Rcpp::Function warn("warning", R_BaseNamespace);
    warn(msg, Rcpp::Named("call.") = false);
}

// Stride of the interrupt polls of a loop whose steps cost about `work`
// floating-point operations each: a poll (interrupts::poll, which
// also enforces R's time limits) every 1e5 operations or so, at least every
// 4096 steps and at most once per step. A poll costs about a microsecond.
inline unsigned int poll_stride(double work) {
    const double s = 1e5 / std::max(work, 1.0);
    return s <= 1.0 ? 1u : (s >= 4096.0 ? 4096u : static_cast<unsigned int>(s));
}

namespace settings {

// Presence test by exact, case-sensitive name; a NULL value counts as present.
inline bool has(const Rcpp::List &lst, const char *key) {
    if (Rf_isNull(lst.names())) return false;
    return lst.containsElementNamed(key);
}

// A count: one finite, non-negative number below 2^32, truncated toward zero
// (2.9 becomes 2). A negative or NA value would otherwise wrap around in an
// unsigned conversion and ask for absurd allocations. `what` names the
// argument in the caller's terms (for example "MCMC::Disturbance: \"nsample\"").
inline unsigned int to_count(double x, const std::string &what) {
    if (!std::isfinite(x) || x < 0.0 || x >= 4294967296.0)
        throw std::invalid_argument(what + " must be a finite, non-negative whole number.");
    return static_cast<unsigned int>(x);
}

// Largest value a count setting may take: 2^31 - 1, the largest R integer.
// Sizes, window lengths and iteration counts are held in 32-bit unsigned
// words, and an engine adds one to some of them (a window of B lags has
// B + 1 slots) or multiplies them together: below 2^31 none of that wraps.
// No setting has a meaningful value near the limit.
static const unsigned int MAX_COUNT_SETTING = 2147483647u;

// The count setting `key` of a settings list (the fallback when absent);
// `who` is the component that reads it. Every engine reads its count
// settings here, so the bound holds for all of them.
inline unsigned int count(const Rcpp::List &lst, const char *key, unsigned int fallback, const char *who) {
    if (!has(lst, key)) return fallback;
    const std::string what = std::string(who) + ": \"" + key + "\"";
    const double x = Rcpp::as<double>(lst[key]);
    const unsigned int v = to_count(x, what);
    if (v > MAX_COUNT_SETTING)
        throw std::invalid_argument(what + " is " + std::to_string(v) + ", more than the largest count a setting "
                                    "can take (" + std::to_string(MAX_COUNT_SETTING) + ").");
    return v;
}

// Element i of a numeric settings vector. A vector too short for i raises the
// R warning a reader of a short vector gets and yields the caller's fallback,
// so the value used afterwards is always a defined one.
inline double at_or(const Rcpp::NumericVector &v, R_xlen_t i, double fallback) {
    if (i < v.size()) return v[i];
    r_warning("subscript out of bounds (index " + std::to_string(i) +
              " >= vector size " + std::to_string(v.size()) + ")");
    return fallback;
}

} // namespace settings

#endif
