// Probes of the observation, transfer, system-equation and noise components.
#include "model/dist.h"
#include "model/gain.h"
#include "model/model.h"
#include "model/noise.h"
#include "model/obs.h"
#include "model/transfer.h"

namespace {
// A lag record from list(name, par1, par2, nL, Fphi = optional).
LagDist probe_lag_record(Rcpp::List l) {
    // Fields are filled in the order the fallback below needs them, since get_Fphi is given nL,
    // name, par1 and par2 from the record itself.
    LagDist d;
    d.name = Rcpp::as<std::string>(l["name"]);
    d.par1 = Rcpp::as<double>(l["par1"]);
    d.par2 = Rcpp::as<double>(l["par2"]);
    // A missing nL becomes 0, and that also turns off the computed Fphi below. Such a record keeps
    // the Fphi that LagDist starts with unless the list brings its own.
    d.nL = settings::has(l, "nL") ? Rcpp::as<unsigned int>(l["nL"]) : 0;
    // An Fphi in the list wins over a computed one and is not compared with nL, so a test can pass
    // arbitrary weights. With nL = 3 and no Fphi, the weights come from get_Fphi(3, name, par1,
    // par2).
    if (settings::has(l, "Fphi")) d.Fphi = Rcpp::as<arma::vec>(l["Fphi"]);
    else if (d.nL > 0) d.Fphi = LagDist::get_Fphi(d.nL, d.name, d.par1, d.par2);
    return d;
}
// A seasonality record from list(period, in_state, X, val), all optional.
Season probe_season_record(Rcpp::List s) {
    // Each key missing from the list leaves the Season default in place. Nothing is derived here:
    // a period without X does not build a design matrix, so a test that needs one has to pass it.
    Season se;
    if (settings::has(s, "period")) se.period = Rcpp::as<unsigned int>(s["period"]);
    if (settings::has(s, "in_state")) se.in_state = Rcpp::as<bool>(s["in_state"]);
    if (settings::has(s, "X")) se.X = Rcpp::as<arma::mat>(s["X"]);
    if (settings::has(s, "val")) se.val = Rcpp::as<arma::vec>(s["val"]);
    return se;
}
} // namespace

// ---- observation and link

// [[Rcpp::export]]
double probe_obs_ft2mu(double ft, std::string link, double mu0, double scale) {
    return LinkFunc::ft2mu(ft, link, mu0, scale);
}

// [[Rcpp::export]]
arma::vec probe_obs_ft2mu_vec(arma::vec ft, std::string link, double mu0, double scale) {
    // The arma::vec argument picks the vector overload of the function the scalar probe above
    // calls, so R can compare the two element by element.
    return LinkFunc::ft2mu(ft, link, mu0, scale);
}

// [[Rcpp::export]]
double probe_obs_mu2ft(double mu, std::string link, double mu0, double scale) {
    return LinkFunc::mu2ft(mu, link, mu0, scale);
}

// [[Rcpp::export]]
double probe_obs_loglike(double y, std::string obs, double lambda, double rho, bool lg) {
    return ObsDist::loglike(y, obs, lambda, rho, lg);
}

// [[Rcpp::export]]
double probe_obs_dloglik_deta(double eta, double y, double rho, std::string obs, std::string link) {
    // This is a static member, so no model is built and the obs and link keywords carry the whole
    // choice.
    return Model::dloglik_deta(eta, y, rho, obs, link);
}

// ---- transfer functions

// [[Rcpp::export]]
double probe_trans_sliding(unsigned int t, unsigned int nL, arma::vec y, arma::vec phi, arma::vec hpsi) {
    return TransFunc::transfer_sliding(t, nL, y, phi, hpsi);
}

// [[Rcpp::export]]
double probe_trans_iterative(arma::vec F, double hv, double yv, double kappa, double r) {
    return TransFunc::transfer_iterative(F, hv, yv, kappa, r);
}

// [[Rcpp::export]]
Rcpp::List probe_trans_nbcoef(double kappa, double r) {
    // Only the two parameters are set, kappa in par1 and r in par2; both results are then taken
    // from this same record.
    LagDist d;
    d.par1 = kappa;
    d.par2 = r;
    return Rcpp::List::create(Rcpp::Named("coef") = d.nbinom_coef(), Rcpp::Named("a0") = d.nbinom_a0());
}

// [[Rcpp::export]]
double probe_trans_ft_state(std::string ftrans, std::string fgain, Rcpp::List lag, Rcpp::List season,
                            int t, arma::vec theta, arma::vec y) {
    return TransFunc::func_ft(ftrans, fgain, probe_lag_record(lag), probe_season_record(season), t, theta, y);
}

// [[Rcpp::export]]
double probe_trans_ft_path(unsigned int t, arma::vec y, arma::vec f, arma::vec hpsi, Rcpp::List lag,
                           std::string ftrans) {
    return TransFunc::func_ft(t, y, f, hpsi, probe_lag_record(lag), ftrans);
}

// The cache of a lag record follows its parameters: the same record is used
// before and after changing par1 and par2, and compared with fresh records.
// [[Rcpp::export]]
arma::mat probe_trans_cache(Rcpp::List lag, arma::vec par1s, arma::vec par2s, unsigned int t,
                            arma::vec y, arma::vec f, arma::vec hpsi, std::string ftrans) {
    // Built once, outside the loop, so whatever one pass leaves in the record is still there in
    // the next.
    LagDist d = probe_lag_record(lag);
    arma::mat out(par1s.n_elem, 2);
    // par2s is read at the same index as par1s, and operator[] in Armadillo does no bounds check,
    // so it must be at least as long.
    for (arma::uword i = 0; i < par1s.n_elem; i++) {
        // The fields are assigned directly and Fphi is not recomputed here. Following the new
        // values is left to func_ft.
        d.par1 = par1s[i];
        d.par2 = par2s[i];
        out(i, 0) = TransFunc::func_ft(t, y, f, hpsi, d, ftrans);
        // This record also starts from the parameters of the list and is changed afterwards, just
        // like the reused one. The two columns can therefore differ only through what earlier
        // passes left in d. With par1s = (0.2, 0.5), the second row has d already used at 0.2,
        // while the fresh record never saw that value.
        LagDist fresh = probe_lag_record(lag);
        fresh.par1 = par1s[i];
        fresh.par2 = par2s[i];
        out(i, 1) = TransFunc::func_ft(t, y, f, hpsi, fresh, ftrans);
    }
    return out;
}

// [[Rcpp::export]]
arma::vec probe_trans_Ft(std::string ftrans, std::string fgain, Rcpp::List lag, int t, arma::vec theta,
                         arma::vec y, unsigned int p, bool in_state) {
    return TransFunc::func_Ft(ftrans, fgain, probe_lag_record(lag), t, theta, y, p, in_state);
}

// [[Rcpp::export]]
arma::vec probe_trans_init_Ft(unsigned int nP, std::string ftrans, unsigned int p, bool in_state) {
    return TransFunc::init_Ft(nP, ftrans, p, in_state);
}

// [[Rcpp::export]]
arma::vec probe_trans_psi2theta_t(unsigned int t, arma::vec psi, arma::vec f, std::string ftrans,
                                  Rcpp::List lag, bool shift) {
    return TransFunc::psi2theta(t, psi, f, ftrans, probe_lag_record(lag), shift);
}

// [[Rcpp::export]]
arma::mat probe_trans_psi2theta(arma::vec psi, arma::vec y, std::string ftrans, std::string fgain,
                                Rcpp::List lag) {
    // Without a time index the call resolves to the overload that returns a matrix, and it needs y
    // and the gain keyword as well.
    return TransFunc::psi2theta(psi, y, ftrans, fgain, probe_lag_record(lag));
}

// ---- system equations

// [[Rcpp::export]]
arma::mat probe_sys_init_Gt(unsigned int nP, Rcpp::List lag, std::string fsys, unsigned int p, bool in_state) {
    return SysEq::init_Gt(nP, probe_lag_record(lag), fsys, p, in_state);
}

// [[Rcpp::export]]
arma::vec probe_sys_gt(std::string fsys, std::string fgain, Rcpp::List lag, arma::vec theta, double y_prev,
                       unsigned int p, bool in_state) {
    return SysEq::func_gt(fsys, fgain, probe_lag_record(lag), theta, y_prev, p, in_state);
}

// [[Rcpp::export]]
arma::mat probe_sys_Gt(arma::mat G, std::string fsys, std::string fgain, Rcpp::List lag, arma::vec theta,
                       double y_prev) {
    // G is updated in place, so any entry that func_Gt does not write comes back as the caller
    // passed it. A test normally starts from the matrix of probe_sys_init_Gt.
    SysEq::func_Gt(G, fsys, fgain, probe_lag_record(lag), theta, y_prev);
    return G;
}

// [[Rcpp::export]]
arma::vec probe_sys_backward(std::string fsys, std::string fgain, Rcpp::List lag, arma::vec theta_next,
                             double y_t, double e, unsigned int p, bool in_state) {
    return SysEq::func_backward_gt(fsys, fgain, probe_lag_record(lag), theta_next, y_t, e, p, in_state);
}

// Keyword forms against the code (Model) forms on a model built from settings.
// [[Rcpp::export]]
Rcpp::List probe_trans_parity(Rcpp::List settings, int t, arma::vec theta, arma::vec y, arma::vec f,
                              arma::vec hpsi) {
    Model m(settings);
    // The keyword forms take the period and in_state as arguments, while the model forms get only
    // m. Reading both from m keeps the two sides on the same season.
    const unsigned int p = m.season.period;
    const bool in_state = m.season.in_state;
    // This must come before the func_ft calls, which receive the season through m. The design is
    // sized by the full length of y, and with period 0 X stays as the constructor left it.
    if (p != 0) m.season.X = build_season_X(p, y.n_elem, m.season.P);
    const unsigned int tu = static_cast<unsigned int>(t);
    Rcpp::List out;
    // In each pair the keyword result comes first and the model result second.
    out["ft_state"] = Rcpp::NumericVector::create(
        TransFunc::func_ft(m.ftrans, m.fgain, m.dlag, m.season, t, theta, y), TransFunc::func_ft(m, t, theta, y));
    out["ft_path"] = Rcpp::NumericVector::create(TransFunc::func_ft(tu, y, f, hpsi, m.dlag, m.ftrans),
                                                 TransFunc::func_ft(m, tu, y, f, hpsi));
    // The previous observation is y[t - 1], so t must be at least 1; t = 1 reads y[0]. These
    // results are vectors, so each form gets its own entry instead of sharing a pair.
    out["gt_str"] = SysEq::func_gt(m.fsys, m.fgain, m.dlag, theta, y[t - 1], p, in_state);
    out["gt_model"] = SysEq::func_gt(m, theta, y[t - 1]);
    // For the ramp gain neither Ft entry is added. In R both lookups then give NULL, and comparing
    // them would pass without testing anything.
    if (m.gain_code != AVAIL::ramp) {
        out["Ft_str"] = TransFunc::func_Ft(m.ftrans, m.fgain, m.dlag, t, theta, y, p, in_state);
        out["Ft_model"] = TransFunc::func_Ft(m, t, theta, y);
    }
    return out;
}

// [[Rcpp::export]]
arma::vec probe_model_wt2lambda(Rcpp::List settings, arma::vec y, arma::vec w, unsigned int p, arma::mat X,
                                arma::vec seas) {
    // The period, design and seasonal values come from the arguments p, X and seas, not from the
    // season in the settings.
    Model m(settings);
    return m.wt2lambda(y, w, p, X, seas);
}

// [[Rcpp::export]]
arma::vec probe_model_dloglik_dlag(arma::vec y, arma::vec hpsi, unsigned int nL, std::string lag,
                                   double par1, double par2, std::string obs, double rho,
                                   Rcpp::List season, bool inflated, arma::vec z, std::string link) {
    // rho belongs in the second parameter, so 0.0 only fills the first.
    ObsDist dobs(obs, 0.0, rho);
    ZeroInflation zero;
    zero.inflated = inflated;
    // z is stored as given, without going through setZ.
    zero.z = z;
    return Model::dloglik_dlag(y, hpsi, nL, lag, par1, par2, dobs, probe_season_record(season), zero, link);
}

// ---- noise, seasonality, zero inflation

// [[Rcpp::export]]
arma::vec probe_noise_sample(std::string name, double W, double w0, unsigned int nT, bool cumulative,
                             Rcpp::Nullable<Rcpp::NumericVector> constant = R_NilValue) {
    ErrDist d;
    d.name = name;
    d.par1 = W;
    d.par2 = w0;
    return ErrDist::sample(d, nT, cumulative, constant);
}

// [[Rcpp::export]]
arma::mat probe_noise_season_X(unsigned int p, unsigned int nT, arma::mat P) {
    return build_season_X(p, nT, P);
}

// [[Rcpp::export]]
Rcpp::List probe_noise_setZ(arma::vec v, unsigned int nT, bool inflated) {
    ZeroInflation zi;
    // The flag is set before setZ runs and read back afterwards, so a test can see whether the
    // call changed it.
    zi.inflated = inflated;
    zi.setZ(v, nT);
    return Rcpp::List::create(Rcpp::Named("z") = zi.z, Rcpp::Named("prob") = zi.prob,
                              Rcpp::Named("inflated") = zi.inflated);
}

// [[Rcpp::export]]
Rcpp::List probe_noise_simulateZ(unsigned int nT, bool inflated, double intercept, double coef,
                                 arma::vec beta, arma::mat X) {
    ZeroInflation zi;
    zi.inflated = inflated;
    zi.intercept = intercept;
    zi.coef = coef;
    zi.beta = beta;
    zi.X = X;
    // The coefficients and X must be in place before this call. Its results are left in the
    // record, which is why z and prob are read from there.
    zi.simulateZ(nT);
    return Rcpp::List::create(Rcpp::Named("z") = zi.z, Rcpp::Named("prob") = zi.prob);
}
