#ifndef VROX_MCMC_PG_H
#define VROX_MCMC_PG_H

// Polya-Gamma random variables.
//
// X ~ PG(b, z) (b > 0) is the infinite convolution
//
//   X = 1 / (2 pi^2) sum_{k>=1} g_k / ((k - 1/2)^2 + z^2 / (4 pi^2)),  g_k ~ Gamma(b, 1),
//
// with E X = b / (2z) tanh(z/2) and Var X = b (sinh z - z) / (4 z^3 cosh^2(z/2))
// (b/4 and b/24 at z = 0). Its use: for a binomial-type likelihood
// e^{a eta} / (1 + e^eta)^b = 2^-b e^{(a - b/2) eta} E[e^{-X eta^2 / 2}],
// X ~ PG(b, 0), so given X ~ PG(b, eta) the likelihood in eta is Gaussian.
//
// The hybrid generator chooses a method by b alone:
//
//   b > 170          normal approximation with the exact first two moments;
//   13 < b <= 170    the saddle-point approximation of the density, sampled
//                    exactly by rejection from a two-piece envelope (an
//                    inverse-Gaussian piece left of the mid point, a gamma
//                    piece right of it), at most 200 rounds;
//   b = 1 or 2       the exact alternating-series sampler of PG(1, z) (a
//                    truncated-exponential / truncated-inverse-Gaussian
//                    mixture proposal accepted by the series of the
//                    Jacobi density), summed over b draws;
//   other 0 < b <= 13  the gamma representation above truncated at 200 terms,
//                    the rest of the series replaced by its mean;
//   b <= 0 or NaN    0.
//
// A non-finite z (or an infinite b) is refused with an error, and every
// rejection loop has a bound, so a draw never hangs.

#include "common.h"

namespace pg {

double rpg_scalar_hybrid(double b, double z);

// The methods on their own (b as in the table above).
double rpg_normal(double b, double z);
double rpg_saddle(double b, double z);
double rpg_devroye(double z);               // one exact PG(1, z) draw
double rpg_gamma_sum(double b, double z);   // 200-term gamma series

// Inverse of y(v) = tan(sqrt v) / sqrt v (tanh form for v < 0).
double v_eval(double y);

} // namespace pg

#endif
