/*
 * Reads a two-column matrix of W and rho pairs from the settings and scores a model's evidence at
 * each pair. The reader rejects bad rows up front, so the evaluation loop can write each pair
 * straight into the caller's model. A pair whose evaluation fails scores minus infinity instead of
 * ending the loop, and the model gets its own scales back on exit.
 */
#include "lba/grid.h"
#include "memory.h"

#include <cstdio>
#include <limits>

namespace LBA {

namespace {

const char *const GRID_SHAPE = "vrox_infer: \"scale_grid\" must be a numeric matrix with two columns, W and rho (one "
                               "row per pair of scales).";

// Restores the model's own scales however the grid loop ends.
struct ScalesKept {
    Model &model;
    const double W, rho;
    explicit ScalesKept(Model &m) : model(m), W(m.derr.par1), rho(m.dobs.par2) {}
    ~ScalesKept() {
        model.derr.par1 = W;
        model.dobs.par2 = rho;
    }
};

// A value as R prints it in a message: NA, Inf, -Inf, or %g.
std::string r_number(double x) {
    if (std::isnan(x)) return "NA";
    if (std::isinf(x)) return x > 0 ? "Inf" : "-Inf";
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%g", x);
    return buf;
}

} // namespace

arma::mat read_scale_grid(const Rcpp::List &s, bool &given) {
    given = settings::has(s, "scale_grid");
    // An absent grid and a supplied matrix with no rows both come back as 0 x 2; only the flag
    // tells them apart.
    if (!given) return arma::mat(0, 2);
    SEXP v = s["scale_grid"];
    if ((TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP) || !Rf_isMatrix(v) || Rf_ncols(v) != 2)
        throw std::invalid_argument(GRID_SHAPE);
    const Rcpp::NumericMatrix g(v); // an integer matrix is converted, NA becoming NaN
    arma::mat out(static_cast<arma::uword>(g.nrow()), 2);
    for (int i = 0; i < g.nrow(); i++) {
        const double W = g(i, 0), rho = g(i, 1);
        // Written as a negated conjunction so that NaN, which fails isfinite, is refused along
        // with zero, negatives and infinities.
        if (!(std::isfinite(W) && W > 0.0 && std::isfinite(rho) && rho > 0.0))
            throw std::invalid_argument("vrox_infer: row " + std::to_string(i + 1) + " of \"scale_grid\" holds W = " +
                                        r_number(W) + ", rho = " + r_number(rho) +
                                        "; both scales must be finite and positive.");
        out(static_cast<arma::uword>(i), 0) = W;
        out(static_cast<arma::uword>(i), 1) = rho;
    }
    return out;
}

void grid_evidence(const LinearBayes &fit, Model &model, const arma::vec &y, const arma::mat &grid, arma::vec &ev,
                   arma::mat &lp) {
    const arma::uword K = grid.n_rows, n = y.n_elem;
    const double dK = static_cast<double>(K), dn = static_cast<double>(n);
    // The densities, their copy for R and one row of work.
    memory::require(2.0 * dK * dn + dn + 2.0 * dK, "vrox_infer",
                    "\"scale_grid\" of " + std::to_string(K) + " rows, " + std::to_string(n) + " time points");
    const double ninf = -std::numeric_limits<double>::infinity();
    ev.set_size(K);
    lp.set_size(K, n);
    arma::vec row(n);
    // Must be constructed before the loop first overwrites the scales, since it saves the values
    // it finds.
    ScalesKept kept(model);
    for (arma::uword k = 0; k < K; k++) {
        model.derr.par1 = grid(k, 0);
        model.dobs.par2 = grid(k, 1);
        double e;
        try {
            e = fit.evidence(model, y, row.memptr());
        } catch (const std::logic_error &) {
            // NaN sends a throwing pair down the same branch as a non-finite result. Other
            // exception types, such as std::bad_alloc, still propagate.
            e = NAN;
        } catch (const std::runtime_error &) {
            e = NAN;
        }
        if (std::isfinite(e)) {
            ev[k] = e;
            lp.row(k) = row.t();
        } else {
            ev[k] = ninf;
            // The work row may be partly written or left from the previous pair, so none of it is
            // copied.
            lp.row(k).fill(ninf);
        }
    }
}

} // namespace LBA
