#ifndef VROX_VB_PROPOSAL_H
#define VROX_VB_PROPOSAL_H

// The variational family of the hybrid engine: a Gaussian factor model pushed
// through an elementwise inverse Yeo-Johnson transformation.
//
//   z ~ N(0, I_k),  eps ~ N(0, I_m)  independent,
//   x = mu + B z + d * eps             so x ~ N(mu, Sigma), Sigma = B B' + diag(d^2),
//   theta_j = YJ^-1(x_j; lambda_j)     for every j.
//
// The Gaussian factor structure captures correlations between the m
// unconstrained static parameters at O(m k) cost; the Yeo-Johnson shapes
// lambda_j in (0, 2) let each marginal be skewed either way (lambda = 1 is the
// identity, lambda < 1 compresses the right tail of theta, lambda > 1 the
// left). With a(t) = lambda for t >= 0 and a(t) = 2 - lambda for t < 0,
//
//   YJ(theta)   = sign(theta) ((1 + |theta|)^a - 1) / a     (log1p(|theta|) when a = 0),
//   YJ^-1(x)    = sign(x) ((1 + a |x|)^(1/a) - 1)           (expm1(|x|) when a = 0),
//   dtheta/dx   = (1 + a |x|)^(1/a - 1),
//   dx/dtheta   = (1 + |theta|)^((lambda - 1) sign(theta)).
//
// The shapes are optimised in omega = log(lambda / (2 - lambda)), so that any
// real omega maps into (0, 2); gamma below is d theta / d omega at fixed x:
//
//   d theta / d lambda = -A exp(l),  A = (log1p(b) - b / (1 + b)) / a^2,
//   b = a |x|,  l = log1p(b) / a,   d lambda / d omega = lambda (2 - lambda) / 2,
//
// with A from its Taylor series x^2 (1/2 - 2b/3 + 3b^2/4 - 4b^3/5 + 5b^4/6)
// when b is small (the closed form cancels catastrophically there).
//
// Exponents are capped at 700 so that extreme values saturate at about
// 1e304 instead of overflowing. sign(0) counts as +1 throughout.

#include "common.h"

namespace VB {

// Below this the power a counts as zero and the logarithmic/exponential
// limits are used.
static const double YJ_ZERO = 1e-8;

// Scalar transforms for one entry with shape lambda.
double yj_forward(double theta, double lambda);
double yj_inverse(double x, double lambda);
double yj_dinverse(double x, double lambda);   // d theta / d x at x
double yj_dforward(double theta, double lambda); // d x / d theta at theta
double yj_gamma(double x, double lambda);      // d theta / d omega at x

// Elementwise forms (lambda supplies one shape per entry; sizes must match).
arma::vec yj_forward(const arma::vec &theta, const arma::vec &lambda);
arma::vec yj_inverse(const arma::vec &x, const arma::vec &lambda);
arma::vec yj_dinverse(const arma::vec &x, const arma::vec &lambda);
arma::vec yj_dforward(const arma::vec &theta, const arma::vec &lambda);
arma::vec yj_gamma(const arma::vec &x, const arma::vec &lambda);

// One draw of the family: z (k = columns of B) then eps (m) standard normal
// draws, x = mu + B z + d * eps, theta = YJ^-1(x; lambda). The four outputs
// are resized when their sizes differ.
void rtheta(arma::vec &x, arma::vec &theta, arma::vec &z, arma::vec &eps, const arma::vec &lambda,
            const arma::vec &mu, const arma::mat &B, const arma::vec &d);

// n independent draws of theta as the columns of an m x n matrix; all k x n
// factor draws are made before the m x n idiosyncratic ones.
arma::mat rtheta_batch(const arma::vec &lambda, const arma::vec &mu, const arma::mat &B, const arma::vec &d,
                       unsigned int n);

// Gradient of log q(theta) = log N(x; mu, Sigma) + sum_j log dx_j/dtheta_j
// with respect to theta, given SigmaInv = Sigma^-1 and x = YJ(theta):
//   -(SigmaInv (x - mu))_j dx_j/dtheta_j + (lambda_j - 1) / (1 + |theta_j|).
arma::vec dlogq_dtheta(const arma::mat &SigmaInv, const arma::vec &x, const arma::vec &theta,
                       const arma::vec &lambda, const arma::vec &mu);

} // namespace VB

#endif
