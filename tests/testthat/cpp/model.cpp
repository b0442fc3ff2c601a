/*
 * Lets R tests look inside a constructed Model, query the keyword registries and evaluate the gain
 * and lag functions directly. probe_model copies the fields of a model into a flat list, and
 * probe_lookup returns the code behind a keyword, so the codes of a model can be set against the
 * registries. The remaining probes forward their arguments unchanged, which leaves any checking of
 * values to the library functions.
 */
#include "model/model.h"
#include "model/gain.h"
#include "model/lag.h"

// [[Rcpp::export]]
Rcpp::List probe_model(Rcpp::List settings) {
    Model m(settings);
    // The list is flat although the fields come from nested components, so a new entry needs an
    // unused name; assigning to an existing one would replace its value.
    Rcpp::List out;
    out["nP"] = m.nP; out["obs"] = m.dobs.name;
    out["obs_par"] = Rcpp::NumericVector::create(m.dobs.par1, m.dobs.par2);
    out["lag"] = m.dlag.name;
    out["lag_par"] = Rcpp::NumericVector::create(m.dlag.par1, m.dlag.par2);
    out["nL"] = m.dlag.nL; out["truncated"] = m.dlag.truncated;
    out["prob_thres"] = m.dlag.prob_thres; out["Fphi"] = m.dlag.Fphi;
    out["fsys"] = m.fsys; out["ftrans"] = m.ftrans; out["flink"] = m.flink; out["fgain"] = m.fgain;
    // W and w0 are the two parameters of the state error, par1 and par2, not separate fields of
    // the model.
    out["err"] = m.derr.name; out["W"] = m.derr.par1; out["w0"] = m.derr.par2;
    out["full_rank"] = m.derr.full_rank; out["var"] = m.derr.var;
    out["in_state"] = m.season.in_state; out["period"] = m.season.period;
    out["val"] = m.season.val; out["P"] = m.season.P;
    out["inflated"] = m.zero.inflated; out["intercept"] = m.zero.intercept;
    out["coef"] = m.zero.coef; out["beta"] = m.zero.beta;
    // Integer codes sit beside the names above so that a test can check that both describe the
    // same choice.
    out["codes"] = Rcpp::IntegerVector::create(
        Rcpp::_["obs"] = m.obs_code, Rcpp::_["lag"] = m.lag_code, Rcpp::_["err"] = m.err_code,
        Rcpp::_["gain"] = m.gain_code, Rcpp::_["link"] = m.link_code,
        Rcpp::_["trans"] = m.trans_code, Rcpp::_["sys"] = m.sys_code);
    return out;
}

// Code of a keyword in one of the named registries, and the registry's size
// afterwards (a lookup must never insert).
// [[Rcpp::export]]
Rcpp::IntegerVector probe_lookup(std::string registry, std::string key) {
    // Both placeholders are overwritten by whichever branch matches; an unknown registry name
    // stops with an R error instead of returning them.
    int code = -1, size = -1;
    // In each branch the size is read after the lookup, and that order matters: if a lookup
    // inserted a missing key, a registry of 5 entries would report 6, whereas a size read first
    // would hide it. The discount branch differs from the others in building a local map and
    // lowercasing the key itself before the lookup.
    if (registry == "algo") { code = AVAIL::lookup(AVAIL::algo_list, key); size = AVAIL::algo_list.size(); }
    else if (registry == "loss") { code = AVAIL::lookup(AVAIL::loss_list, key); size = AVAIL::loss_list.size(); }
    else if (registry == "static_param") { code = AVAIL::lookup(AVAIL::static_param_list, key); size = AVAIL::static_param_list.size(); }
    else if (registry == "tuning_param") { code = AVAIL::lookup(AVAIL::tuning_param_list, key); size = AVAIL::tuning_param_list.size(); }
    else if (registry == "dist") { code = AVAIL::lookup(AVAIL::dist_list, key); size = AVAIL::dist_list.size(); }
    else if (registry == "obs") { code = AVAIL::lookup(ObsDist::obs_list, key); size = ObsDist::obs_list.size(); }
    else if (registry == "lag") { code = AVAIL::lookup(LagDist::lag_list, key); size = LagDist::lag_list.size(); }
    else if (registry == "err") { code = AVAIL::lookup(ErrDist::err_list, key); size = ErrDist::err_list.size(); }
    else if (registry == "gain") { code = AVAIL::lookup(GainFunc::gain_list, key); size = GainFunc::gain_list.size(); }
    else if (registry == "link") { code = AVAIL::lookup(LinkFunc::link_list, key); size = LinkFunc::link_list.size(); }
    else if (registry == "trans") { code = AVAIL::lookup(TransFunc::trans_list, key); size = TransFunc::trans_list.size(); }
    else if (registry == "sys") { code = AVAIL::lookup(SysEq::sys_list, key); size = SysEq::sys_list.size(); }
    else if (registry == "discount") { LBA::DiscountMap m = LBA::map_discount_type(); code = AVAIL::lookup(m, tolower_str(key)); size = m.size(); }
    else Rcpp::stop("unknown registry");
    // Position matters to the caller: the code comes first, then the size, and neither is named.
    return Rcpp::IntegerVector::create(code, size);
}

// [[Rcpp::export]]
double probe_hpsi_scalar(double psi, std::string gain) { return GainFunc::psi2hpsi(psi, gain); }

// [[Rcpp::export]]
arma::vec probe_hpsi_vec(arma::vec psi, std::string gain) { return GainFunc::psi2hpsi(psi, gain); }

// [[Rcpp::export]]
arma::mat probe_hpsi_mat(arma::mat psi, std::string gain) { return GainFunc::psi2hpsi(psi, gain); }

// [[Rcpp::export]]
arma::vec probe_dhpsi_vec(arma::vec psi, std::string gain) { return GainFunc::psi2dhpsi(psi, gain); }

// [[Rcpp::export]]
arma::vec probe_get_Fphi(unsigned int nL, std::string name, double par1, double par2) {
    // Goes through the form that takes the distribution by name; the MCMC test case calls get_Fphi
    // with the model's integer code instead.
    return LagDist::get_Fphi(nL, name, par1, par2);
}

// [[Rcpp::export]]
arma::mat probe_get_Fphi_grad(unsigned int nL, std::string name, double par1, double par2) {
    // Takes the same arguments as probe_get_Fphi, so a test can evaluate both at one point and set
    // the gradient against differences of the weights.
    return LagDist::get_Fphi_grad(nL, name, par1, par2);
}

// [[Rcpp::export]]
unsigned int probe_get_nlag(std::string name, double par1, double par2, double p,
                            unsigned int max_lag, unsigned int min_lag) {
    // The upper bound on the lag comes before the lower one. Both are unsigned int, so swapping
    // them would still compile.
    return LagDist::get_nlag(name, par1, par2, p, max_lag, min_lag);
}
