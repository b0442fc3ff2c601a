#include "mcmc/disturbance.h"
#include "mcmc/hmc.h"
#include "mcmc/pg.h"
#include "mcmc/posterior.h"
#include "model/obs.h"
#include "model/static.h"

// ---- Polya-Gamma generator ----------------------------------------------------

// [[Rcpp::export]]
Rcpp::NumericVector pg_draws(double b, double z, int n, std::string method = "hybrid") {
    Rcpp::NumericVector out(n);
    for (int i = 0; i < n; i++) {
        if (method == "hybrid") out[i] = pg::rpg_scalar_hybrid(b, z);
        else if (method == "normal") out[i] = pg::rpg_normal(b, z);
        else if (method == "saddle") out[i] = pg::rpg_saddle(b, z);
        else if (method == "devroye") out[i] = pg::rpg_devroye(z);
        else out[i] = pg::rpg_gamma_sum(b, z);
    }
    return out;
}

// [[Rcpp::export]]
double pg_v_eval(double y) { return pg::v_eval(y); }

// ---- disturbance sampler pieces -----------------------------------------------

namespace {

// A model built for the series y as the sampler sets it up: seasonal design,
// zero indicators (all active unless z is given) and the approximation's lag
// weights.
struct McmcCase {
    Model model;
    ApproxDisturbance approx;
    McmcCase(const Rcpp::List &settings, const arma::vec &y, Rcpp::Nullable<Rcpp::NumericVector> z)
        : model(settings) {
        const unsigned int nT = y.n_elem - 1;
        if (model.season.period > 0) model.season.X = build_season_X(model.season.period, nT, model.season.P);
        arma::vec zz(nT + 1, arma::fill::ones);
        if (z.isNotNull()) zz = Rcpp::as<arma::vec>(z.get());
        model.zero.setZ(zz, nT);
        approx = ApproxDisturbance(nT, model.fgain);
        approx.Fphi.zeros(nT + 1);
        arma::vec w = LagDist::get_Fphi(nT, model.lag_code, model.dlag.par1, model.dlag.par2);
        if (model.dlag.nL < nT) w.subvec(model.dlag.nL, nT - 1).zeros();
        approx.Fphi.tail(nT) = w;
    }
};

} // namespace

// Proposal sd of every site at wt, and the same sd from the literal
// construction: the whole sensitivity matrix, f0 + Fn w and the variance.
// [[Rcpp::export]]
Rcpp::List mcmc_proposal_sd(Rcpp::List settings, arma::vec y, arma::vec wt) {
    McmcCase c(settings, y, R_NilValue);
    const unsigned int nT = y.n_elem - 1;
    arma::vec fast(nT), full(nT);
    for (unsigned int i = 1; i <= nT; i++) {
        fast[i - 1] = MCMC::Posterior::proposal_sd(i, wt, c.approx, y, c.model);
        ApproxDisturbance &a = c.approx;
        a.set_wt(wt);
        a.update_f0(y);
        a.update_Fn(y);
        const arma::vec eta = a.get_eta_approx(c.model.season);
        const arma::vec lam = LinkFunc::ft2mu(eta, c.model.flink, 0.0, 1.0);
        const arma::vec V = ApproxDisturbance::func_Vt_approx(lam, c.model.dobs, c.model.flink);
        arma::vec g = arma::square(a.Fn.col(i - 1)) / V;
        if (c.model.zero.inflated) g %= c.model.zero.z.tail(nT);
        full[i - 1] = std::sqrt(1.0 / (arma::accu(g) + 1e-8));
    }
    return Rcpp::List::create(Rcpp::_["fast"] = fast, Rcpp::_["full"] = full);
}

// nsweep sweeps of update_wt from wt; returns every wt after each sweep
// (one column per sweep) and the acceptance counts.
// [[Rcpp::export]]
Rcpp::List mcmc_update_wt(Rcpp::List settings, arma::vec y, arma::vec wt, double mh_sd, int nsweep,
                          Rcpp::Nullable<Rcpp::NumericVector> z = R_NilValue) {
    McmcCase c(settings, y, z);
    arma::vec acc(y.n_elem, arma::fill::zeros);
    arma::mat out(y.n_elem, nsweep);
    for (int s = 0; s < nsweep; s++) {
        MCMC::Posterior::update_wt(wt, acc, c.approx, y, c.model, mh_sd);
        out.col(s) = wt;
    }
    return Rcpp::List::create(Rcpp::_["wt"] = out, Rcpp::_["accept"] = acc);
}

// Repeated zero-indicator draws at fixed disturbances (one column each).
// [[Rcpp::export]]
arma::mat mcmc_update_zt(Rcpp::List settings, arma::vec y, arma::vec wt, arma::vec z, int nrep) {
    McmcCase c(settings, y, Rcpp::NumericVector(z.begin(), z.end()));
    c.model.zero.z = z;
    arma::mat out(y.n_elem, nrep);
    for (int r = 0; r < nrep; r++) {
        MCMC::Posterior::update_zt(c.model, y, wt);
        out.col(r) = c.model.zero.z;
    }
    return out;
}

// A Gibbs chain of update_pg_psi (each call draws omega at the current path
// and the path given omega); one column per draw.
// [[Rcpp::export]]
arma::mat mcmc_pg_chain(Rcpp::List settings, arma::vec y, arma::vec psi, int nrep) {
    McmcCase c(settings, y, R_NilValue);
    arma::mat out(y.n_elem, nrep);
    for (int r = 0; r < nrep; r++) {
        psi = MCMC::Posterior::update_pg_psi(c.model, y, psi);
        out.col(r) = psi;
    }
    return out;
}

// ---- HMC --------------------------------------------------------------------------

// [[Rcpp::export]]
arma::vec mcmc_mass_diag(arma::mat X) {
    MassAdapter_arma m(X.col(0));
    for (arma::uword j = 0; j < X.n_cols; j++) m.update(X.col(j));
    return m.get_mass_diag();
}

// One HMC transition on a case; returns the acceptance probability, the
// energy change, the model's static fields and psi, wt before and after,
// and how many uniforms the step consumed (seed position).
// [[Rcpp::export]]
Rcpp::List mcmc_hmc_step(Rcpp::List settings, Rcpp::List static_settings, arma::vec y, arma::vec wt, double eps,
                         unsigned int leap, arma::vec mass) {
    McmcCase c(settings, y, R_NilValue);
    std::vector<std::string> names;
    unsigned int count;
    Prior W, seas, rho, par1, par2;
    bool zi, zc;
    Static::init_prior(names, count, W, seas, rho, par1, par2, zi, zc, static_settings, c.model);
    arma::vec psi = arma::cumsum(wt);
    const arma::vec psi0 = psi, wt0 = wt;
    double ed = 0.0, gn = 0.0;
    const Static::Layout L = Static::make_layout(names, W, seas, rho, par1, par2, c.model, "probe");
    const double a = MCMC::Posterior::update_static_hmc(ed, gn, c.model, y, psi, wt, L, eps, mass, leap);
    const Model &m = c.model;
    return Rcpp::List::create(Rcpp::_["a"] = a, Rcpp::_["energy_diff"] = ed, Rcpp::_["grad_norm"] = gn,
                              Rcpp::_["W"] = m.derr.par1, Rcpp::_["rho"] = m.dobs.par2,
                              Rcpp::_["par1"] = m.dlag.par1, Rcpp::_["par2"] = m.dlag.par2,
                              Rcpp::_["nL"] = m.dlag.nL, Rcpp::_["Fphi"] = m.dlag.Fphi, Rcpp::_["nP"] = m.nP,
                              Rcpp::_["seas"] = m.season.val, Rcpp::_["psi"] = psi, Rcpp::_["wt"] = wt,
                              Rcpp::_["psi0"] = psi0, Rcpp::_["wt0"] = wt0, Rcpp::_["next_unif"] = R::runif(0, 1));
}

// get_output of an engine whose kept paths hold a NaN.
// [[Rcpp::export]]
Rcpp::List mcmc_output_with_nan(Rcpp::List settings) {
    Model m(settings);
    MCMC::Disturbance d(m, Rcpp::List::create(Rcpp::_["nsample"] = 3));
    d.ntotal = 5;
    d.wt_accept.zeros(4);
    d.psi_stored.zeros(4, 3);
    d.psi_stored(2, 1) = NAN;
    return d.get_output();
}

// n HMC transitions in a row on a case (the path held fixed unless W moves);
// one row per transition: W, rho, par1, par2 and the acceptance probability.
// [[Rcpp::export]]
arma::mat mcmc_hmc_chain(Rcpp::List settings, Rcpp::List static_settings, arma::vec y, arma::vec wt, double eps,
                         unsigned int leap, int n) {
    McmcCase c(settings, y, R_NilValue);
    std::vector<std::string> names;
    unsigned int count;
    Prior W, seas, rho, par1, par2;
    bool zi, zc;
    Static::init_prior(names, count, W, seas, rho, par1, par2, zi, zc, static_settings, c.model);
    arma::vec psi = arma::cumsum(wt);
    const arma::vec mass(count, arma::fill::ones);
    arma::mat out(n, 5);
    const Static::Layout L = Static::make_layout(names, W, seas, rho, par1, par2, c.model, "probe");
    for (int i = 0; i < n; i++) {
        double ed, gn;
        const double a = MCMC::Posterior::update_static_hmc(ed, gn, c.model, y, psi, wt, L, eps, mass, leap);
        out(i, 0) = c.model.derr.par1;
        out(i, 1) = c.model.dobs.par2;
        out(i, 2) = c.model.dlag.par1;
        out(i, 3) = c.model.dlag.par2;
        out(i, 4) = a;
    }
    return out;
}

// n centred draws of W given a fixed path psi, each from the last (a chain
// of update_W_centred), under the W prior of static_settings.
// [[Rcpp::export]]
arma::vec mcmc_W_centred_chain(Rcpp::List settings, Rcpp::List static_settings, arma::vec psi, int n) {
    Model model(settings);
    std::vector<std::string> names;
    unsigned int count;
    Prior W, seas, rho, par1, par2;
    bool zi, zc;
    Static::init_prior(names, count, W, seas, rho, par1, par2, zi, zc, static_settings, model);
    arma::vec out(n);
    for (int i = 0; i < n; i++) out[i] = MCMC::Posterior::update_W_centred(model, psi, W);
    return out;
}
