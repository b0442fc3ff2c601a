#ifndef VROX_ENTRY_H
#define VROX_ENTRY_H

// Argument checks shared by the entry points.

#include "common.h"

namespace entry {

// A count argument: one finite, non-negative number, truncated toward zero
// (2.9 becomes 2). Checked here because a negative or NA value would wrap
// around in an unsigned conversion and ask for absurd allocations.
inline unsigned int as_count(double x, const char *name) {
    return settings::to_count(x, std::string("'") + name + "'");
}

// The failure texts of the libraries underneath (the linear-algebra
// library's "name(): ..." messages, Rcpp's conversion and index messages)
// name their internals, not anything a caller gave. A failure with such a
// text is rephrased, in the caller's terms, as what went wrong with the
// input; true when `msg` was such a text (and `plain` now holds the
// rephrasing).
inline bool plain_failure(const std::string &msg, std::string &plain) {
    auto has = [&msg](const char *s) { return msg.find(s) != std::string::npos; };
    const std::string::size_type k = msg.find("Index out of bounds: [index='");
    if (k != std::string::npos) {
        const std::string::size_type a = k + 29, b = msg.find('\'', a);
        plain = "a list it was given has no entry \"" + msg.substr(a, b == std::string::npos ? b : b - a) + "\".";
        return true;
    }
    if (has("Not compatible with requested type") || has("Expecting a single")) {
        plain = "an entry of its arguments has the wrong type or length (a number, a vector or a list was "
                "expected).";
        return true;
    }
    if (!has("(): ") && !has("subscript out of bounds")) return false;
    if (has("decomposition failed") || has("positive definite"))
        plain = "a covariance or precision matrix is not positive definite (check the state error "
                "\"param$err$var\" and the priors' scales).";
    else if (has("distribution parameters"))
        plain = "the range of a uniform draw is empty: its lower bound must lie below its upper bound (check "
                "the seasonal bounds of the model).";
    else if (has("detected NaN"))
        plain = "a value that must be a number is NaN (a draw or a path diverged).";
    else if (has("bounds") || has("incompatible") || has("size") || has("same number of elements") ||
             has("square"))
        plain = "the sizes of its inputs do not fit together (a series, matrix or parameter vector is shorter, "
                "or of another shape, than the model needs).";
    else
        plain = "a matrix computation failed on its inputs.";
    return true;
}

// Runs the body of an entry point. A failure with a library's own text is
// rethrown as std::invalid_argument "<routine>: <plain_failure>"; every
// other failure (the library's own messages, R's interrupts) passes as it is.
// Interrupts reach the body only at its polls (interrupts.h).
template <class F>
auto guarded(const std::string &routine, F &&body) -> decltype(body()) {
    interrupts::Deferred deferred;
    try {
        return body();
    } catch (const std::bad_alloc &) {
        throw std::invalid_argument(routine + ": not enough memory for the request.");
    } catch (const std::exception &e) {
        std::string plain;
        if (plain_failure(e.what(), plain)) throw std::invalid_argument(routine + ": " + plain);
        throw;
    }
}

} // namespace entry

#endif
