/*
 * Makes one Hamiltonian Monte Carlo move of the static parameters and supplies the running
 * variances and diagnostics that its tuning uses. The potential is the negative log joint density,
 * and both it and its gradient recompute the mean series from the path and the model's current
 * parameters. The trajectory therefore writes each trial point into the model itself, refreshes
 * the lag weights, and restores a saved copy on rejection.
 */
#include "mcmc/hmc.h"
#include "model/gain.h"
#include "model/static.h"

#include <cmath>
#include <limits>

// Welford's running variance: delta uses the old mean and the second factor the new one, so M2
// accumulates squared deviations without storing draws. If the mean goes from 1 to 2 on a second
// draw of 3, M2 grows by (3 - 2) * 2 = 2.
void MassAdapter_arma::update(const arma::vec &x) {
    if (x.n_elem != mean.n_elem) throw std::logic_error("subtraction: incompatible matrix dimensions: " +
                                                        std::to_string(x.n_elem) + "x1 and " +
                                                        std::to_string(mean.n_elem) + "x1");
    count++;
    const arma::vec delta = x - mean;
    mean += delta / static_cast<double>(count);
    M2 += (x - mean) % delta;
}

// The mass is the inverse variance, held within [0.1, 100]: variance 0.05 gives 20, and variance 0
// gives 100 rather than infinity. With nine draws or fewer it is one.
arma::vec MassAdapter_arma::get_mass_diag() const {
    if (count <= 9) return arma::vec(mean.n_elem, arma::fill::ones);
    arma::vec m(mean.n_elem);
    for (arma::uword j = 0; j < m.n_elem; j++) {
        const double v = M2[j] / static_cast<double>(count - 1);
        m[j] = std::min(100.0, std::max(0.1, 1.0 / v));
    }
    return m;
}

Rcpp::List HMCDiagnostics_arma::to_list() const {
    Rcpp::List out = Rcpp::List::create(Rcpp::Named("energy_diff") = arma::mat(energy_diff),
                                        Rcpp::Named("grad_norm") = arma::mat(grad_norm));
    if (arma::accu(arma::abs(leapfrog_step_size)) > EPS) {
        out["leapfrog_step_size"] = arma::mat(leapfrog_step_size);
        out["nleapfrog"] = arma::mat(nleapfrog);
    }
    return out;
}

namespace MCMC {
namespace Posterior {

namespace {

// Only row 0 carries the path; the lagged rows stay zero.
arma::mat state_matrix(const Model &model, const arma::vec &psi) {
    if (model.nP == 0) throw std::invalid_argument("MCMC::Disturbance: the model's state has no elements.");
    arma::mat Theta(model.nP, psi.n_elem, arma::fill::zeros);
    Theta.row(0) = psi.t();
    return Theta;
}

} // namespace

// Has to follow each parameter update of an iterative model, since the weights depend on the lag
// parameters just written.
void widen_lag(Model &model, unsigned int nT, unsigned int nP) {
    if (model.trans_code != TransFunc::iterative) return;
    LagDist &d = model.dlag;
    d.truncated = true;
    d.nL = nT;
    d.Fphi = LagDist::get_Fphi(nT, model.lag_code, d.par1, d.par2);
    model.nP = nP;
}

double hmc_potential(const Model &model, const arma::vec &y, const arma::vec &psi, const Static::Layout &L) {
    const arma::vec lambda = Static::mean_series(y, GainFunc::psi2hpsi(psi, model.gain_code), model);
    return -Static::logJoint(y, state_matrix(model, psi), lambda, L, model, L.W.infer);
}

arma::vec hmc_gradient(const Model &model, const arma::vec &y, const arma::vec &psi, const Static::Layout &L) {
    const arma::vec h = GainFunc::psi2hpsi(psi, model.gain_code);
    const arma::vec lambda = Static::mean_series(y, h, model);
    arma::vec dlag(2, arma::fill::zeros);
    // The lag gradient is formed only when a lag parameter moves.
    if (L.lag_moves) dlag = Model::dloglik_dlag(y, h, model, &model.dlag.adj);
    // NaN marks the derivative as absent when W is fixed.
    const double c = L.W.infer ? Static::dloglike_dlogW_nc(y, psi, model) : std::numeric_limits<double>::quiet_NaN();
    const arma::vec eta = Static::init_eta(L, model, true);
    return -Static::dlogJoint_deta(y, state_matrix(model, psi), lambda, dlag, eta, L, model, c);
}

double update_static_hmc(double &energy_diff, double &grad_norm, Model &model, const arma::vec &y, arma::vec &psi,
                         arma::vec &wt, const Static::Layout &L, const double &epsilon,
                         const arma::vec &mass_diag, const unsigned int &leap) {
    const bool W_inf = L.W.infer;
    const unsigned int nT = static_cast<unsigned int>(y.n_elem) - 1;
    const unsigned int nP0 = model.nP;
    // Standardised increments, held fixed (with the level psi_0) while W moves.
    const double psi0 = psi.n_elem > 0 ? psi[0] : 0.0;
    // If W goes from 0.01 to 0.04, deviations from psi_0 double: with psi_0 = 1, a level of 1.3
    // becomes 1.6, up to the tiny EPS.
    const arma::vec u = W_inf ? arma::vec((psi - psi0) / std::sqrt(model.derr.par1 + EPS)) : arma::vec();
    arma::vec psi_p = psi;

    const Model backup = model;
    const double L0 = -hmc_potential(model, y, psi_p, L);
    arma::vec theta = Static::unconstrain(L, Static::init_eta(L, model, true));
    if (mass_diag.n_elem != theta.n_elem)
        throw std::invalid_argument(L.who + ": the mass matrix has " + std::to_string(mass_diag.n_elem) +
                                    " entries for " + std::to_string(theta.n_elem) + " static parameters.");
    const arma::vec inv_m = 1.0 / mass_diag;
    arma::vec p(theta.n_elem);
    // The momentum has variance mass_diag[j], matching the kinetic energy below.
    for (arma::uword j = 0; j < p.n_elem; j++) p[j] = std::sqrt(mass_diag[j]) * norm_rand();
    const double K0 = 0.5 * arma::dot(p % p, inv_m);

    arma::vec G = hmc_gradient(model, y, psi_p, L);
    grad_norm = arma::norm(G, 2);

    double dH;
    try {
        // Leapfrog scheme: half a momentum step at each end and full ones between, so leap = 3
        // uses kicks of 1/2, 1, 1 and 1/2.
        p -= 0.5 * epsilon * G;
        for (unsigned int l = 1; l <= leap; l++) {
            theta += epsilon * (inv_m % p);
            Static::update_params(model, L, Static::constrain(L, theta));
            widen_lag(model, nT, nP0);
            if (W_inf) psi_p = psi0 + std::sqrt(model.derr.par1 + EPS) * u;
            G = hmc_gradient(model, y, psi_p, L);
            if (l < leap) p -= epsilon * G;
        }
        p -= 0.5 * epsilon * G;
        // The flip makes the proposal reversible; K1 is unaffected because it uses squares.
        p = -p;
        const double L1 = -hmc_potential(model, y, psi_p, L);
        const double K1 = 0.5 * arma::dot(p % p, inv_m);
        dH = (K1 - L1) - (K0 - L0);
    } catch (const std::exception &) {
        // The trajectory left the model's domain: a divergent transition.
        dH = std::numeric_limits<double>::infinity();
    }
    // A trajectory whose energy is not a number diverged: recorded as +Inf,
    // so that the diagnostic agrees with its acceptance probability 0.
    if (std::isnan(dH)) dH = std::numeric_limits<double>::infinity();
    energy_diff = dH;

    double a;
    bool accept;
    // An infinite dH of either sign is rejected, as is a rise above 100, where exp(-dH) is
    // negligible.
    if (!std::isfinite(dH) || dH > 100.0) {
        a = 0.0;
        accept = false;
    } else if (dH <= 0.0) {
        a = 1.0;
        accept = true;
    } else {
        a = std::exp(-dH);
        accept = unif_rand() < a;
    }

    if (accept) {
        // With W fixed the path did not move, so psi and wt already agree.
        if (W_inf) {
            psi = psi_p;
            wt[0] = psi[0];
            for (arma::uword t = 1; t < psi.n_elem; t++) wt[t] = psi[t] - psi[t - 1];
        }
    } else {
        // psi and wt need no restoring, because the trajectory worked on psi_p.
        model = backup;
    }
    return a;
}

} // namespace Posterior
} // namespace MCMC
