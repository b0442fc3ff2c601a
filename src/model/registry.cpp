/*
 * Builds the keyword tables that turn text settings into enumeration codes. Each map_ function
 * returns a fresh table by value, with aliases as extra keys on one code, and fill_registries
 * assigns most of them to the globals that AVAIL::lookup searches. Until that fill the globals are
 * empty, so a lookup yields code 0 whatever the keyword. A word can carry different codes in
 * different tables, so the table searched matters as much as the word.
 */
#include "model/registry.h"
#include "model/dist.h"
#include "engines.h"

namespace AVAIL {

AlgoMap algo_list;
LossMap loss_list;
ParamMap static_param_list;
ParamMap tuning_param_list;
DistMap dist_list;

// The method keywords are those of the engine table (engines.cpp): its
// names and aliases.
AlgoMap map_algorithm() {
    AlgoMap m;
    for (const engines::Engine &e : engines::table()) {
        // Names and aliases share one key space and operator[] overwrites, so a word claimed by
        // two engines would go to the later one without an error.
        m[e.name] = e.code;
        for (const char *a : e.aliases) m[a] = e.code;
    }
    return m;
}

LossMap map_loss_func() {
    LossMap m;
    m["l1"] = l1;
    m["absolute"] = l1;
    m["mae"] = l1;
    m["l2"] = l2;
    m["quadratic"] = l2;
    m["rmse"] = l2;
    m["mse"] = l2;
    return m;
}

ParamMap map_static_param() {
    ParamMap m;
    // Keys are case-sensitive, hence both spellings. W is code 0, so a missed keyword also comes
    // back from lookup as W; only a find on the map tells them apart.
    m["W"] = W;
    m["w"] = W;
    m["seas"] = seas;
    m["rho"] = rho;
    m["delta"] = rho;
    m["kappa"] = kappa;
    m["r"] = r;
    m["mu"] = mu;
    m["sd"] = sd;
    m["lag_par1"] = lag_par1;
    m["par1"] = lag_par1;
    m["lag_par2"] = lag_par2;
    m["par2"] = lag_par2;
    m["zintercept"] = zintercept;
    m["zzcoef"] = zzcoef;
    return m;
}

ParamMap map_tuning_param() {
    ParamMap m;
    m["W"] = W;
    m["w"] = W;
    for (const char *k : {"discount_factor", "discountfactor", "discount factor"})
        m[k] = discount_factor;
    for (const char *k : {"num_backward", "numbackward"}) m[k] = num_backward;
    for (const char *k : {"learning_rate", "learningrate", "learning rate", "learn_rate",
                          "learnrate", "learn rate"})
        m[k] = learning_rate;
    for (const char *k : {"step_size", "stepsize", "step size", "eps_step_size", "epsstepsize",
                          "eps step size", "eps_step", "epsstep", "eps step", "eps"})
        m[k] = step_size;
    // The loop variable k hides the enumerator only inside the loops above; here k is AVAIL::k,
    // code 11.
    m["k"] = k;
    return m;
}

DistMap map_dist() {
    DistMap m;
    m["lognorm"] = lognorm;
    m["koyama"] = lognorm;
    // Here and in ObsDist "nbinom" gives nbinomm (1), but in LagDist it gives nbinomp (2).
    m["nbinom"] = nbinomm;
    m["nbinomm"] = nbinomm;
    m["nbinomp"] = nbinomp;
    m["solow"] = nbinomp;
    m["poisson"] = poisson;
    m["gaussian"] = gaussian;
    m["normal"] = gaussian;
    for (const char *k : {"invgamma", "ig", "inv-gamma", "inv_gamma"}) m[k] = invgamma;
    m["gamma"] = gamma;
    m["beta"] = beta;
    for (const char *k : {"halfcauchy", "half-cauchy", "half_cauchy"}) m[k] = halfcauchy;
    for (const char *k : {"halft", "half-t", "half_t"}) m[k] = halft;
    for (const char *k : {"halfnormal", "half-normal", "half_normal"}) m[k] = halfnormal;
    for (const char *k : {"uniform", "flat", "identity"}) m[k] = uniform;
    m["constant"] = constant;
    return m;
}

// Assignment replaces a whole table, so a second call rebuilds the contents instead of adding to
// them, and invalidates iterators held into the old ones.
void fill_registries() {
    algo_list = map_algorithm();
    LinkFunc::link_list = LinkFunc::map_link_func();
    ObsDist::obs_list = ObsDist::map_obs_dist();
    SysEq::sys_list = SysEq::map_sys_eq();
    TransFunc::trans_list = TransFunc::map_trans_func();
    GainFunc::gain_list = GainFunc::map_gain_func();
    LagDist::lag_list = LagDist::map_lag_dist();
    ErrDist::err_list = ErrDist::map_err_dist();
    static_param_list = map_static_param();
    tuning_param_list = map_tuning_param();
    loss_list = map_loss_func();
    dist_list = map_dist();
}

} // namespace AVAIL

namespace LinkFunc {
FuncMap link_list;
FuncMap map_link_func() {
    FuncMap m;
    m["identity"] = identity;
    m["exponential"] = exponential;
    // This is LinkFunc::logistic, code 2; AVAIL::logistic is 4 and AVAIL's 2 is softplus, so link
    // and gain codes must not be mixed. Static::dloglike_dseas lower-cases the link before its
    // lookup, so keys must stay lower case.
    m["logistic"] = logistic;
    return m;
}
} // namespace LinkFunc

namespace GainFunc {
AVAIL::FuncMap gain_list;
AVAIL::FuncMap map_gain_func() {
    AVAIL::FuncMap m;
    m["identity"] = AVAIL::identity;
    m["exponential"] = AVAIL::exponential;
    m["softplus"] = AVAIL::softplus;
    m["ramp"] = AVAIL::ramp;
    m["logistic"] = AVAIL::logistic;
    return m;
}
} // namespace GainFunc

namespace TransFunc {
TransMap trans_list;
TransMap map_trans_func() {
    TransMap m;
    for (const char *k : {"sliding", "slide", "koyama"}) m[k] = sliding;
    for (const char *k : {"iterative", "iter", "solow"}) m[k] = iterative;
    return m;
}
} // namespace TransFunc

namespace SysEq {
SysMap sys_list;
SysMap map_sys_eq() {
    SysMap m;
    m["identity"] = identity;
    m["shift"] = shift;
    m["nbinom"] = nbinom;
    return m;
}
} // namespace SysEq

namespace LBA {
// A lookup may run on the returned temporary, since it hands back the code by value.
DiscountMap map_discount_type() {
    DiscountMap m;
    m["all_elems"] = all_elems;
    m["all_lag_elems"] = all_lag_elems;
    m["first_elem"] = first_elem;
    return m;
}
} // namespace LBA

AVAIL::DistMap ObsDist::obs_list;
// No keyword here maps to lognorm (0), so a miss stays distinguishable: the seasonal and rho
// scores in static.cpp then take their default branch and add 0.
AVAIL::DistMap ObsDist::map_obs_dist() {
    AVAIL::DistMap m;
    m["nbinom"] = AVAIL::nbinomm;
    m["nbinomm"] = AVAIL::nbinomm;
    m["nbinomp"] = AVAIL::nbinomp;
    m["poisson"] = AVAIL::poisson;
    m["gaussian"] = AVAIL::gaussian;
    m["normal"] = AVAIL::gaussian;
    return m;
}

AVAIL::DistMap LagDist::lag_list;
// Here code 0 is a real choice: "gamma", known to dist_list but absent from this table, looks up
// as lognorm.
AVAIL::DistMap LagDist::map_lag_dist() {
    AVAIL::DistMap m;
    m["lognorm"] = AVAIL::lognorm;
    m["koyama"] = AVAIL::lognorm;
    m["nbinom"] = AVAIL::nbinomp;
    m["nbinomp"] = AVAIL::nbinomp;
    m["solow"] = AVAIL::nbinomp;
    m["uniform"] = AVAIL::uniform;
    m["flat"] = AVAIL::uniform;
    m["identity"] = AVAIL::uniform;
    return m;
}

AVAIL::DistMap ErrDist::err_list;
AVAIL::DistMap ErrDist::map_err_dist() {
    AVAIL::DistMap m;
    m["gaussian"] = AVAIL::gaussian;
    m["normal"] = AVAIL::gaussian;
    m["constant"] = AVAIL::constant;
    return m;
}
