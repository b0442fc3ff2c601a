#ifndef VROX_MODEL_OBS_H
#define VROX_MODEL_OBS_H

// Link functions: the map between the linear predictor f_t and the mean
// parameter of the observation distribution. The observation density itself is
// ObsDist::loglike (model/dist.h) and its score Model::dloglik_deta
// (model/model.h); both are defined in obs.cpp.

#include "common.h"
#include "model/registry.h"

namespace LinkFunc {

// mu = g^-1(ft + mu0) with an optional scale. The scalar form looks the keyword
// up as given and guards the exponential with exp(min(x, 700)); the vector form
// lower-cases the keyword and uses plain exp. The logistic mean is clamped to
// [EPS, 0.999] in both.
double ft2mu(double ft, const std::string &link, double mu0 = 0.0, double scale = 1.0);
double ft2mu(double ft, Func code, double mu0 = 0.0, double scale = 1.0);
arma::vec ft2mu(const arma::vec &ft, const std::string &link, double mu0 = 0.0, double scale = 1.0);
arma::vec ft2mu(const arma::vec &ft, Func code, double mu0 = 0.0, double scale = 1.0);

// Inverse link (keyword lower-cased); no clamping.
double mu2ft(double mu, const std::string &link, double mu0 = 0.0, double scale = 1.0);
double mu2ft(double mu, Func code, double mu0 = 0.0, double scale = 1.0);

} // namespace LinkFunc

#endif
