/*
 * Turns the R settings list into the checked state that a variational engine works from, and
 * supplies the step rule for its gradient ascent. The constructor goes from plain counts to checks
 * to priors, and Static::init_prior then fills the selection and m, on which the layout and the
 * draw stores depend. AdaDelta shares nothing with that state: it keeps its own running means, and
 * its result depends on the order of the gradients it has been given.
 */
#include "vb/variational.h"

#include "model/static.h"

#include <algorithm>
#include <cmath>

namespace VB {

namespace {

unsigned int read_count(const Rcpp::List &s, const char *key) { return settings::count(s, key, 0, "VB::Hybrid"); }

// A settings entry that looks like a static-parameter block (a list with an
// "infer" entry) under a name the engine does not read would be ignored
// without a word; refuse it instead, so that a misspelt "w" or an
// unsupported "kappa" does not silently leave the parameter fixed.
void check_param_blocks(const Rcpp::List &s) {
    // Without names there is no key to compare or to quote in the error message.
    if (Rf_isNull(s.names())) return;
    const Rcpp::CharacterVector nm = s.names();
    // Matched exactly, case included. The two zero-inflation switches are absent because a
    // TRUE/FALSE value is not a list and is skipped below; given as a list with "infer", they
    // would be refused.
    static const char *known[] = {"W", "seas", "rho", "par1", "par2"};
    for (R_xlen_t i = 0; i < s.size(); i++) {
        SEXP e = s[i];
        if (TYPEOF(e) != VECSXP) continue;
        const Rcpp::List blk(e);
        if (!settings::has(blk, "infer")) continue;
        const std::string key = Rcpp::as<std::string>(nm[i]);
        if (std::find_if(std::begin(known), std::end(known), [&](const char *k) { return key == k; }) !=
            std::end(known))
            continue;
        throw std::invalid_argument("VB::Hybrid: unknown static parameter \"" + key +
                                    "\"; the parameters that can be inferred are W, seas, rho, par1, par2 "
                                    "(lists) and zintercept, zzcoef (TRUE/FALSE).");
    }
}

} // namespace

// Settings absent from s keep the initial values declared in the class.
VariationalBayes::VariationalBayes(const Model &model, const Rcpp::List &s) {
    if (settings::has(s, "nsample")) nsample = read_count(s, "nsample");
    // niter takes precedence: with niter = 2000 and nburnin = 500 the engine runs with 2000, and
    // nburnin is read only when niter is absent.
    if (settings::has(s, "niter"))
        niter = read_count(s, "niter");
    else if (settings::has(s, "nburnin"))
        niter = read_count(s, "nburnin");
    if (settings::has(s, "num_particle")) num_particle = read_count(s, "num_particle");
    if (settings::has(s, "num_particle_sample")) num_particle_sample = read_count(s, "num_particle_sample");
    if (settings::has(s, "use_discount")) use_discount = Rcpp::as<bool>(s["use_discount"]);
    if (settings::has(s, "discount_factor")) discount_factor = Rcpp::as<double>(s["discount_factor"]);

    if (nsample == 0) throw std::invalid_argument("VB::Hybrid: \"nsample\" must be at least 1.");
    if (num_particle == 0) throw std::invalid_argument("VB::Hybrid: \"num_particle\" must be at least 1.");
    if (num_particle_sample == 0)
        throw std::invalid_argument("VB::Hybrid: \"num_particle_sample\" must be at least 1.");
    // Written as a negated range test so that NaN, which fails every comparison, is refused too.
    // The factor is not checked when discounting is off.
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("VB::Hybrid: \"discount_factor\" must lie in (0, 1].");

    check_param_blocks(s);
    // Must precede the layout, infer_any and the stores, which all read what it fills in.
    Static::init_prior(param_selected, m, W_prior, seas_prior, rho_prior, par1_prior, par2_prior, infer_zintercept,
                       infer_zzcoef, s, model);
    layout = Static::make_layout(param_selected, W_prior, seas_prior, rho_prior, par1_prior, par2_prior, model,
                                 "VB::Hybrid");
    infer_any = m > 0;

    // Stores of parameters that are not inferred stay empty, so their size tells whether draws
    // exist.
    if (selected("W")) W_stored.zeros(nsample);
    if (selected("seas")) seas_stored.zeros(model.season.period, nsample);
    if (selected("rho")) rho_stored.zeros(nsample);
    if (selected("par1")) par1_stored.zeros(nsample);
    if (selected("par2")) par2_stored.zeros(nsample);
    if (infer_zintercept) zintercept_stored.zeros(nsample);
    if (infer_zzcoef) zzcoef_stored.zeros(nsample);
}

bool VariationalBayes::selected(const char *name) const {
    return std::find(param_selected.begin(), param_selected.end(), name) != param_selected.end();
}

// The five values repeat the initialisers in the class, so a changed default has to be changed in
// both places.
Rcpp::List VariationalBayes::default_settings() {
    Rcpp::List out = Static::default_settings();
    out["nsample"] = 1000;
    out["niter"] = 5000;
    out["num_particle"] = 500;
    out["use_discount"] = false;
    out["discount_factor"] = 0.95;
    return out;
}

AdaDelta::AdaDelta(arma::uword n, double learning_rate_, double eps_step_size_)
    : change(n, arma::fill::zeros), E_g2(n, arma::fill::zeros), E_delta2(n, arma::fill::zeros),
      rho(n, arma::fill::zeros), learning_rate(learning_rate_), eps_step_size(eps_step_size_) {}

// Returns a reference to the member change, which the next call overwrites. A gradient of the
// wrong length throws before any running mean is touched.
const arma::vec &AdaDelta::update_grad(const arma::vec &g) {
    if (g.n_elem != change.n_elem)
        throw std::invalid_argument("VB::AdaDelta::update_grad: the gradient has " + std::to_string(g.n_elem) +
                                    " entries, the optimiser " + std::to_string(change.n_elem) + ".");
    const double r = learning_rate, e = eps_step_size;
    for (arma::uword j = 0; j < g.n_elem; j++) {
        // The current gradient enters its mean before the scale is formed, while E_delta2 still
        // holds past steps only, since this step is not known yet.
        E_g2[j] = (1.0 - r) * E_g2[j] + r * g[j] * g[j];
        // The offset e gets the optimiser moving: E_delta2 starts at zero, and without e every
        // step would stay zero. With r = 0.01, e = 1e-6 and a first gradient of 1, the scale is
        // sqrt(1e-6 / 0.010001), about 0.01; a first gradient of 100 also gives a step of about
        // 0.01.
        rho[j] = std::sqrt((E_delta2[j] + e) / (E_g2[j] + e));
        change[j] = rho[j] * g[j];
        E_delta2[j] = (1.0 - r) * E_delta2[j] + r * change[j] * change[j];
    }
    return change;
}

} // namespace VB
