/*
 * Continues the observed series k steps past its end, nrep times for each posterior sample, and
 * summarises the simulated counts. Each sample's static parameters go into a working model first;
 * the state then moves on as a random walk, either the whole coefficient vector (identity system)
 * or psi alone. Each drawn count is written back into its path's series, where later means read
 * it, so the time loop must run forward. After the sample loop, draws, means and variances are
 * flattened to one column per path for quantiles and, given a truth, scores.
 */
#include "eval/predictive.h"
#include "eval/quantile.h"
#include "fit_format.h"
#include "memory.h"
#include "model/gain.h"
#include "model/obs.h"
#include "model/transfer.h"

#include <progress.hpp>

namespace predictive {

namespace {

// One standard normal draw by the polar method on R's uniform generator; the
// second coordinate of the accepted pair is discarded.
double polar_normal() {
    // Once accepted, (u, v) is uniform in the unit disc, so s is uniform on (0, 1) and u / sqrt(s)
    // is the cosine of an independent uniform angle. s == 0 is rejected because log(s) / s is not
    // finite there. Worked case: u = 0.6, v = 0 gives s = 0.36 and a draw of about 1.43.
    double u, v, s;
    do {
        u = 2.0 * R::runif(0.0, 1.0) - 1.0;
        v = 2.0 * R::runif(0.0, 1.0) - 1.0;
        s = u * u + v * v;
    } while (!(s < 1.0) || s == 0.0);
    return u * std::sqrt(-2.0 * std::log(s) / s);
}

} // namespace

Rcpp::List forecast(const Rcpp::List &fit, const Rcpp::List &model_settings, const arma::vec &y, unsigned int nrep,
                    unsigned int k, Rcpp::Nullable<Rcpp::NumericVector> y_true, bool last_only,
                    bool return_samples, bool verbose) {
    if (y.n_elem == 0) throw std::invalid_argument("vrox_forecast: 'y' is empty.");
    if (!y.is_finite()) throw std::invalid_argument("vrox_forecast: 'y' must not contain NA, NaN or infinite values.");
    if (k == 0) throw std::invalid_argument("vrox_forecast: the horizon 'k' must be at least 1.");
    if (nrep == 0) throw std::invalid_argument("vrox_forecast: 'nrep' must be at least 1.");

    // The forecast series hold n + k values, indexed by 32-bit words.
    if (static_cast<double>(y.n_elem) + static_cast<double>(k) >= 4294967295.0)
        throw std::invalid_argument("vrox_forecast: the horizon 'k' is too large (" + std::to_string(k) + " steps).");

    Model model(model_settings);
    // Rows 0 to T are observed and T + 1 to T + k are forecast: 100 values and k = 5 give T = 99,
    // len = 105 and forecast rows 100 to 104.
    const arma::uword n = y.n_elem, T = n - 1, len = T + 1 + k;
    // The design is rebuilt to reach time T + k, because the seasonal term below reads its column
    // t at each forecast time.
    if (model.season.period != 0) model.season.X = build_season_X(model.season.period, T + k, model.season.P);

    const bool ar = model.sys_code == SysEq::identity;
    const Rcpp::List post = fitformat::view(fit);
    arma::cube Theta;
    if (ar) {
        if (Rf_isNull(post["state_paths"]))
            throw std::invalid_argument(
                "Identity-system (AR) forecast requires `Theta` in the fit output. HVA fits expose this; MCMC fits "
                "currently do not. Forecasting AR models from MCMC fits is not yet supported.");
        Theta = Rcpp::as<arma::cube>(post["state_paths"]);
    }
    arma::mat psi;
    if (!read_psi_paths(post, psi)) throw std::invalid_argument("No state samples.");
    const arma::uword S = ar ? Theta.n_slices : psi.n_cols;
    if (ar) {
        // Parameters are read below for psi.n_cols samples but indexed by Theta slice, so with
        // fewer psi columns than slices the index would run past their end.
        if (psi.n_cols < S)
            throw std::invalid_argument("the fit's psi samples have fewer columns than \"Theta\" has slices.");
        if (Theta.n_cols <= T) throw std::invalid_argument("the fit's \"Theta\" has no column for the last observed time.");
    } else if (psi.n_rows != n) {
        throw std::invalid_argument("the fit's psi samples must have one row per element of 'y' (" +
                                    std::to_string(n) + "), found " + std::to_string(psi.n_rows) + ".");
    }

    SampleParams sp;
    sp.read(post, model, psi.n_cols);
    // A discounting engine's forecast variance stands in for a W it did not draw.
    arma::vec W_drawn;
    const double W_forecast = Rcpp::as<double>(post["W_forecast"]);
    if (!std::isnan(W_forecast) && !fitformat::param_column(post, "W", 0, W_drawn)) sp.W.fill(W_forecast);
    const arma::uword p = ar ? Theta.n_rows : 0;

    // Draws, means and variances of every path, their selected rows, the
    // returned samples and the per-sample work matrices.
    {
        // Computed in floating point so that the product of the sizes cannot wrap around. n = 100,
        // k = 10, nrep = 1 and S = 1000 with returned samples ask for 330000 + 40000 + 440 =
        // 370440 cells.
        const double paths = static_cast<double>(nrep) * static_cast<double>(S);
        const double rows = last_only ? 1.0 : static_cast<double>(k);
        const double need = 3.0 * static_cast<double>(len) * paths + (return_samples ? 4.0 : 3.0) * rows * paths +
                            4.0 * static_cast<double>(len) * static_cast<double>(nrep);
        memory::require(need, "vrox_forecast",
                        "k = " + std::to_string(k) + ", nrep = " + std::to_string(nrep) + ", " + std::to_string(S) +
                            " posterior samples, " + std::to_string(n) + " time points");
    }
    arma::cube draws(len, nrep, S, arma::fill::zeros), pmean(len, nrep, S, arma::fill::zeros),
        pvar(len, nrep, S, arma::fill::zeros);
    Progress bar(S == 0 ? 1 : S, verbose);
    Model mi = model;
    arma::mat Y(len, nrep), F, H, P, theta;
    for (arma::uword i = 0; i < S; i++) {
        interrupts::poll();
        Y.zeros();
        for (unsigned int r = 0; r < nrep; r++) Y.col(r).head(n) = y;
        sp.apply(mi, i);
        // A negative W counts as zero, and sd = 0 keeps the state constant over the horizon
        // without drawing any normals.
        const double sd = std::sqrt(std::max(sp.W[i], 0.0));
        const double rho = sp.rho[i];
        const bool seasonal = mi.season.period != 0 && mi.season.X.n_elem > 0 && mi.season.val.n_elem > 0;

        // Shared last step of both branches. The moments are conditional on this path's own
        // simulated past, and the draw goes into Y as well as draws because the transfer at later
        // times reads Y.
        auto predict_draw = [&](arma::uword t, unsigned int r, double f) {
            const double lam = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
            double mu, v;
            predictive_moments(model.obs_code, lam, rho, mu, v);
            pmean(t, r, i) = mu;
            pvar(t, r, i) = v;
            const double ys = draw_obs(model.obs_code, lam, rho);
            draws(t, r, i) = ys;
            Y(t, r) = ys;
        };

        if (ar) {
            // Each replicate gets its own copy of the coefficients at the last observed time; the
            // copies then drift apart through separate disturbances.
            theta = arma::repmat(Theta.slice(i).col(T), 1, nrep);
            for (arma::uword t = T + 1; t <= T + k; t++) {
                for (unsigned int r = 0; r < nrep; r++) {
                    if (sd > 0.0)
                        for (arma::uword l = 0; l < p; l++) theta(l, r) += sd * polar_normal();
                    double f = 0.0;
                    // Stops the lags at time 0, as t - 1 - l is unsigned and would wrap around. p
                    // = 3 at t = 10 reads times 9, 8 and 7.
                    const arma::uword lmax = std::min<arma::uword>(p, t);
                    const TransferAdjust &adj = mi.dlag.adj;
                    if (!adj.active) {
                        for (arma::uword l = 0; l < lmax; l++)
                            f += GainFunc::psi2hpsi(theta(l, r), model.gain_code) * Y(t - 1 - l, r);
                    } else {
                        // Infector counts and scale of the transfer.
                        for (arma::uword l = 0; l < lmax; l++) {
                            const arma::uword u = t - 1 - l;
                            const double c = (adj.missing(u) ? 0.0 : Y(u, r)) + adj.x(u);
                            f += GainFunc::psi2hpsi(theta(l, r), model.gain_code) * c;
                        }
                        // The scale multiplies the transfer only, so the seasonal term has to be
                        // added after it.
                        f *= adj.s(t);
                    }
                    if (seasonal) f += arma::dot(mi.season.X.col(t), mi.season.val);
                    predict_draw(t, r, f);
                }
            }
        } else {
            P.zeros(len, nrep);
            for (unsigned int r = 0; r < nrep; r++) {
                P.col(r).head(n) = psi.col(i);
                // The walk starts from the sample's psi at time T and each step adds to the one
                // before, so after h steps the added variance is h * W.
                for (arma::uword h = 1; h <= k; h++) {
                    const double e = sd > 0.0 ? sd * polar_normal() : 0.0;
                    P(T + h, r) = P(T + h - 1, r) + e;
                }
            }
            // The gain can be applied to the whole path in advance because psi does not depend on
            // the simulated counts, unlike F and Y, which are filled step by step.
            H = GainFunc::psi2hpsi(P, model.gain_code);
            F = Y;
            for (arma::uword t = T + 1; t <= T + k; t++) {
                for (unsigned int r = 0; r < nrep; r++) {
                    double f = TransFunc::func_ft(mi, static_cast<unsigned int>(t), arma::vec(Y.col(r)),
                                                  arma::vec(F.col(r)), arma::vec(H.col(r)));
                    // Stored before scale and season are applied, because func_ft is handed F
                    // again as this path's past.
                    F(t, r) = f;
                    // The path form is unscaled; the mean takes the scale s_t.
                    if (mi.dlag.adj.active) f *= mi.dlag.adj.s(t);
                    if (seasonal) f += arma::dot(mi.season.X.col(t), mi.season.val);
                    predict_draw(t, r, f);
                }
            }
        }
        bar.increment();
    }

    // Draws as a (T + 1 + k) x (R S) matrix, column r + R i.
    const arma::uword first = last_only ? len - 1 : T + 1;
    const arma::uword m = len - first;
    arma::mat Dsel(m, nrep * S), Msel(m, nrep * S), Vsel(m, nrep * S);
    for (arma::uword i = 0; i < S; i++) {
        for (unsigned int r = 0; r < nrep; r++) {
            const arma::uword c = r + nrep * i;
            for (arma::uword j = 0; j < m; j++) {
                Dsel(j, c) = draws(first + j, r, i);
                Msel(j, c) = pmean(first + j, r, i);
                Vsel(j, c) = pvar(first + j, r, i);
            }
        }
    }
    const arma::vec probs = {0.025, 0.5, 0.975};
    const arma::mat yqt = stats::row_quantiles(Dsel, probs);

    Rcpp::List out;
    out["yqt"] = yqt;
    if (return_samples) out["ypred_samples"] = Dsel;
    if (y_true.isNotNull()) {
        const arma::vec z = Rcpp::as<arma::vec>(y_true.get());
        if (z.n_elem < m)
            throw std::invalid_argument("vrox_forecast: 'y_true' has " + std::to_string(z.n_elem) +
                                        " values but " + std::to_string(m) + " forecast times are compared.");
        // A longer y_true is compared by its last m values, so the full truth over the horizon
        // also works with last_only, where just its final value counts.
        const arma::vec zsel = z.tail(m);
        out["ypred_true"] = zsel;
        double cov = 0.0;
        for (arma::uword j = 0; j < m; j++)
            cov += (yqt(j, 0) - EPS <= zsel[j] && zsel[j] <= yqt(j, 2) + EPS) ? 1.0 : 0.0;
        out["coverage"] = cov / static_cast<double>(m);
        arma::mat err = Msel;
        err.each_col() -= zsel;
        out["chi"] = arma::mean(arma::vectorise(arma::exp(arma::log(arma::abs(err) + EPS) - arma::log(Vsel + EPS))));
        out["crps"] = calculate_crps(zsel, Dsel);
    }
    return out;
}

} // namespace predictive
