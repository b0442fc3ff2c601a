#ifndef VROX_MODEL_LAG_H
#define VROX_MODEL_LAG_H

// Discretised lag (serial-interval) distributions. The record-level operations
// (LagDist::get_Fphi, get_Fphi_grad, get_nlag) are declared in model/dist.h.

#include "common.h"

namespace lognorm {
// phi_d = F(d) - F(d - 1), phi_1 = F(1), F the lognormal CDF; not renormalised,
// so the weights sum to F(nL).
arma::vec dlognorm(unsigned int nL, double mu, double sigma2);
} // namespace lognorm

namespace nbinom {
// phi_l = choose(r + l - 2, l - 1) kappa^(l-1) (1 - kappa)^r: the probability of
// l - 1 failures with failure probability kappa and size r.
arma::vec dnbinom(unsigned int nL, double kappa, double r);
// Binomial coefficient choose(trunc(r + i - 1), i) through the beta function in
// extended precision, so that large r stays accurate.
double binom_coef(unsigned int i, double r);
} // namespace nbinom

// Mean and variance of a serial interval <-> parameters of the log lag.
arma::vec serial_to_lognorm(double m, double v);
arma::vec lognorm_to_serial(double mu, double sigma2);

#endif
