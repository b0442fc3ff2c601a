#include "fit_format.h"

#include "engines.h"
#include "eval/diagnostics.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace fitformat {

namespace {

using settings::has;

// Entries of another type, such as character or list, count as absent, so the callers skip them
// instead of failing in the conversion to a vector or matrix.
bool numeric_entry(const Rcpp::List &raw, const char *key) {
    if (!has(raw, key)) return false;
    const int type = TYPEOF(raw[key]);
    return type == REALSXP || type == INTSXP || type == LGLSXP;
}

bool listed(const Rcpp::List &raw, const char *list_key, const std::string &name) {
    if (!has(raw, list_key) || TYPEOF(raw[list_key]) != STRSXP) return false;
    const Rcpp::CharacterVector v = raw[list_key];
    for (R_xlen_t i = 0; i < v.size(); i++)
        if (Rcpp::as<std::string>(v[i]) == name) return true;
    return false;
}

// Whether the engine inferred `name`: its "inferred" list (hva), else its
// "infer_<name>" flag (mcmc), else (an engine that returns only what it
// learned, such as pl) true.
bool inferred(const Rcpp::List &raw, const std::string &name) {
    // Once "inferred" is present the flags are not consulted: a name it omits is not learned, and
    // if it is not a character vector no name is.
    if (has(raw, "inferred")) return listed(raw, "inferred", name);
    const std::string flag = "infer_" + name;
    if (has(raw, flag.c_str())) return Rcpp::as<bool>(raw[flag]);
    return true;
}

struct Column {
    std::string name;
    arma::vec values;
    bool learned;
};

// The parameter draws of the raw entries, in the fixed column order.
std::vector<Column> param_columns(const Rcpp::List &raw) {
    std::vector<Column> cols;
    for (const char *key : {"W", "rho", "par1", "par2"}) {
        if (!numeric_entry(raw, key)) continue;
        arma::vec v = Rcpp::as<arma::vec>(raw[key]);
        // An engine that moves a positive parameter as its logarithm
        // (particle learning: ln rho, ln par2) names it in "log_scale".
        if (std::string(key) != "W" && listed(raw, "log_scale", key)) v = arma::exp(v);
        cols.push_back({key, v, inferred(raw, key)});
    }
    if (numeric_entry(raw, "seas")) {
        // Rows are seasons and columns are draws, so each row is transposed into one parameter
        // column: a 7 x 1000 matrix gives seas1 to seas7 with 1000 values each. The numbering
        // starts at 1 without gaps, which seas_columns() relies on.
        const arma::mat s = Rcpp::as<arma::mat>(raw["seas"]);
        const bool learned = inferred(raw, "seas");
        for (arma::uword k = 0; k < s.n_rows; k++)
            cols.push_back({"seas" + std::to_string(k + 1), s.row(k).t(), learned});
    }
    for (const char *key : {"zintercept", "zzcoef"})
        if (numeric_entry(raw, key)) cols.push_back({key, Rcpp::as<arma::vec>(raw[key]), inferred(raw, key)});
    return cols;
}

// nP x n x 3 band mean -/+ 2 sd from filtered or smoothed moments.
arma::cube moment_band(const Rcpp::List &raw) {
    const arma::mat mt = Rcpp::as<arma::mat>(raw["mt"]);
    const arma::cube Ct = Rcpp::as<arma::cube>(raw["Ct"]);
    // Checked before the loop, which takes one slice of Ct for each column of mt.
    if (Ct.n_slices < mt.n_cols || Ct.n_rows < mt.n_rows || Ct.n_cols < mt.n_rows)
        throw std::invalid_argument("the fit's \"Ct\" does not match its \"mt\".");
    arma::cube band(mt.n_rows, mt.n_cols, 3, arma::fill::zeros);
    for (arma::uword t = 0; t < mt.n_cols; t++) {
        // Only the marginal variances enter. A mean of 1 with variance 0.25 has sd 0.5 and gives
        // the band 0, 1, 2.
        const arma::vec sd = arma::sqrt(Ct.slice(t).diag());
        band.slice(0).col(t) = mt.col(t) - 2.0 * sd;
        band.slice(1).col(t) = mt.col(t);
        band.slice(2).col(t) = mt.col(t) + 2.0 * sd;
    }
    return band;
}

const char *const DIAGNOSTICS[] = {"eff_forward", "eff_backward", "wt_accept", "hmc", "marglik",
                                   "flat_lookahead_steps", "failed_steps"};

// Effective number of draws of each row of P (one time point per row). For
// the successive iterations of a chain, the autocorrelation estimate of
// diagnostics.h; for a population of draws (particles or paths resampled
// from one), (sum_k c_k)^2 / sum_k c_k^2 with c_k the copies of each
// distinct value: a resampled population holds copies of few ancestors, and
// its draws are worth as many independent ones as this counts. Copies are
// bit for bit equal, so they are counted in an open-addressing table keyed
// by the bits of the value (linear time a row, no sort).
class CopyCounter {
  public:
    explicit CopyCounter(int S) : size(table_size(S)), keys(size), counts(size, 0) {}
    double ess(const double *v, int S, int stride) {
        std::fill(counts.begin(), counts.end(), 0u);
        double sum2 = 0.0;
        for (int j = 0; j < S; j++) {
            std::uint64_t k;
            const double x = v[static_cast<std::size_t>(j) * stride];
            std::memcpy(&k, &x, sizeof k);
            std::size_t h = static_cast<std::size_t>((k ^ (k >> 29)) * 0x9E3779B97F4A7C15ULL) & (size - 1);
            while (counts[h] != 0u && keys[h] != k) h = (h + 1) & (size - 1);
            keys[h] = k;
            // (c + 1)^2 - c^2 = 2c + 1
            sum2 += 2.0 * counts[h] + 1.0;
            counts[h]++;
        }
        return sum2 > 0.0 ? static_cast<double>(S) * static_cast<double>(S) / sum2 : 0.0;
    }

  private:
    static std::size_t table_size(int S) {
        std::size_t n = 16;
        while (n < 2 * static_cast<std::size_t>(S)) n <<= 1;
        return n;
    }
    std::size_t size;
    std::vector<std::uint64_t> keys;
    std::vector<unsigned int> counts;
};

Rcpp::NumericVector draw_ess(const Rcpp::NumericMatrix &P, bool chains) {
    const int n = P.nrow(), S = P.ncol();
    Rcpp::NumericVector out(n);
    CopyCounter copies(S);
    std::vector<double> row(S);
    for (int t = 0; t < n; t++) {
        if (!chains) {
            out[t] = copies.ess(&P(t, 0), S, n);
            continue;
        }
        for (int j = 0; j < S; j++) row[j] = P(t, j);
        out[t] = diagnostics::effective_sample_size(arma::vec(row.data(), S, false, true));
    }
    return out;
}

} // namespace

Rcpp::List build(const Rcpp::List &raw, const std::string &method, const engines::Capabilities *caps,
                 const char *band_key, const Rcpp::List &extra) {
    Rcpp::List post;
    post["method"] = method;

    // Whole state paths, and psi along them; or a band from the moments.
    SEXP state_paths = has(raw, "Theta") ? SEXP(raw["Theta"]) : R_NilValue;
    SEXP state_band = R_NilValue;
    if (has(raw, "mt")) {
        if (!has(raw, "Ct")) throw std::invalid_argument("the fit has filtered means \"mt\" but no covariances \"Ct\".");
        state_band = Rcpp::wrap(moment_band(raw));
    }
    // The band the engine declares; a fit read back without its engine's
    // declaration (an older or edited fit) gives its smoothed band where it
    // has one.
    SEXP band = R_NilValue;
    if (band_key != nullptr)
        band = has(raw, band_key) ? SEXP(raw[band_key]) : R_NilValue;
    else
        band = has(raw, "psi") ? SEXP(raw["psi"]) : has(raw, "psi_filter") ? SEXP(raw["psi_filter"]) : R_NilValue;
    const arma::uword n_band = Rf_isNull(band) ? 0 : static_cast<arma::uword>(Rf_nrows(band));
    // The psi paths are the raw "psi_stored" itself wherever there is one.
    // Whole state vectors ("Theta") are no psi source of their own: a fit
    // that carries both reads psi from "psi_stored", and one that carries
    // only "Theta" has no psi paths (the forecaster then refuses it, as it
    // refuses any fit without psi samples).
    Rcpp::RObject psi;
    if (has(raw, "psi_stored"))
        psi = raw["psi_stored"];
    else
        psi = Rcpp::wrap(arma::mat(n_band, 0));
    post["n_draws"] = Rf_ncols(psi);
    post["psi"] = psi;
    post["psi_band"] = band;
    post["state_paths"] = state_paths;
    post["state_band"] = state_band;

    // Parameter draws as rows.
    const std::vector<Column> cols = param_columns(raw);
    arma::uword rows = 0;
    if (!cols.empty()) {
        rows = cols[0].values.n_elem;
        for (const Column &c : cols) rows = std::min(rows, c.values.n_elem);
    }
    Rcpp::NumericMatrix params(static_cast<int>(rows), static_cast<int>(cols.size()));
    Rcpp::CharacterVector names(cols.size());
    std::vector<std::string> learned;
    for (std::size_t j = 0; j < cols.size(); j++) {
        std::copy(cols[j].values.begin(), cols[j].values.begin() + rows, params.column(static_cast<int>(j)).begin());
        names[j] = cols[j].name;
        if (cols[j].learned) learned.push_back(cols[j].name);
    }
    Rcpp::colnames(params) = names;
    post["params"] = params;
    post["learned"] = Rcpp::wrap(learned);

    post["log_evidence"] =
        has(raw, "log_marginal_likelihood") ? Rcpp::as<double>(raw["log_marginal_likelihood"]) : NA_REAL;
    post["W_forecast"] = has(raw, "W_forecast") ? Rcpp::as<double>(raw["W_forecast"]) : NA_REAL;
    Rcpp::List diag;
    for (const char *key : DIAGNOSTICS) {
        if (has(raw, key))
            diag[key] = raw[key];
        else if (has(extra, key))
            diag[key] = extra[key];
    }
    post["diagnostics"] = diag;
    // Entries added since, after the older ones: what the engine's fits hold,
    // and the effective number of its draws at each time.
    if (caps != nullptr) {
        const engines::Engine *e = engines::find(method);
        post["capabilities"] = e != nullptr ? SEXP(engines::capabilities(*e)) : R_NilValue;
        post["draw_ess"] = Rf_ncols(psi) > 0 ? SEXP(draw_ess(Rcpp::NumericMatrix(SEXP(psi)), caps->chains)) : R_NilValue;
        // The joint particle states (the same R objects as the raw entries):
        // the whole store, the instantaneous Rt of every stored state, and
        // the states of the last time, from which a forecast continues.
        const bool cube = has(raw, "Theta_stored");
        post["particle_states"] = cube ? SEXP(raw["Theta_stored"]) : R_NilValue;
        post["rt_draws"] = has(raw, "Rt_stored") ? SEXP(raw["Rt_stored"]) : R_NilValue;
        SEXP last = R_NilValue;
        if (has(raw, "Theta_last")) {
            last = raw["Theta_last"];
        } else if (cube) {
            const arma::cube C = Rcpp::as<arma::cube>(raw["Theta_stored"]);
            // (a store may hold slices after the last time: time n - 1 is
            // the band's last row)
            const arma::uword n = n_band > 0 ? n_band : static_cast<arma::uword>(Rf_nrows(psi));
            if (n > 0 && C.n_slices >= n) last = Rcpp::wrap(arma::mat(C.slice(n - 1)));
        }
        post["last_state"] = last;
    }
    return post;
}

Rcpp::List view(const Rcpp::List &fit) {
    // The raw entries win: a caller may have edited them (thinned the draws,
    // replaced psi) after the fit, and its "posterior" would then be stale.
    for (const char *key : {"psi_stored", "psi", "psi_filter", "Theta", "mt"})
        if (has(fit, key)) return build(fit, "", nullptr, nullptr, Rcpp::List());
    if (has(fit, "posterior") && TYPEOF(fit["posterior"]) == VECSXP) return Rcpp::as<Rcpp::List>(fit["posterior"]);
    return build(fit, "", nullptr, nullptr, Rcpp::List());
}

namespace {

int column_index(const Rcpp::NumericMatrix &params, const std::string &name) {
    // A matrix without column names, such as one with no parameters, is treated as not having the
    // column.
    if (Rf_isNull(Rcpp::colnames(params))) return -1;
    const Rcpp::CharacterVector nm = Rcpp::colnames(params);
    for (R_xlen_t j = 0; j < nm.size(); j++)
        if (Rcpp::as<std::string>(nm[j]) == name) return static_cast<int>(j);
    return -1;
}

} // namespace

// When the column is absent, values is left untouched, so a caller can keep what it had there.
bool param_column(const Rcpp::List &post, const char *name, arma::uword S, arma::vec &values) {
    const Rcpp::NumericMatrix params = post["params"];
    const int j = column_index(params, name);
    if (j < 0) return false;
    const arma::uword rows = static_cast<arma::uword>(params.nrow());
    // Extra rows are accepted and ignored; too few would make the loop below read past the end of
    // the column.
    if (rows < S)
        throw std::invalid_argument(std::string("the fit's \"") + name + "\" has " + std::to_string(rows) +
                                    " values but there are " + std::to_string(S) + " posterior samples.");
    values.set_size(S);
    for (arma::uword i = 0; i < S; i++) values[i] = params(static_cast<int>(i), j);
    return true;
}

bool seas_columns(const Rcpp::List &post, arma::uword S, arma::mat &seas) {
    const Rcpp::NumericMatrix params = post["params"];
    std::vector<int> idx;
    // The search stops at the first missing number, so seas1, seas2 and seas4 would give p = 2.
    for (int k = 1;; k++) {
        const int j = column_index(params, "seas" + std::to_string(k));
        if (j < 0) break;
        idx.push_back(j);
    }
    if (idx.empty()) return false;
    // Unlike param_column(), too few rows do not throw here: the result is true with an empty
    // matrix, so callers must check the size of seas before indexing it.
    if (static_cast<arma::uword>(params.nrow()) < S) {
        seas.reset();
        return true;
    }
    seas.set_size(idx.size(), S);
    for (std::size_t k = 0; k < idx.size(); k++)
        for (arma::uword i = 0; i < S; i++) seas(k, i) = params(static_cast<int>(i), idx[k]);
    return true;
}

} // namespace fitformat
