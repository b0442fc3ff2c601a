#ifndef VROX_MODEL_OBS_H
#define VROX_MODEL_OBS_H

// Link functions: the map between the linear predictor f_t and the mean
// parameter of the observation distribution. The observation density itself is
// ObsDist::loglike (model/dist.h) and its score Model::dloglik_deta
// (model/model.h); both are defined in obs.cpp.

#include "common.h"
#include "model/registry.h"

namespace LinkFunc {

// mu = g^-1(ft + mu0) with an optional scale, for the link's registry code
// (the Model resolves its keyword once; an unregistered keyword is code 0,
// the identity). The scalar form guards the exponential with
// exp(min(x, 700)); the vector form uses plain exp. The logistic mean is
// clamped to [EPS, 0.999] in both.
double ft2mu(double ft, Func code, double mu0 = 0.0, double scale = 1.0);
arma::vec ft2mu(const arma::vec &ft, Func code, double mu0 = 0.0, double scale = 1.0);

// Inverse link; no clamping.
double mu2ft(double mu, Func code, double mu0 = 0.0, double scale = 1.0);

} // namespace LinkFunc

#endif
