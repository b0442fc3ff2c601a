/*
 * Fits the static parameters of a state space model with a variational approximation while a
 * particle filter handles the latent states, then samples from the fitted approximation. Each
 * optimisation step filters at the current parameters, scores one sampled state path, moves the
 * variational parameters and writes a fresh parameter draw into the model for the next step. The
 * sampling phase draws its parameter sets in one batch and reruns the filter for each. The members
 * x, theta and eta are three scales of the same draw and have to stay in step, since the gradient
 * combines them. Results are available from get_output once infer has run.
 */
#include "vb/hybrid.h"

#include "eval/quantile.h"
#include "lba/linear_bayes.h"
#include "model/gain.h"
#include "model/obs.h"
#include "model/static.h"
#include "smc/smc.h"
#include "vb/proposal.h"

#include <chrono>
#include <cmath>
#include <limits>

namespace VB {

namespace {

double read_double(const Rcpp::List &s, const char *key, double fallback) {
    return settings::has(s, key) ? Rcpp::as<double>(s[key]) : fallback;
}

std::int64_t elapsed_us(std::chrono::steady_clock::time_point t0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    return static_cast<std::int64_t>(ns.count() / 1000);
}


} // namespace

Hybrid::Hybrid(const Model &model, const Rcpp::List &s)
    : VariationalBayes(model, s), fsys(model.fsys), identity_sys(model.sys_code == SysEq::identity) {
    learning_rate = read_double(s, "learning_rate", 0.01);
    eps_step_size = read_double(s, "eps_step_size", 1e-6);
    k = settings::count(s, "k", k, "VB::Hybrid");
    if (settings::has(s, "sample_paths")) sample_paths = Rcpp::as<bool>(s["sample_paths"]);
    // The range tests are written in negated form so that a NaN setting is rejected too.
    if (!(learning_rate > 0.0 && learning_rate <= 1.0))
        throw std::invalid_argument("VB::Hybrid: \"learning_rate\" must lie in (0, 1].");
    if (!(eps_step_size > 0.0 && std::isfinite(eps_step_size)))
        throw std::invalid_argument("VB::Hybrid: \"eps_step_size\" must be a positive number.");
    // B has m rows, so more than m factors add nothing to its rank; m = 2 with k = 5 gives k = 2.
    k = std::min(k, m);

    marglik.zeros(niter);
    lambda.ones(m);
    d.ones(m);
    eps.ones(m);
    B.zeros(m, k);
    z.zeros(k);
    mu_opt = AdaDelta(m, learning_rate, eps_step_size);
    // One accumulator entry per element of B, stored column by column; update_variational flattens
    // its gradient in the same order.
    B_opt = AdaDelta(static_cast<arma::uword>(m) * k, learning_rate, eps_step_size);
    d_opt = AdaDelta(m, learning_rate, eps_step_size);
    shape_opt = AdaDelta(m, learning_rate, eps_step_size);

    // The starting values pass through the scales in order, eta to theta to x, and mu is centred
    // on the result. lambda must already be set, as the last transform reads it.
    eta = Static::init_eta(layout, model, infer_any);
    theta = Static::unconstrain(layout, eta);
    x = yj_forward(theta, lambda);
    mu = x;
}

// The learning rate and step size repeat the constructor's fallbacks; change them together, or a
// list that omits a key will behave differently from this one.
Rcpp::List Hybrid::default_settings() {
    Rcpp::List out = VariationalBayes::default_settings();
    out["learning_rate"] = 0.01;
    out["eps_step_size"] = 1e-6;
    out["k"] = 1;
    out["sample_paths"] = false;
    return out;
}

// The result is also used as the row of W in theta, and -1 switches off the bounds that infer puts
// on that row.
long Hybrid::W_index() const {
    // W comes first among the selected names whenever it is selected.
    return (!layout.slots.empty() && layout.slots[0].code == AVAIL::W) ? 0 : -1;
}

// Walks once along the state path, filling lam with the conditional mean at each time and summing
// the derivatives of the log likelihood in the two lag parameters by the chain rule: the score in
// the linear predictor times the predictor's derivative. The loop starts at t = 1, so lam[0] stays
// 0. The result is {d1, d2}, or zeros when neither parameter is selected.
arma::vec path_mean_and_lag_grad(arma::vec &lam, const Model &model, const arma::vec &y, const arma::mat &Th,
                                 bool p1, bool p2) {
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("VB::Hybrid: the series y is empty.");
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const bool nbsys = model.sys_code == SysEq::nbinom;
    if (Th.n_cols < n || Th.n_rows < (nbsys ? 2u : 1u))
        throw std::invalid_argument("VB::Hybrid: the state path does not cover the series.");
    if (model.zero.z.n_elem < n) throw std::invalid_argument("VB::Hybrid: the zero indicators do not cover the series.");

    // Derivatives of the lag weights with respect to the two lag parameters.
    unsigned int n_g = 0;
    // The nbinom system reaches back over the whole series, so its derivatives need nT lags; the
    // other systems need only the nL lags held in the state. For nbinom par2 has no gradient here,
    // and infer refuses that selection.
    if (p1)
        n_g = nbsys ? nT : model.dlag.nL;
    else if (p2 && !nbsys)
        n_g = model.dlag.nL;
    const bool lag_grad = n_g > 0;
    arma::mat dF;
    if (lag_grad) dF = LagDist::get_Fphi_grad(n_g, model.lag_code, model.dlag.par1, model.dlag.par2);

    const Season &sea = model.season;
    const bool seasonal = sea.period > 0 && !sea.in_state && sea.val.n_elem > 0 && sea.X.n_elem > 0;
    if (seasonal && (sea.X.n_cols < n || sea.X.n_rows != sea.val.n_elem))
        throw std::invalid_argument("VB::Hybrid: the seasonal design matrix does not match the series.");
    const ZeroInflation &zero = model.zero;
    const AVAIL::Func gain = model.gain_code;
    const arma::vec &Fphi = model.dlag.Fphi;
    const unsigned int nL = model.dlag.nL;
    if (!nbsys && (Th.n_rows < nL || Fphi.n_elem < nL))
        throw std::invalid_argument("VB::Hybrid: the state does not hold the lags of the transfer.");

    // Scale and infector counts of the transfer (TransferAdjust).
    const TransferAdjust &adj = model.dlag.adj;
    lam.zeros(n);
    double d1 = 0.0, d2 = 0.0;
    for (unsigned int t = 1; t <= nT; t++) {
        // An inactive time contributes neither a mean nor a gradient, so lam[t] stays 0.
        if (zero.z[t] < EPS) continue;
        double e = 0.0, g1 = 0.0, g2 = 0.0;
        if (nbsys) {
            e = Th(1, t);
            if (adj.active) e *= adj.s(t);
            if (lag_grad) {
                // At t = 3 the lags l = 0, 1, 2 read y[2], y[1] and y[0], each with the psi of the
                // same time.
                const unsigned int L = std::min(t, nT);
                for (unsigned int l = 0; l < L; l++) {
                    const double yl = y[t - 1 - l];
                    if (yl == 0.0) continue;
                    g1 += yl * GainFunc::psi2hpsi(Th(0, t - 1 - l), gain) * dF(l, 0);
                }
            }
        } else {
            // Lags reaching before the start of the series are dropped: at t = 2 only y[1] and
            // y[0] enter, however large nL is. Element l of the state column goes with the count l
            // + 1 steps back.
            const unsigned int L = std::min(nL, t);
            const double *col = Th.colptr(t);
            for (unsigned int l = 0; l < L; l++) {
                const double yl = adj.active ? adj.count(y, t - 1 - l) : y[t - 1 - l];
                if (yl == 0.0) continue;
                const double h = GainFunc::psi2hpsi(col[l], gain) * yl;
                e += Fphi[l] * h;
                if (lag_grad) {
                    g1 += dF(l, 0) * h;
                    g2 += dF(l, 1) * h;
                }
            }
            if (adj.active) {
                // The scale does not involve the lag parameters, so it multiplies the mean and
                // both derivatives alike.
                const double st = adj.s(t);
                e *= st;
                g1 *= st;
                g2 *= st;
            }
        }
        // Added after the scaling, so the seasonal effect is not multiplied by it; it has no lag
        // parameter and leaves g1 and g2 alone.
        if (seasonal) e += arma::dot(sea.X.col(t), sea.val);
        lam[t] = LinkFunc::ft2mu(e, model.link_code, 0.0, 1.0);
        // A missing observation still gets a mean but adds nothing to the gradient.
        if (lag_grad && !model.missing(t)) {
            const double s = Model::dloglik_deta(e, y[t], model.dobs.par2, model.obs_code, model.link_code);
            d1 += g1 * s;
            d2 += g2 * s;
        }
    }
    arma::vec dlag(2, arma::fill::zeros);
    if (p1 || p2) {
        dlag[0] = d1;
        dlag[1] = d2;
    }
    return dlag;
}

// Takes one ascent step on the variational parameters from the gradient at the current draw. With
// x = mu + B z + d % eps, the gradient in x serves mu directly, B through its product with z, and
// d through its product with eps. Call it before rtheta replaces x, z and eps, because the
// gradient belongs to the draw that produced eta.
void Hybrid::update_variational(const arma::vec &grad_p) {
    // Precision of x by the Woodbury identity: with D = diag(1 / d^2),
    // Sigma^-1 = D - D B (I_k + B' D B)^-1 B' D (an m x m matrix; m is small).
    arma::vec Dv(m);
    // The floor keeps the precision finite when an element of d reaches 0.
    for (arma::uword j = 0; j < m; j++) Dv[j] = 1.0 / std::max(d[j] * d[j], 1e-300);
    SigmaInv = arma::diagmat(Dv);
    if (k > 0) {
        const arma::mat DB = B.each_col() % Dv;
        // Only this k x k system is solved; with one factor it is a scalar division.
        const arma::mat M = arma::eye<arma::mat>(k, k) + B.t() * DB;
        SigmaInv -= DB * arma::solve(M, DB.t());
    }
    const arma::vec g = grad_p - dlogq_dtheta(SigmaInv, x, theta, lambda, mu);
    const arma::vec J = yj_dinverse(x, lambda);
    const arma::vec gx = g % J;

    mu += mu_opt.update_grad(gx);
    if (m > 1 && k > 0) {
        arma::mat G = gx * z.t();
        // Entries above the diagonal of B are held at zero, since rotating the factors would
        // otherwise leave B B' unchanged. With m = 3 and k = 2 only B(0, 1) is fixed. Clearing the
        // gradient as well keeps those entries from feeding the optimiser.
        if (k > 1)
            for (arma::uword c = 1; c < k; c++)
                for (arma::uword j = 0; j < c && j < m; j++) G(j, c) = 0.0;
        const arma::vec &step = B_opt.update_grad(arma::vectorise(G));
        if (k == 1) {
            B.col(0) += step;
        } else {
            for (arma::uword c = 0; c < k; c++)
                for (arma::uword j = 0; j < m; j++) B(j, c) = (j < c) ? 0.0 : B(j, c) + step[c * m + j];
        }
    }
    // d may change sign, as only its square enters the covariance.
    d += d_opt.update_grad(gx % eps);

    // Shapes, optimised in omega = log(lambda / (2 - lambda)).
    const arma::vec gw = g % yj_gamma(x, lambda);
    // Working in omega keeps lambda between 0 and 2 without a constraint on the step: lambda = 1
    // gives omega = 0, and a step of 0.1 then gives about 1.05. EPS keeps both logarithms finite
    // at the ends.
    arma::vec omega = arma::log(lambda + EPS) - arma::log(2.0 - lambda + EPS);
    omega += shape_opt.update_grad(gw);
    for (arma::uword j = 0; j < m; j++) {
        // Below about -709 the exponential overflows and lambda would become exactly 0.
        if (omega[j] < -700.0) omega[j] = -700.0;
        lambda[j] = 2.0 / (std::exp(-omega[j]) + 1.0);
    }
}

// Runs the optimisation and then the sampling. The model is changed in place: when parameters are
// inferred, it ends up holding the last sampled set, not an average.
void Hybrid::infer(Model &model, const arma::vec &y, bool verbose) {
    if (model.sys_code == SysEq::nbinom && selected("par2"))
        throw std::invalid_argument(
            "VB::Hybrid::infer: priors on lag par2 (the lag order r) are not supported with sys_nbinom() under HVA. "
            "The state dimension r+1 is fixed at construction; inferring r would change it mid-fit.");
    if (model.sys_code == SysEq::nbinom && model.derr.full_rank)
        throw std::invalid_argument(
            "VB::Hybrid::infer: sys_nbinom() requires univariate system noise (full_rank = FALSE); the iterative "
            "state carries deterministic past-f values that cannot be perturbed independently of psi.");
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("VB::Hybrid::infer: the series y is empty.");
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const bool zi = model.zero.inflated;
    const bool invg = layout.W_family == AVAIL::invgamma;
    const long iW = W_index();
    const bool has_par1 = selected("par1"), has_par2 = selected("par2");
    const double NaN = std::numeric_limits<double>::quiet_NaN();

    // Every time starts as active, and the vector gets the length that path_mean_and_lag_grad
    // checks for.
    model.zero.z.ones(n);
    model.zero.prob.ones(n);
    arma::mat Theta_hat(model.nP, n, arma::fill::zeros), path;
    arma::cube particles(model.nP, num_particle, n);
    arma::vec pi(n, arma::fill::ones), lam(n, arma::fill::zeros);
    unsigned int skipped = 0;

    // ---- Optimisation
    auto t0 = std::chrono::steady_clock::now();
    for (unsigned int i = 0; i < niter; i++) {
        interrupts::poll();
        Theta_hat.zeros();
        pi.ones();
        // A state path is requested only when there are parameters to score; otherwise the loop
        // just records the filter's evidence.
        marglik[i] = SMC::SequentialMonteCarlo::auxiliary_filter0(Theta_hat, particles, pi, model, y, num_particle,
                                                                   use_discount, discount_factor, true,
                                                                   infer_any ? &path : nullptr);
        if (zi) {
            model.zero.prob = pi;
            // The indicators are drawn before the gradient because path_mean_and_lag_grad skips
            // the times set to 0 here. A probability of 0.3 leaves a time active in about three
            // iterations of ten.
            for (arma::uword t = 0; t < n; t++) model.zero.z[t] = (R::runif(0.0, 1.0) < pi[t]) ? 1.0 : 0.0;
        }
        if (infer_any) {
            // The gradient of log p(y, theta) at one path drawn from the
            // filter's smoothing approximation (see hybrid.h).
            const arma::vec dlag = path_mean_and_lag_grad(lam, model, y, path, has_par1, has_par2);
            const arma::vec grad_p = Static::dlogJoint_deta(y, path, lam, dlag, eta, layout, model, NaN);
            if (grad_p.is_finite()) {
                update_variational(grad_p);
            } else {
                // A non-finite score (an extreme draw) would poison every
                // variational parameter; the step is skipped instead.
                skipped++;
            }
            // The redraw also follows a skipped step, so the next gradient is taken at a new point
            // instead of the one that failed.
            rtheta(x, theta, z, eps, lambda, mu, B, d);
            if (iW >= 0 && !invg && theta[iW] < -20.0) theta[iW] = -20.0;
            // The model must receive the new eta before the next iteration, whose filter run and
            // gradient both have to refer to this draw.
            eta = Static::constrain(layout, theta);
            Static::update_params(model, layout, eta);
        }
        if (verbose) Rprintf("\rOptimization: %u/%u", i + 1, niter);
    }
    elapsed_opt_us = elapsed_us(t0);
    if (verbose) Rprintf("\nOptimization done in %.2f s.\n\n", static_cast<double>(elapsed_opt_us) / 1e6);

    // ---- Evolution variance for forecasting under discounting
    if (use_discount) {
        // The discounted variance varies over time, so the last slice is kept for forecasting. It
        // is computed at the parameters of the final optimisation step, before sampling changes
        // the model.
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        const arma::cube Wt = lba.get_Wt(model, y, discount_factor);
        if (Wt.n_rows > 0 && Wt.n_cols > 0 && Wt.n_slices > 0) {
            W_forecast = Wt(0, 0, Wt.n_slices - 1);
            has_W_forecast = true;
        }
    }

    // ---- Sampling
    const bool ident = model.sys_code == SysEq::identity;
    if (zi) {
        z_stored.zeros(n, nsample);
        prob_stored.zeros(n, nsample);
    }
    // Under the identity system a sample is a whole state vector: psi_stored keeps it at the last
    // time and Theta keeps its path. Otherwise psi_stored has one row per time.
    if (ident) {
        psi_stored.zeros(model.nP, nsample);
        Theta.zeros(model.nP, n, nsample);
    } else {
        psi_stored.zeros(n, nsample);
    }
    arma::mat Thetas = rtheta_batch(lambda, mu, B, d, nsample);
    // The lower bound matches the one applied during optimisation, so neither phase passes on a
    // smaller value for W.
    if (iW >= 0 && !invg) Thetas.row(iW) = arma::clamp(Thetas.row(iW), -20.0, 700.0);
    // The sampling phase has its own particle count, so the store is resized before the filter is
    // called again.
    particles.set_size(model.nP, num_particle_sample, n);
    const unsigned int p = model.season.period;

    t0 = std::chrono::steady_clock::now();
    for (unsigned int s = 0; s < nsample; s++) {
        interrupts::poll();
        // With nothing inferred the parameters stay fixed, and the samples differ only through the
        // randomness of the filter and the indicator draws.
        if (infer_any) {
            eta = Static::constrain(layout, Thetas.col(s));
            Static::update_params(model, layout, eta);
        }
        Theta_hat.zeros(model.nP, n);
        pi.ones();
        SMC::SequentialMonteCarlo::auxiliary_filter0(Theta_hat, particles, pi, model, y, num_particle_sample,
                                                     use_discount, discount_factor, true,
                                                     sample_paths ? &path : nullptr);
        // A sampled path carries the state's own uncertainty into the stored draws; without it the
        // filter's Theta_hat is stored.
        const arma::mat &Ts = sample_paths ? path : Theta_hat;
        if (zi) {
            prob_stored.col(s) = pi;
            for (arma::uword t = 0; t < n; t++) z_stored(t, s) = (R::runif(0.0, 1.0) < pi[t]) ? 1.0 : 0.0;
        }
        if (!ident) {
            for (arma::uword t = 0; t < n; t++) psi_stored(t, s) = Ts(0, t);
        } else {
            psi_stored.col(s) = Ts.col(nT);
            Theta.slice(s) = Ts;
        }
        // Each slot reads its values from eta at its offset; the seasonal slot covers p
        // consecutive values, the others one.
        for (const Static::Slot &slot : layout.slots) {
            const double *e = eta.memptr() + slot.offset;
            switch (slot.code) {
            case AVAIL::W:
                W_stored[s] = *e;
                break;
            case AVAIL::seas:
                for (unsigned int j = 0; j < p; j++) seas_stored(j, s) = e[j];
                break;
            case AVAIL::rho:
                rho_stored[s] = *e;
                break;
            case AVAIL::lag_par1:
                par1_stored[s] = *e;
                break;
            case AVAIL::lag_par2:
                par2_stored[s] = *e;
                break;
            case AVAIL::zintercept:
                zintercept_stored[s] = *e;
                break;
            // A slot code without a case of its own lands here, so a new parameter needs its own
            // case or it will overwrite these samples.
            default:
                zzcoef_stored[s] = *e;
            }
        }
        if (verbose) Rprintf("\rSampling: %u/%u", s + 1, nsample);
    }
    elapsed_sample_us = elapsed_us(t0);
    if (verbose) Rprintf("\nSampling done in %.2f s.\n\n", static_cast<double>(elapsed_sample_us) / 1e6);

    if (skipped > 0)
        r_warning("VB::Hybrid: " + std::to_string(skipped) + " of " + std::to_string(niter) +
                  " optimisation steps had a non-finite gradient and left the variational parameters unchanged.");
}

// Entries for parameters appear only when their stores hold values, so a caller must test for a
// name before reading it.
Rcpp::List Hybrid::get_output() const {
    Rcpp::List out;
    out["marglik"] = arma::mat(marglik);
    out["psi_stored"] = psi_stored;
    const arma::vec qprob = {0.025, 0.5, 0.975};
    // Each row is summarised over the samples: a row is a time, or a state element under the
    // identity system.
    out["psi"] = stats::row_quantiles(psi_stored, qprob);
    if (identity_sys) out["Theta"] = Theta;
    if (z_stored.n_elem > 0 || prob_stored.n_elem > 0) {
        // The indicators are reduced to their mean over the samples, so 3 active draws of 4 report
        // 0.75, while prob keeps each draw.
        out["z"] = arma::mat(arma::mean(z_stored, 1));
        out["prob"] = prob_stored;
    }
    if (W_stored.n_elem > 0) out["W"] = arma::mat(W_stored.t());
    if (rho_stored.n_elem > 0) out["rho"] = arma::mat(rho_stored.t());
    if (par1_stored.n_elem > 0) out["par1"] = arma::mat(par1_stored.t());
    if (par2_stored.n_elem > 0) out["par2"] = arma::mat(par2_stored.t());
    if (zintercept_stored.n_elem > 0) out["zintercept"] = arma::mat(zintercept_stored.t());
    if (zzcoef_stored.n_elem > 0) out["zzcoef"] = arma::mat(zzcoef_stored.t());
    if (seas_stored.n_elem > 0) out["seas"] = seas_stored;
    if (has_W_forecast) out["W_forecast"] = W_forecast;
    out["inferred"] = Rcpp::wrap(param_selected);
    // R has no native 64-bit integer, so the microsecond counts are passed as doubles.
    out["elapsed_opt_us"] = static_cast<double>(elapsed_opt_us);
    out["elapsed_sample_us"] = static_cast<double>(elapsed_sample_us);
    return out;
}

} // namespace VB
