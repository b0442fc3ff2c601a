#ifndef VROX_MODEL_PRIOR_H
#define VROX_MODEL_PRIOR_H

// Prior distributions of the static parameters (the Gaussian densities are
// in model/gauss.h, included here for the callers that used to find them here).
//
// Prior families are named by keywords of AVAIL::dist_list. For the three
// "half" families (half-Cauchy, half-t, half-normal) the parameter value x is
// a variance W = sigma^2 while the prior is placed on the standard deviation
// sigma. The optional change-of-variable ("jac") terms turn a density of x
// into the density of the unconstrained value the engines move: ln x for
// positive parameters, logit x for the beta family.

#include "common.h"
#include "model/dist.h"
#include "model/gauss.h"
#include "model/registry.h"

struct Prior : public Dist {
    bool infer = false;  // whether the parameter is inferred
    // Scale of the random-walk proposal of an engine that updates this
    // parameter by Metropolis-Hastings. It multiplies the engine's own
    // proposal standard deviation, so 1 (use the engine's scale unchanged) is
    // the neutral default; the samplers' settings use the same value.
    double mh_sd = 1.0;

    Prior() = default;
    Prior(const std::string &name_, double par1_, double par2_, bool infer_ = false,
          double mh_sd_ = 1.0)
        : Dist(name_, par1_, par2_), infer(infer_), mh_sd(mh_sd_) {}

    // Starts from invgamma(0.01, 0.01), then reads "prior_name",
    // "prior_param", "infer" (else false) and "mh_sd" (else unchanged).
    void init(const Rcpp::List &settings);

    // Log density (log = true) or density of the prior at x. With jac != 0 it
    // is the density of the family's own unconstrained coordinate: ln x for
    // the inverse-gamma, gamma, half-t and half-normal families, logit x for
    // the beta (each with its change-of-variable term); the other families
    // ignore jac.
    // Never fails: a family without a density is flat (0 on the log scale).
    static double dprior(double x, const Dist &dist, bool log, double jac);
    static double dprior(double x, AVAIL::Dist code, double par1, double par2, bool log, double jac);

    // Derivative of the log prior: with jac, the derivative of
    // dprior(x, log = true, jac = 1) with respect to the family's own
    // coordinate (ln x, logit x, or x for the gaussian); without, on the
    // natural scale. Only the gaussian, inverse-gamma, gamma, beta, half-t
    // and half-normal families have one; the others fail.
    static double dlogprior_dpar(double x, const Dist &dist, bool jac, bool flip);
    static double dlogprior_dpar(double x, const Dist &dist, AVAIL::Dist code, bool jac, bool flip);
};


#endif
