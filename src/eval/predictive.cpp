/*
 * Measures how well a fit reproduces y, and holds the parameter, moment, draw and score helpers
 * that the forecast uses too. The main routine takes whole state vectors when the fit has them and
 * psi paths otherwise, reads the static parameters once, and copies each sample's values into a
 * working model before computing that sample's means. At each time from 1 on, the transfer gives a
 * mean parameter, which yields the predictive moments and the replicate draws; the observed y, not
 * the replicates, serves as the past. The per-sample matrices are then averaged and reduced to
 * quantile bands and scores.
 */
#include "eval/predictive.h"
#include "eval/quantile.h"
#include "fit_format.h"
#include "memory.h"
#include "model/gain.h"
#include "model/obs.h"
#include "model/transfer.h"

#include <progress.hpp>
#include <algorithm>
#include <vector>

namespace predictive {

double calculate_crps(const arma::vec &y, const arma::mat &Y) {
    if (Y.n_rows != y.n_elem) throw std::invalid_argument("Number of rows in Y must match length of y");
    const arma::uword n = y.n_elem, m = Y.n_cols;
    if (n == 0) return 0.0;
    if (m == 0) throw std::invalid_argument("calculate_crps: Y has no draws (columns).");
    std::vector<double> s(m);
    double total = 0.0;
    const double md = static_cast<double>(m);
    for (arma::uword i = 0; i < n; i++) {
        double e1 = 0.0;
        for (arma::uword j = 0; j < m; j++) {
            s[j] = Y(i, j);
            e1 += std::abs(s[j] - y[i]);
        }
        e1 /= md;
        std::sort(s.begin(), s.end());
        double e2 = 0.0;
        // For sorted draws this sum is half the total of |X - X'| over all ordered pairs, found
        // without visiting the pairs. Draws 1, 2, 4 have weights -2, 0, 2, so e2 is 6 / 9 = 0.667;
        // with y = 2, e1 is 1 and the row scores 0.333.
        for (arma::uword k = 0; k < m; k++) e2 += (2.0 * k - (md - 1.0)) * s[k];
        e2 /= md * md;
        // The difference cannot be negative in exact arithmetic; the bound removes rounding error.
        total += std::max(e1 - e2, 0.0);
    }
    return total / static_cast<double>(n);
}

namespace {

// A parameter the fit has no column for becomes a constant vector, so callers can index it by
// sample without asking where it came from.
arma::vec read_param(const Rcpp::List &post, const char *name, double fallback, arma::uword S) {
    arma::vec v;
    if (!fitformat::param_column(post, name, S, v)) v.set_size(S), v.fill(fallback);
    return v;
}

} // namespace

bool read_psi_paths(const Rcpp::List &post, arma::mat &psi) {
    // A psi matrix with zero columns counts as absent, and the band is tried next.
    if (Rf_ncols(post["psi"]) > 0) {
        psi = Rcpp::as<arma::mat>(post["psi"]);
        return true;
    }
    if (Rf_isNull(post["psi_band"])) return false;
    psi = Rcpp::as<arma::mat>(post["psi_band"]);
    return true;
}

void SampleParams::read(const Rcpp::List &post, const Model &model, arma::uword S) {
    W = read_param(post, "W", model.derr.par1, S);
    rho = read_param(post, "rho", model.dobs.par2, S);
    par1 = read_param(post, "par1", model.dlag.par1, S);
    par2 = read_param(post, "par2", model.dlag.par2, S);
    // The model's seasonal values are repeated for each sample first and replaced as a whole if
    // the fit has its own. More columns than S are accepted there.
    seas = arma::repmat(model.season.val, 1, S);
    arma::mat f;
    if (fitformat::seas_columns(post, S, f)) {
        if (f.n_cols < S || f.n_rows != model.season.val.n_elem)
            throw std::invalid_argument("the fit's \"seas\" must have one row per season and one column per posterior sample.");
        seas = f;
    }
}

// Overwrites the same fields for each sample, so one working copy can serve a whole loop with no
// parameter left from the sample before. i must be below the S that read was given.
void SampleParams::apply(Model &m, arma::uword i) const {
    m.dobs.par2 = rho[i];
    m.derr.par1 = W[i];
    m.dlag.par1 = par1[i];
    m.dlag.par2 = par2[i];
    if (seas.n_rows > 0) m.season.val = seas.col(i);
}

void predictive_moments(AVAIL::Dist obs, double lambda, double rho, double &mean, double &var) {
    switch (obs) {
    case AVAIL::nbinomm:
        mean = lambda;
        // With lambda = 10 and rho = 5 the variance is 10 * (1 + 2) = 30; a larger rho brings it
        // closer to the Poisson's.
        var = std::abs(lambda * (1.0 + lambda / rho));
        return;
    case AVAIL::nbinomp:
        mean = rho * lambda / (1.0 - lambda);
        var = rho * lambda / ((1.0 - lambda) * (1.0 - lambda));
        return;
    case AVAIL::poisson:
        mean = lambda;
        var = lambda;
        return;
    default:
        // The callers here compute the moments before drawing, so an unsupported distribution
        // stops at this throw and does not reach the Poisson default of draw_obs.
        throw std::invalid_argument("Unknown observation distribution.");
    }
}

double draw_obs(AVAIL::Dist obs, double lambda, double rho) {
    switch (obs) {
    case AVAIL::nbinomp:
        return R::rnbinom(rho, 1.0 - lambda);
    case AVAIL::nbinomm:
        // R's generator wants the success probability: rho = 5 and lambda = 10 give 1/3, whose
        // mean 5 * (2/3) / (1/3) is lambda again.
        return R::rnbinom(rho, rho / (lambda + rho));
    default:
        return R::rpois(lambda);
    }
}

Rcpp::List posterior_predictive(const Rcpp::List &fit, const Rcpp::List &model_settings, const arma::vec &y,
                                unsigned int nrep, Rcpp::Nullable<Rcpp::NumericVector> Rt_true_in, double level,
                                bool verbose) {
    // Written as a negated condition so that a NaN level is refused as well.
    if (!(level > 0.0 && level < 1.0))
        throw std::invalid_argument("vrox_posterior_predictive: 'level' must lie strictly between 0 and 1.");
    if (y.n_elem == 0) throw std::invalid_argument("vrox_posterior_predictive: 'y' is empty.");
    if (!y.is_finite()) throw std::invalid_argument("vrox_posterior_predictive: 'y' must not contain NA, NaN or infinite values.");

    Model model(model_settings);
    const arma::uword n = y.n_elem, T = n - 1;
    if (model.season.period != 0) model.season.X = build_season_X(model.season.period, T, model.season.P);

    // State source: whole state paths where the fit has them, else psi.
    const Rcpp::List post = fitformat::view(fit);
    bool state_mode = false;
    arma::cube Theta;
    arma::mat psi;
    if (!Rf_isNull(post["state_paths"])) {
        Theta = Rcpp::as<arma::cube>(post["state_paths"]);
        state_mode = true;
    } else if (!Rf_isNull(post["state_band"])) {
        Theta = Rcpp::as<arma::cube>(post["state_band"]);
        state_mode = true;
    } else if (!read_psi_paths(post, psi)) {
        throw std::invalid_argument("No state samples.");
    }
    if (state_mode) {
        if (Theta.n_cols < n || Theta.n_rows != model.nP)
            throw std::invalid_argument("the fit's state samples must have nP rows and one column per time point of 'y'.");
    } else if (psi.n_rows != n) {
        throw std::invalid_argument("the fit's psi samples must have one row per element of 'y' (" +
                                    std::to_string(n) + "), found " + std::to_string(psi.n_rows) + ".");
    }
    const arma::uword S = state_mode ? Theta.n_slices : psi.n_cols;

    SampleParams sp;
    sp.read(post, model, S);

    // Replicate draws and their matrix, and the per-sample summaries.
    {
        const double dn = static_cast<double>(n), dS = static_cast<double>(S);
        memory::require(2.0 * dn * dS * static_cast<double>(nrep) + 6.0 * dn * dS, "vrox_posterior_predictive",
                        "nrep = " + std::to_string(nrep) + ", " + std::to_string(S) + " posterior samples, " +
                            std::to_string(n) + " time points");
    }

    const double alpha = 1.0 - level;
    // level = 0.95 gives alpha = 0.05 and probabilities 0.025, 0.5 and 0.975, so columns 0 and 2
    // of each quantile matrix are the ends of the band.
    const arma::vec probs = {alpha / 2.0, 0.5, 1.0 - alpha / 2.0};
    arma::mat lambda(n, S, arma::fill::zeros), mean(n, S, arma::fill::zeros), var(n, S, arma::fill::zeros);
    arma::mat Rt(n, S, arma::fill::zeros), abserr(n, S, arma::fill::zeros);
    arma::vec chi(S, arma::fill::zeros);
    const bool has_truth = Rt_true_in.isNotNull();
    arma::vec Rt_true;
    if (has_truth) {
        Rt_true = Rcpp::as<arma::vec>(Rt_true_in.get());
        if (Rt_true.n_elem != n)
            throw std::invalid_argument("vrox_posterior_predictive: 'Rt_true' must have one value per element of 'y' (" +
                                        std::to_string(n) + "), found " + std::to_string(Rt_true.n_elem) + ".");
    }
    arma::cube draws;
    // nrep = 0 is allowed: the cube stays empty and the block on replicates further down is
    // skipped.
    if (nrep > 0) draws.zeros(n, S, nrep);

    const arma::uword steps = S * T;
    Progress bar(steps == 0 ? 1 : steps, verbose);
    Model mi = model;
    arma::vec f(n), a(n), b(n), Rt_i;
    // Times whose observation is scored: all of them unless some are missing.
    const TransferAdjust &adj = model.dlag.adj;
    std::vector<arma::uword> kept;
    for (arma::uword t = 0; t < n; t++)
        if (!model.missing(t)) kept.push_back(t);
    const bool any_missing = kept.size() < n;
    const arma::uvec keep(kept);
    for (arma::uword i = 0; i < S; i++) {
        interrupts::poll();
        if (!state_mode) {
            Rt_i = GainFunc::psi2hpsi(arma::vec(psi.col(i)), model.gain_code);
            Rt.col(i) = Rt_i;
            if (has_truth) abserr.col(i) = arma::abs(Rt_i - Rt_true);
        }
        sp.apply(mi, i);
        f.zeros();
        a.zeros();
        b.zeros();
        const double rho = sp.rho[i];
        for (arma::uword t = 1; t <= T; t++) {
            double ft;
            if (state_mode) {
                ft = TransFunc::func_ft(model, static_cast<int>(t), arma::vec(Theta.slice(i).col(t)), y);
            } else {
                const double fpath = TransFunc::func_ft(mi, static_cast<unsigned int>(t), y, f, Rt_i);
                // The path form is unscaled; the mean takes the scale s_t.
                ft = adj.active ? adj.s(t) * fpath : fpath;
                if (mi.season.period != 0 && mi.season.X.n_elem > 0 && mi.season.val.n_elem > 0)
                    ft += arma::dot(mi.season.X.col(t), mi.season.val);
                // The unscaled value is kept as the path's past, so that s_t is not carried into
                // later transfers.
                if (adj.active) f[t] = fpath;
            }
            if (!adj.active) f[t] = ft;
            const double lam = LinkFunc::ft2mu(ft, model.link_code, 0.0, 1.0);
            double mu, v;
            // The summary works with the absolute mean parameter.
            predictive_moments(model.obs_code, std::abs(lam), rho, mu, v);
            lambda(t, i) = std::abs(lam);
            mean(t, i) = mu;
            var(t, i) = v;
            // Both parts are kept as logs, with EPS to keep them finite; exp(a - b) is then the
            // squared error over the variance. y = 7, mu = 4 and v = 3 give 9 / 3 = 3.
            a[t] = 2.0 * std::log(std::abs(y[t] - mu) + EPS);
            b[t] = std::log(v + EPS);
            for (unsigned int r = 0; r < nrep; r++) draws(t, i, r) = draw_obs(model.obs_code, std::abs(lam), rho);
            bar.increment();
        }
        chi[i] = any_missing ? arma::mean(arma::exp(a.elem(keep) - b.elem(keep))) : arma::mean(arma::exp(a - b));
    }

    Rcpp::List out;
    out["chi"] = arma::mean(chi);
    const arma::vec fitted_mean = arma::mean(mean, 1);
    arma::vec fitted_var = arma::mean(var, 1);
    // The total variance is the mean of the conditional variances plus the variance of the
    // conditional means, the latter with divisor S - 1. Means 4 and 6 with variances 5 and 7 give
    // 6 + 2 = 8.
    if (S > 1) fitted_var += arma::var(mean, 0, 1);
    // Copied into plain R vectors, since an arma::vec would by default arrive in R as an n x 1
    // matrix.
    out["fitted_mean"] = Rcpp::NumericVector(fitted_mean.begin(), fitted_mean.end());
    out["fitted_var"] = Rcpp::NumericVector(fitted_var.begin(), fitted_var.end());
    out["fitted_qt"] = stats::row_quantiles(mean, probs);
    const arma::vec lambda_mean = arma::mean(lambda, 1);
    out["lambda_mean"] = Rcpp::NumericVector(lambda_mean.begin(), lambda_mean.end());
    out["lambda_qt"] = stats::row_quantiles(lambda, probs);

    if (nrep > 0) {
        arma::mat Y(n, S * nrep);
        // Replicate r fills columns r * S to r * S + S - 1, one per sample, so all draws for a
        // time lie in one row.
        for (unsigned int r = 0; r < nrep; r++) Y.cols(r * S, r * S + S - 1) = draws.slice(r);
        out["crps"] = any_missing ? calculate_crps(arma::vec(y.elem(keep)), arma::mat(Y.rows(keep)))
                                  : calculate_crps(y, Y);
        // A failure in this summary must not lose the results already collected: it becomes a
        // warning, and yhat then holds the raw draws, without coverage, width or interval score.
        try {
            const arma::mat Q = stats::row_quantiles(Y, probs);
            double cov = 0.0, width = 0.0, score = 0.0, scored = 0.0;
            for (arma::uword t = 1; t <= T; t++) {
                if (model.missing(t)) continue; // nothing observed to score
                scored += 1.0;
                const double lo = Q(t, 0), hi = Q(t, 2), obs = y[t];
                cov += (lo - EPS <= obs && obs <= hi + EPS) ? 1.0 : 0.0;
                width += hi - lo;
                // Interval score: the width plus a penalty of 2 / alpha per unit outside the band.
                // With alpha = 0.05, a band from 2 to 8 and an observation of 10, it is 6 + 40 * 2
                // = 86.
                score += (hi - lo) + (2.0 / alpha) * std::max(lo - obs, 0.0) + (2.0 / alpha) * std::max(obs - hi, 0.0);
            }
            const double Td = any_missing ? scored : static_cast<double>(T);
            out["yhat"] = Q;
            out["coverage_yhat"] = cov / Td;
            out["width_yhat"] = width / Td;
            out["interval_score_yhat"] = score / Td;
        } catch (const std::exception &e) {
            r_warning(std::string("posterior predictive summary of y failed: ") + e.what());
            out["yhat"] = Y;
        }
    }

    const arma::mat Rq = stats::row_quantiles(Rt, probs);
    out["Rt"] = Rq;
    double width_Rt = 0.0;
    for (arma::uword t = 1; t <= T; t++) width_Rt += Rq(t, 2) - Rq(t, 0);
    out["width_Rt"] = T > 0 ? width_Rt / static_cast<double>(T) : 0.0;
    if (!state_mode && has_truth) {
        // Errors are pooled over samples and times, so posterior spread counts as error too: draws
        // 0.8 and 1.4 against a truth of 1 give 0.316, though their mean is off by only 0.1.
        out["rmse_Rt"] = std::sqrt(arma::mean(arma::vectorise(arma::square(abserr))));
        out["mae_Rt"] = arma::mean(arma::vectorise(abserr));
        double cov = 0.0, score = 0.0;
        for (arma::uword t = 1; t <= T; t++) {
            const double lo = Rq(t, 0), hi = Rq(t, 2), rt = Rt_true[t];
            cov += (lo - EPS <= rt && rt <= hi + EPS) ? 1.0 : 0.0;
            score += (hi - lo) + (2.0 / alpha) * std::max(lo - rt, 0.0) + (2.0 / alpha) * std::max(rt - hi, 0.0);
        }
        out["coverage_Rt"] = T > 0 ? cov / static_cast<double>(T) : 0.0;
        out["interval_score_Rt"] = T > 0 ? score / static_cast<double>(T) : 0.0;
    }
    out["level"] = level;
    return out;
}

} // namespace predictive
