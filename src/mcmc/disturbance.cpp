#include "mcmc/disturbance.h"

#include "eval/quantile.h"
#include "memory.h"
#include "mcmc/posterior.h"
#include "model/approx.h"
#include "model/static.h"

#include <algorithm>
#include <cmath>

namespace MCMC {

namespace {

const char *const WHO = "MCMC::Disturbance";

unsigned int read_count(const Rcpp::List &s, const char *key, unsigned int fallback) {
    return settings::count(s, key, fallback, WHO);
}

// An absent key gives the fallback unchecked. Zero passes only with zero_ok, which the constructor
// sets for mh_sd alone.
double read_positive(const Rcpp::List &s, const char *key, double fallback, bool zero_ok = false) {
    if (!settings::has(s, key)) return fallback;
    const double x = Rcpp::as<double>(s[key]);
    if (!std::isfinite(x) || x < 0.0 || (!zero_ok && x == 0.0))
        throw std::invalid_argument(std::string("MCMC::Disturbance: \"") + key + "\" must be a finite, " +
                                    (zero_ok ? "non-negative" : "positive") + " number.");
    return x;
}

// NA is refused explicitly, because its integer code is non-zero and would otherwise read as true.
bool read_flag(const Rcpp::List &s, const char *key, bool fallback) {
    if (!settings::has(s, key)) return fallback;
    const Rcpp::LogicalVector v = Rcpp::as<Rcpp::LogicalVector>(s[key]);
    if (v.size() != 1 || v[0] == NA_LOGICAL)
        throw std::invalid_argument(std::string("MCMC::Disturbance: \"") + key + "\" must be TRUE or FALSE.");
    return v[0] != 0;
}

inline double clamp(double x, double lo, double hi) { return std::min(hi, std::max(lo, x)); }

// These are the coordinates in which the HMC momentum lives, so variances gathered from these
// vectors can set its mass matrix.
arma::vec current_tilde(const Model &model, const Static::Layout &L) {
    return Static::unconstrain(L, Static::init_eta(L, model, true));
}

} // namespace

// The list holds both epsilon and hmc_step_size_init, and the constructor lets epsilon win. The
// leap of 10 differs from the constructor's fallback of 50, which applies when no such key is
// given.
Rcpp::List Disturbance::default_settings() {
    Rcpp::List out = Static::default_settings();
    out["epsilon"] = 0.01;
    out["leap"] = 10;
    out["max_lag"] = 50;
    out["mh_sd"] = 1.0;
    out["nburnin"] = 100;
    out["nthin"] = 1;
    out["nsample"] = 100;
    out["hmc_dual_averaging"] = true;
    out["hmc_step_size_init"] = 0.01;
    out["hmc_T_target"] = 2.0;
    out["hmc_target_accept"] = 0.75;
    return out;
}

Disturbance::Disturbance(const Model &model, const Rcpp::List &s) {
    if (settings::has(s, "leap")) leap = read_count(s, "leap", 50);
    else if (settings::has(s, "Leap")) leap = read_count(s, "Leap", 50);
    else leap = read_count(s, "L", 50);
    max_lag = read_count(s, "max_lag", 50);
    mh_sd = read_positive(s, "mh_sd", 1.0, true);
    nburnin = read_count(s, "nburnin", 100);
    nthin = read_count(s, "nthin", 1);
    nsample = read_count(s, "nsample", 100);
    if (nsample == 0) throw std::invalid_argument("MCMC::Disturbance: \"nsample\" must be at least 1.");
    if (nthin == 0) throw std::invalid_argument("MCMC::Disturbance: \"nthin\" must be at least 1.");
    const double total = static_cast<double>(nburnin) + static_cast<double>(nthin) * nsample + 1.0;
    if (total > 2147483647.0)
        throw std::invalid_argument("MCMC::Disturbance: nburnin + nthin * nsample is too large.");
    ntotal = static_cast<unsigned int>(total);

    hmc_dual_averaging = read_flag(s, "hmc_dual_averaging", true);
    hmc_T_target = read_positive(s, "hmc_T_target", 2.0);
    hmc_step_size_init = read_positive(s, "hmc_step_size_init", 0.01);
    if (settings::has(s, "epsilon")) {
        const Rcpp::NumericVector e = Rcpp::as<Rcpp::NumericVector>(s["epsilon"]);
        if (e.size() == 0 || !std::isfinite(e[0]) || !(e[0] > 0.0))
            throw std::invalid_argument("MCMC::Disturbance: \"epsilon\" must start with a finite, positive step size.");
        hmc_step_size_init = e[0];
    }
    epsilon = hmc_step_size_init;
    hmc_target_accept = read_positive(s, "hmc_target_accept", 0.75);
    if (!(hmc_target_accept < 1.0))
        throw std::invalid_argument("MCMC::Disturbance: \"hmc_target_accept\" must lie in (0, 1).");

    Static::init_prior(param_names, nparam, W_prior, seas_prior, rho_prior, par1_prior, par2_prior,
                       infer_zintercept, infer_zzcoef, s, model);
    layout = Static::make_layout(param_names, W_prior, seas_prior, rho_prior, par1_prior, par2_prior, model,
                                 "MCMC::Disturbance");
    hmc_on = nparam > 0;
    if (hmc_on) {
        hmc_accept_sum = 0.0;
        mass_diag.ones(nparam);
    }

    if (settings::has(s, "psi_init")) {
        // A path to start from, for example the posterior mean of a cheap
        // fit: the chain then starts where the posterior is and spends its
        // burn-in mixing, not travelling.
        SEXP v = s["psi_init"];
        if (TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP)
            throw std::invalid_argument("MCMC::Disturbance: \"psi_init\" must be a numeric vector.");
        psi_init = Rcpp::as<arma::vec>(v);
        if (!psi_init.is_finite())
            throw std::invalid_argument("MCMC::Disturbance: \"psi_init\" must hold finite values.");
    }

    if (settings::has(s, "state_update")) {
        SEXP v = s["state_update"];
        std::string u;
        if (TYPEOF(v) == STRSXP && Rf_length(v) == 1 && STRING_ELT(v, 0) != NA_STRING) u = tolower_str(Rcpp::as<std::string>(v));
        if (u != "disturbance" && u != "block")
            throw std::invalid_argument("MCMC::Disturbance: \"state_update\" must be \"disturbance\" or \"block\".");
        block_update = u == "block";
    }
    block_len = read_count(s, "block_size", 0);
    tune_block = block_len == 0;

    memory::require((6.0 + model.season.period) * static_cast<double>(nsample), "MCMC::Disturbance",
                    "nsample = " + std::to_string(nsample));
    W_stored.zeros(nsample);
    rho_stored.zeros(nsample);
    par1_stored.zeros(nsample);
    par2_stored.zeros(nsample);
    zintercept_stored.zeros(nsample);
    zzcoef_stored.zeros(nsample);
    seas_stored.zeros(model.season.period, nsample);
}

void Disturbance::infer(Model &model, const arma::vec &y, const bool &verbose) {
    if (y.n_elem < 2) throw std::invalid_argument("MCMC::Disturbance: the series needs at least 2 values (time 0 included).");
    const unsigned int nT = static_cast<unsigned int>(y.n_elem - 1);
    // The sampler's state is the scalar path psi_0 .. psi_nT; the lag window
    // (nP) may be longer than the series: the transfer then simply uses the
    // lags that the series has (min(t, nL) at time t).
    if (model.nP == 0)
        throw std::invalid_argument("MCMC::Disturbance: the model's state has no elements (nP = 0).");
    if (!(model.derr.par1 > 0.0) || !std::isfinite(model.derr.par1))
        throw std::invalid_argument("MCMC::Disturbance: the state variance W (param$err$var) must be positive and finite.");
    const bool pg_update = model.obs_code == AVAIL::nbinomp;

    // Peak memory: the nT x nT linearisation of the transfer, the kept
    // paths (and indicators) with their copies returned to R, and the
    // per-iteration diagnostics.
    {
        const double dn = static_cast<double>(nT) + 1.0, ds = static_cast<double>(nsample);
        const double need = dn * dn + dn * ds * (model.zero.inflated ? 4.0 : 2.0) + 4.0 * ntotal + 16.0 * dn;
        memory::require(need, "MCMC::Disturbance",
                        "nsample = " + std::to_string(nsample) + ", " + std::to_string(nT + 1) + " time points");
    }

    // Seasonal design for this series; no seasonality, no design matrix.
    if (model.season.period > 0) model.season.X = build_season_X(model.season.period, nT, model.season.P);

    // Zero indicators: every positive count is active.
    zero_inflated = model.zero.inflated;
    arma::vec z(nT + 1, arma::fill::ones);
    if (zero_inflated) {
        z_stored.ones(nT + 1, nsample);
        z.zeros();
        for (unsigned int t = 1; t <= nT; t++)
            if (y[t] > EPS || model.missing(t)) z[t] = 1.0;
    }
    model.zero.setZ(z, nT);

    // The iterative transfer is evaluated as the sliding one over all nT lags.
    if (!model.dlag.truncated && model.lag_code == AVAIL::nbinomp) {
        model.dlag.nL = nT;
        model.dlag.Fphi = LagDist::get_Fphi(model.dlag);
        model.dlag.truncated = true;
    }
    const unsigned int nP0 = model.nP;

    // Initial disturbances: small, the first nP positive; the level psi_0
    // starts at its prior mean.
    wt.set_size(nT + 1);
    for (unsigned int t = 0; t <= nT; t++) wt[t] = 0.01 * norm_rand();
    wt[0] = Posterior::PSI0_MEAN;
    for (unsigned int t = 1; t <= std::min(nP0, nT); t++) wt[t] = std::fabs(wt[t]);
    if (psi_init.n_elem > 0) {
        if (psi_init.n_elem != nT + 1)
            throw std::invalid_argument("MCMC::Disturbance: \"psi_init\" must hold one value per time point (" +
                                        std::to_string(nT + 1) + "), got " + std::to_string(psi_init.n_elem) + ".");
        wt[0] = psi_init[0];
        for (unsigned int t = 1; t <= nT; t++) wt[t] = psi_init[t] - psi_init[t - 1];
    }
    psi = arma::cumsum(wt);
    wt_accept.zeros(nT + 1);
    psi_stored.zeros(nT + 1, nsample);

    ApproxDisturbance approx(nT, model.fgain);
    block_stats = Posterior::BlockStats();
    path_proposal = Posterior::PathProposal();
    // (the nbinomp observation has its exact Gibbs draw of the path)
    if (pg_update) block_update = false;
    if (block_update) {
        // A tuned window starts at twice the lag window (at least 10 days);
        // the short windows hold 4 days, and a level shift starts every lag
        // window, at most about 10 per sweep (each costs O(nT L) per
        // evaluation; the weakly informed end of the series, where they
        // matter, is always reached).
        if (tune_block) block_len = std::max(10u, 2u * std::min(model.dlag.nL, nT));
        block_len = std::max(1u, std::min(block_len, nT));
        tuner = Posterior::BlockTuner(block_len);
        block_plan.small_len = 4;
        block_plan.stride = std::max({1u, std::min(model.dlag.nL, nT), (nT + 9) / 10});
    }

    // Dual averaging of the step size and the running variance of theta.
    double da_delta = hmc_target_accept, da_mu = std::log(10.0 * hmc_step_size_init);
    double log_eps_bar = std::log(hmc_step_size_init), da_H = 0.0;
    unsigned int da_m = 0;
    MassAdapter_arma mass;
    if (hmc_on) {
        hmc_diag = HMCDiagnostics_arma(ntotal, nburnin);
        mass = MassAdapter_arma(current_tilde(model, layout));
    }

    for (unsigned int i = 0; i < ntotal; i++) {
        interrupts::poll();

        // 1. Latent path.
        update_path(model, y, approx, pg_update, i);

        // 2. Zero indicators.
        if (zero_inflated) Posterior::update_zt(model, y, wt);

        // 3. Static parameters.
        if (hmc_on) {
            // The centred draw of W given the path, interwoven with the
            // non-centred move below (see mcmc/posterior.h): without it a W
            // that drifted during burn-in stays there once the counts pin
            // the path.
            if (W_prior.infer) Posterior::update_W_centred(model, psi, W_prior);
            double ed = 0.0, gn = 0.0;
            const double a = Posterior::update_static_hmc(ed, gn, model, y, psi, wt, layout, epsilon, mass_diag, leap);
            hmc_accept_sum += a;
            hmc_diag.energy_diff[i] = ed;
            hmc_diag.grad_norm[i] = gn;

            if (hmc_dual_averaging) {
                if (i < nburnin) {
                    da_m++;
                    const double m = static_cast<double>(da_m);
                    const double eta = 1.0 / (m + 10.0);
                    da_H = (1.0 - eta) * da_H + eta * (da_delta - a);
                    const double log_eps = da_mu - std::sqrt(m) / 0.1 * da_H;
                    epsilon = clamp(std::exp(log_eps), 0.001, 1.0);
                    const double w = std::pow(m, -0.75);
                    log_eps_bar = w * std::log(epsilon) + (1.0 - w) * log_eps_bar;
                } else if (i == nburnin) {
                    epsilon = clamp(std::exp(log_eps_bar), 0.001, 1.0);
                    leap = static_cast<unsigned int>(clamp(std::round(hmc_T_target / epsilon), 3.0, 128.0));
                }
                if (i <= nburnin) {
                    hmc_diag.leapfrog_step_size[i] = epsilon;
                    hmc_diag.nleapfrog[i] = static_cast<double>(leap);
                }
            }

            if (i < nburnin) {
                mass.update(current_tilde(model, layout));
                if (i == nburnin / 2) {
                    mass_diag = mass.get_mass_diag();
                    if (hmc_dual_averaging) {
                        da_delta = hmc_target_accept;
                        da_mu = std::log(10.0 * epsilon);
                        log_eps_bar = std::log(epsilon);
                        da_m = 0;
                        da_H = 0.0;
                    }
                }
            }
        }

        // 4. Keeping.
        long k = -1;
        if (i > nburnin && (i - nburnin - 1) % nthin == 0) k = static_cast<long>((i - nburnin - 1) / nthin);
        else if (i == ntotal - 1) k = static_cast<long>(nsample) - 1;
        if (k >= 0) {
            psi_stored.col(k) = psi;
            if (zero_inflated) z_stored.col(k) = model.zero.z;
            if (hmc_on) {
                W_stored[k] = model.derr.par1;
                if (model.season.period > 0) seas_stored.col(k) = model.season.val;
                rho_stored[k] = model.dobs.par2;
                par1_stored[k] = model.dlag.par1;
                par2_stored[k] = model.dlag.par2;
                zintercept_stored[k] = model.zero.intercept;
                zzcoef_stored[k] = model.zero.coef;
            }
        }

        if (verbose) Rprintf("\rProgress: %u/%u", i, ntotal - 1);
    }
    if (verbose) Rprintf("\n");
}

void Disturbance::update_path(Model &model, const arma::vec &y, ApproxDisturbance &approx, bool pg_update,
                              unsigned int i) {
    const unsigned int nT = static_cast<unsigned int>(y.n_elem - 1);
    if (pg_update) {
        psi = Posterior::update_pg_psi(model, y, psi);
        wt[0] = psi[0];
        for (unsigned int t = 1; t <= nT; t++) wt[t] = psi[t] - psi[t - 1];
        return;
    }
    // The lag weights of the current lag parameters.
    approx.Fphi.zeros(nT + 1);
    arma::vec w;
    if (model.dlag.adj.fixed_weights()) {
        // Weights given directly, zero beyond their length.
        w.zeros(nT);
        const arma::uword L = std::min<arma::uword>(model.dlag.adj.weights.n_elem, nT);
        if (L > 0) w.head(L) = model.dlag.adj.weights.head(L);
    } else {
        w = LagDist::get_Fphi(nT, model.lag_code, model.dlag.par1, model.dlag.par2);
    }
    if (model.dlag.nL < nT) w.subvec(model.dlag.nL, nT - 1).zeros();
    approx.Fphi.tail(nT) = w;
    if (!block_update) {
        Posterior::update_wt(wt, wt_accept, approx, y, model, mh_sd);
        psi = arma::cumsum(wt);
        return;
    }
    Posterior::BlockStats st;
    block_plan.len = block_len;
    // The kept proposal of the whole path is built again half-way through
    // burn-in and at its last iteration, from the path the chain has
    // reached (the first one comes from the starting path, which may be far
    // from the posterior); after burn-in it stays fixed.
    if (i == nburnin / 2 || i == nburnin) path_proposal = Posterior::PathProposal();
    psi_prev = psi;
    // (the target of the path moves with the static parameters and the
    // zero indicators; without either, the whole path's proposal is kept)
    Posterior::update_psi_block(psi, approx, y, model, block_plan, st,
                                (hmc_on || zero_inflated) ? nullptr : &path_proposal);
    block_stats.windows += st.windows;
    block_stats.accepted += st.accepted;
    block_stats.steps += st.steps;
    block_stats.shifts += st.shifts;
    if (tune_block && i < nburnin) block_len = tuner.update(st, i, nT);
    wt[0] = psi[0];
    for (unsigned int t = 1; t <= nT; t++) wt[t] = psi[t] - psi[t - 1];
    // A site counts as moved in an iteration when any move changed it.
    for (unsigned int t = 0; t <= nT; t++)
        if (psi[t] != psi_prev[t]) wt_accept[t] += 1.0;
}

Rcpp::List Disturbance::get_output() const {
    Rcpp::List out;
    const double N = static_cast<double>(ntotal);
    out["psi_stored"] = psi_stored;
    out["psi"] = stats::row_quantiles(psi_stored, arma::vec({0.025, 0.5, 0.975}));
    out["wt_accept"] = arma::mat(wt_accept / N);
    if (zero_inflated) out["z_stored"] = arma::mat(arma::mean(z_stored, 1));
    if (hmc_on) {
        out["infer_W"] = W_prior.infer;
        out["W"] = arma::mat(W_stored);
        out["infer_seas"] = seas_prior.infer;
        out["seas"] = seas_stored;
        out["infer_rho"] = rho_prior.infer;
        out["rho"] = arma::mat(rho_stored);
        out["infer_par1"] = par1_prior.infer;
        out["par1"] = arma::mat(par1_stored);
        out["infer_par2"] = par2_prior.infer;
        out["par2"] = arma::mat(par2_stored);
        out["infer_zintercept"] = infer_zintercept;
        if (infer_zintercept) out["zintercept"] = arma::mat(zintercept_stored);
        out["infer_zzcoef"] = infer_zzcoef;
        if (infer_zzcoef) out["zzcoef"] = arma::mat(zzcoef_stored);
        out["hmc_accept"] = hmc_accept_sum / N;
        Rcpp::List hmc = Rcpp::List::create(Rcpp::Named("acceptance_rate") = hmc_accept_sum / N,
                                            Rcpp::Named("leapfrog_step_size") = epsilon,
                                            Rcpp::Named("n_leapfrog") = static_cast<double>(leap),
                                            Rcpp::Named("mass_diag") = arma::mat(mass_diag));
        if (hmc_diag.allocated) hmc["diagnostics"] = hmc_diag.to_list();
        out["hmc"] = hmc;
    }
    if (block_update) {
        out["block_size"] = static_cast<double>(block_len);
        out["block_accept"] = block_stats.windows > 0.0 ? block_stats.accepted / block_stats.windows : 0.0;
    }
    return out;
}

} // namespace MCMC
