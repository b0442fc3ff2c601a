/*
 * Implements the variational family: Yeo-Johnson maps between theta and a Gaussian x, their
 * derivatives, draws from the family and the gradient of its log density. The vector overloads
 * check lengths and apply the scalar function of the same name entry by entry. rtheta and
 * rtheta_batch build x from factor and idiosyncratic noise and pass it through yj_inverse. Since x
 * and theta share their sign, either one selects the same power. Exponents are capped at 700,
 * because exp overflows a double just above 709.
 */
#include "vb/proposal.h"

#include <cmath>

namespace VB {

namespace {

// Zero counts as positive, as in power_of; the magnitude is 0 there, so the choice has no effect.
inline double sgn(double v) { return v < 0.0 ? -1.0 : 1.0; }

// The power of the transformation on the side of t.
inline double power_of(double t, double lambda) { return t < 0.0 ? 2.0 - lambda : lambda; }

void check_same(arma::uword a, arma::uword b, const char *who) {
    if (a != b)
        throw std::invalid_argument(std::string(who) + ": the vector and the Yeo-Johnson shapes differ in length (" +
                                    std::to_string(a) + " and " + std::to_string(b) + ").");
}

// The signature of F selects the scalar overload where a name is shared with the vector one.
template <double (*F)(double, double)>
arma::vec elementwise(const arma::vec &v, const arma::vec &lambda, const char *who) {
    check_same(v.n_elem, lambda.n_elem, who);
    arma::vec out(v.n_elem);
    for (arma::uword j = 0; j < v.n_elem; j++) out[j] = F(v[j], lambda[j]);
    return out;
}

} // namespace

// |x| = ((1 + |theta|)^a - 1) / a. For theta = 3 and lambda = 0.5, a * l = log 2 and the result is
// 1 / 0.5 = 2; yj_inverse takes 2 back to 3.
double yj_forward(double theta, double lambda) {
    const double a = power_of(theta, lambda);
    const double l = std::log1p(std::fabs(theta));
    // The limit as the power goes to 0, where the general form would be 0/0.
    if (a < YJ_ZERO) return sgn(theta) * l;
    return sgn(theta) * std::expm1(std::min(a * l, 700.0)) / a;
}

double yj_inverse(double x, double lambda) {
    const double a = power_of(x, lambda);
    const double ax = std::fabs(x);
    const double l = (a < YJ_ZERO) ? ax : std::log1p(a * ax) / a;
    // The cap also holds for a small positive power, whose exponent can be
    // as large as the exponential limit's.
    return sgn(x) * std::expm1(std::min(l, 700.0));
}

double yj_dinverse(double x, double lambda) {
    const double a = power_of(x, lambda);
    const double ax = std::fabs(x);
    if (a < YJ_ZERO) return std::exp(std::min(ax, 700.0));
    // (1 + a|x|)^(1/a - 1), through its logarithm so that the cap applies.
    return std::exp(std::min((1.0 / a - 1.0) * std::log1p(a * ax), 700.0));
}

// The sign folds both sides into one formula, as 2 - lambda - 1 = -(lambda - 1). At theta = 3 and
// lambda = 0.5 it gives 0.5, the reciprocal of yj_dinverse at x = 2.
double yj_dforward(double theta, double lambda) {
    return std::exp(std::min((lambda - 1.0) * sgn(theta) * std::log1p(std::fabs(theta)), 700.0));
}

// Differentiates theta in omega at fixed x: dlambda/domega = lambda (2 - lambda) / 2, times -A (1
// + |theta|). No sign appears because for negative x the flip of theta and that of the power
// cancel.
double yj_gamma(double x, double lambda) {
    const double a = power_of(x, lambda);
    const double b = a * std::fabs(x);
    const double l = (a < YJ_ZERO) ? std::fabs(x) : std::log1p(b) / a;
    double A;
    // For small b the closed form subtracts nearly equal numbers and divides by a vanishing a^2.
    // The series stays accurate and tends to x^2 / 2 at a = 0.
    if (b < 0.001)
        A = (0.5 - (2.0 / 3.0 - (0.75 - (0.8 - 5.0 * b / 6.0) * b) * b) * b) * x * x;
    else
        A = (std::log1p(b) - b / (1.0 + b)) / (a * a);
    return 0.5 * lambda * (2.0 - lambda) * (-A) * std::exp(std::min(l, 700.0));
}

arma::vec yj_forward(const arma::vec &theta, const arma::vec &lambda) {
    return elementwise<yj_forward>(theta, lambda, "yj_forward");
}
arma::vec yj_inverse(const arma::vec &x, const arma::vec &lambda) {
    return elementwise<yj_inverse>(x, lambda, "yj_inverse");
}
arma::vec yj_dinverse(const arma::vec &x, const arma::vec &lambda) {
    return elementwise<yj_dinverse>(x, lambda, "yj_dinverse");
}
arma::vec yj_dforward(const arma::vec &theta, const arma::vec &lambda) {
    return elementwise<yj_dforward>(theta, lambda, "yj_dforward");
}
arma::vec yj_gamma(const arma::vec &x, const arma::vec &lambda) {
    return elementwise<yj_gamma>(x, lambda, "yj_gamma");
}

// Hands back z and eps along with the draw, because the gradient steps of B and d need the noise
// behind it.
void rtheta(arma::vec &x, arma::vec &theta, arma::vec &z, arma::vec &eps, const arma::vec &lambda,
            const arma::vec &mu, const arma::mat &B, const arma::vec &d) {
    const arma::uword m = lambda.n_elem;
    if (z.n_elem != B.n_cols) z.set_size(B.n_cols);
    if (eps.n_elem != m) eps.set_size(m);
    if (x.n_elem != m) x.set_size(m);
    if (theta.n_elem != m) theta.set_size(m);
    z.randn();
    eps.randn();
    x = mu + B * z;   // the matrix library's size errors for B and mu
    x += d % eps;     // ... and for d against the shapes
    check_same(x.n_elem, m, "rtheta");
    for (arma::uword j = 0; j < m; j++) theta[j] = yj_inverse(x[j], lambda[j]);
}

arma::mat rtheta_batch(const arma::vec &lambda, const arma::vec &mu, const arma::mat &B, const arma::vec &d,
                       unsigned int n) {
    const arma::uword m = lambda.n_elem;
    // All factor noise is drawn before all idiosyncratic noise, so for n > 1 the stream is used in
    // another order than by n calls of rtheta.
    arma::mat Z(B.n_cols, n), E(m, n);
    Z.randn();
    E.randn();
    arma::mat X = B * Z;
    check_same(mu.n_elem, m, "rtheta_batch");
    // With nothing inferred (m = 0) there is no column to shift; the draws
    // above are still made, so the random stream does not depend on m.
    if (m > 0) X.each_col() += mu;
    X += arma::repmat(d, 1, n) % E;
    check_same(X.n_rows, m, "rtheta_batch");
    for (arma::uword i = 0; i < n; i++)
        for (arma::uword j = 0; j < m; j++) X(j, i) = yj_inverse(X(j, i), lambda[j]);
    return X;
}

arma::vec dlogq_dtheta(const arma::mat &SigmaInv, const arma::vec &x, const arma::vec &theta,
                       const arma::vec &lambda, const arma::vec &mu) {
    const arma::vec v = SigmaInv * (x - mu);
    check_same(theta.n_elem, lambda.n_elem, "dlogq_dtheta");
    check_same(v.n_elem, lambda.n_elem, "dlogq_dtheta");
    arma::vec out(v.n_elem);
    for (arma::uword j = 0; j < v.n_elem; j++)
        out[j] = -v[j] * yj_dforward(theta[j], lambda[j]) + (lambda[j] - 1.0) / (1.0 + std::fabs(theta[j]));
    return out;
}

} // namespace VB
