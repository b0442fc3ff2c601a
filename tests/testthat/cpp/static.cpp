#include "model/static.h"
#include "model/gain.h"

// ---- static parameters ------------------------------------------------------

namespace {

// Column vectors go back to R as plain numeric vectors.
inline Rcpp::NumericVector nv(const arma::vec &x) { return Rcpp::NumericVector(x.begin(), x.end()); }

Rcpp::List prior_list(const Prior &p) {
    return Rcpp::List::create(Rcpp::_["name"] = p.name, Rcpp::_["par1"] = p.par1, Rcpp::_["par2"] = p.par2,
                              Rcpp::_["infer"] = p.infer, Rcpp::_["mh_sd"] = p.mh_sd);
}

// A model and its static selection, with the seasonal design matrix built
// for the series and, when given, the zero indicators installed.
struct StaticCase {
    Model model;
    std::vector<std::string> names;
    unsigned int count = 0;
    Prior W, seas, rho, par1, par2;
    bool zi = false, zc = false;
    Static::Layout layout;

    StaticCase(const Rcpp::List &model_settings, const Rcpp::List &static_settings, unsigned int n,
               Rcpp::Nullable<Rcpp::NumericVector> z)
        : model(model_settings) {
        if (model.season.period > 0) model.season.X = build_season_X(model.season.period, n - 1, model.season.P);
        if (z.isNotNull()) model.zero.z = Rcpp::as<arma::vec>(z.get());
        Static::init_prior(names, count, W, seas, rho, par1, par2, zi, zc, static_settings, model);
        layout = Static::make_layout(names, W, seas, rho, par1, par2, model, "probe");
    }

    // The model, state and mean series at tilde; with nc the state is
    // psi0 rescaled by sqrt(W / W0) (the standardised state held fixed).
    void at(const arma::vec &tilde, const arma::vec &y, const arma::vec &psi0, const arma::mat &Theta0, bool nc,
            Model &m, arma::vec &eta, arma::vec &psi, arma::mat &Theta, arma::vec &lambda) const {
        m = model;
        eta = Static::constrain(layout, tilde);
        Static::update_params(m, layout, eta);
        psi = psi0;
        if (nc && W.infer) psi *= std::sqrt(m.derr.par1 + EPS) / std::sqrt(model.derr.par1 + EPS);
        Theta = Theta0;
        Theta.row(0) = psi.t();
        lambda = Static::mean_series(y, GainFunc::psi2hpsi(psi, m.gain_code), m);
    }
};

} // namespace

// [[Rcpp::export]]
Rcpp::List static_default_settings() { return Static::default_settings(); }

// [[Rcpp::export]]
Rcpp::List static_init_prior(Rcpp::List model_settings, Rcpp::List settings) {
    Model m(model_settings);
    std::vector<std::string> names;
    unsigned int count = 99;
    Prior W, seas, rho, par1, par2;
    bool zi = true, zc = true;
    Static::init_prior(names, count, W, seas, rho, par1, par2, zi, zc, settings, m);
    const Static::Layout L = Static::make_layout(names, W, seas, rho, par1, par2, m, "probe");
    return Rcpp::List::create(Rcpp::_["names"] = names, Rcpp::_["count"] = count, Rcpp::_["W"] = prior_list(W),
                              Rcpp::_["seas"] = prior_list(seas), Rcpp::_["rho"] = prior_list(rho),
                              Rcpp::_["par1"] = prior_list(par1), Rcpp::_["par2"] = prior_list(par2),
                              Rcpp::_["zintercept"] = zi, Rcpp::_["zzcoef"] = zc,
                              Rcpp::_["eta"] = nv(Static::init_eta(L, m, true)),
                              Rcpp::_["eta0"] = nv(Static::init_eta(L, m, false)));
}

// [[Rcpp::export]]
Rcpp::NumericVector static_eta2tilde(arma::vec eta, std::vector<std::string> names, std::string W_prior,
                                     std::string par1_prior, std::string obs, unsigned int p, bool skip) {
    return nv(Static::unconstrain(Static::make_layout(names, W_prior, par1_prior, "lognorm", obs, p, skip, "probe"),
                                  eta));
}

// [[Rcpp::export]]
Rcpp::NumericVector static_tilde2eta(arma::vec tilde, std::vector<std::string> names, std::string W_prior,
                                     std::string par1_prior, std::string lag, std::string obs, unsigned int p,
                                     bool skip) {
    return nv(Static::constrain(Static::make_layout(names, W_prior, par1_prior, lag, obs, p, skip, "probe"), tilde));
}

// [[Rcpp::export]]
Rcpp::NumericVector static_init_eta(Rcpp::List model_settings, std::vector<std::string> names) {
    const Model m(model_settings);
    return nv(Static::init_eta(Static::make_layout(names, Prior(), Prior(), Prior(), Prior(), Prior(), m, "probe"),
                               m, true));
}

// update_params on a built model; returns the fields it may touch. When it
// fails, the fields written before the failure are returned in "partial".
// [[Rcpp::export]]
Rcpp::List static_update_params(Rcpp::List model_settings, std::vector<std::string> names, arma::vec eta) {
    Model m(model_settings);
    std::string err;
    try {
        Static::update_params(m, Static::make_layout(names, Prior(), Prior(), Prior(), Prior(), Prior(), m, "probe"),
                              eta);
    } catch (const std::exception &e) {
        err = e.what();
    }
    return Rcpp::List::create(Rcpp::_["W"] = m.derr.par1, Rcpp::_["var"] = m.derr.var,
                              Rcpp::_["seas"] = m.season.val, Rcpp::_["rho"] = m.dobs.par2,
                              Rcpp::_["par1"] = m.dlag.par1, Rcpp::_["par2"] = m.dlag.par2,
                              Rcpp::_["nL"] = m.dlag.nL, Rcpp::_["Fphi"] = m.dlag.Fphi, Rcpp::_["nP"] = m.nP,
                              Rcpp::_["zintercept"] = m.zero.intercept, Rcpp::_["zzcoef"] = m.zero.coef,
                              Rcpp::_["error"] = err);
}

// logJoint at the unconstrained point tilde, the way the Hamiltonian step
// evaluates it: tilde2eta, update_params, (non-centred) state, mean series.
// [[Rcpp::export]]
double static_logjoint(Rcpp::List model_settings, Rcpp::List static_settings, arma::vec y, arma::vec psi,
                       arma::mat Theta, arma::vec tilde, bool nc, Rcpp::Nullable<Rcpp::NumericVector> z = R_NilValue) {
    StaticCase sc(model_settings, static_settings, y.n_elem, z);
    Model m;
    arma::vec eta, ps, lambda;
    arma::mat Th;
    sc.at(tilde, y, psi, Theta, nc, m, eta, ps, Th, lambda);
    return Static::logJoint(y, Th, lambda, sc.layout, m, nc);
}

// dlogJoint_deta at tilde, with the lag gradient and (non-centred) the
// derivative of the likelihood with respect to ln W at fixed u.
// [[Rcpp::export]]
Rcpp::NumericVector static_grad(Rcpp::List model_settings, Rcpp::List static_settings, arma::vec y, arma::vec psi,
                      arma::mat Theta, arma::vec tilde, bool nc, Rcpp::Nullable<Rcpp::NumericVector> z = R_NilValue) {
    StaticCase sc(model_settings, static_settings, y.n_elem, z);
    Model m;
    arma::vec eta, ps, lambda;
    arma::mat Th;
    sc.at(tilde, y, psi, Theta, nc, m, eta, ps, Th, lambda);
    const arma::vec h = GainFunc::psi2hpsi(ps, m.gain_code);
    const arma::vec dlag = Model::dloglik_dlag(y, h, m);
    const double x = nc ? Static::dloglike_dlogW_nc(y, ps, m) : std::numeric_limits<double>::quiet_NaN();
    return nv(Static::dlogJoint_deta(y, Th, lambda, dlag, eta, sc.layout, m, x));
}

// The unconstrained starting point of a case (eta2tilde of the model's values;
// a half-Cauchy W, which has no transform, keeps its value).
// [[Rcpp::export]]
Rcpp::NumericVector static_tilde0(Rcpp::List model_settings, Rcpp::List static_settings, unsigned int n) {
    StaticCase sc(model_settings, static_settings, n, R_NilValue);
    const bool hc = sc.W.infer && sc.W.name == "halfcauchy";
    const arma::vec eta = Static::init_eta(sc.layout, sc.model, true);
    Prior W = sc.W;
    if (hc) W.name = "invgamma";
    arma::vec t = Static::unconstrain(
        Static::make_layout(sc.names, W, sc.seas, sc.rho, sc.par1, sc.par2, sc.model, "probe"), eta);
    if (hc) t[0] = eta[0];
    return nv(t);
}

// [[Rcpp::export]]
Rcpp::NumericVector static_dloglike_dseas(arma::vec y, arma::vec lambda, std::string obs, double rho, arma::vec s,
                                arma::mat X, std::string link) {
    ZeroInflation zero;
    return nv(Static::dloglike_dseas(y, lambda, ObsDist(obs, 0.0, rho), zero, s, X, link));
}
