#include "mcmc/pg.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace {

const double PI = 3.141592653589793;
const double HALF_PI = 1.5707963267948966;
const double PI2 = 9.869604401089358; // pi^2

// Bounds of the rejection loops. Each loop accepts with a probability far
// from 0 for every finite argument, so a bound is reached only by a broken
// input; it then ends the draw with an error instead of hanging.
const unsigned int MAX_ROUNDS = 100000;
const unsigned int MAX_TERMS = 100000;

[[noreturn]] void no_acceptance(const char *what, double b, double z) {
    throw std::runtime_error(std::string("pg::rpg_scalar_hybrid: the ") + what + " accepted no draw in " +
                             std::to_string(MAX_ROUNDS) + " proposals (b = " + std::to_string(b) +
                             ", z = " + std::to_string(z) + ").");
}

inline double log_norm_cdf(double x) { return R::pnorm(x, 0.0, 1.0, 1, 1); }

// log cosh(a), without overflow.
inline double log_cosh(double a) {
    a = std::fabs(a);
    return a + std::log1p(std::exp(-2.0 * a)) - 0.6931471805599453;
}

// ---------------------------------------------------------------------------
// Alternating-series sampler of J*(1, Z) = 4 PG(1, 2Z).

const double TRUNC = 0.64;

// Coefficients of the series of the J*(1) density, in the two forms that
// converge on either side of the truncation point.
double a_coef(unsigned int n, double x) {
    const double k = n + 0.5;
    if (x > TRUNC) return k * PI * std::exp(-k * k * PI2 * x / 2.0);
    if (x > 0.0) return std::exp(-1.5 * (std::log(HALF_PI) + std::log(x)) + std::log(k * PI) - 2.0 * k * k / x);
    return 0.0;
}

// Inverse-Gaussian draw with mean 1/Z and shape 1, truncated to X <= TRUNC.
double truncated_ig(double Z, double b, double z) {
    const double t = TRUNC;
    if (Z < 1.0 / t) {
        // 1 / X is a chi-square-like draw; propose from the Levy tail and
        // accept with the remaining factor exp(-Z^2 X / 2).
        for (unsigned int r = 0; r < MAX_ROUNDS; r++) {
            double E1 = 0.0, E2 = 0.0;
            unsigned int k = 0;
            do {
                if (++k > MAX_ROUNDS) no_acceptance("truncated inverse-Gaussian sampler", b, z);
                E1 = exp_rand();
                E2 = exp_rand();
            } while (E1 * E1 > 2.0 * E2 / t);
            const double X = t / ((1.0 + t * E1) * (1.0 + t * E1));
            const double alpha = std::exp(-0.5 * Z * Z * X);
            if (unif_rand() <= alpha) return X;
        }
        no_acceptance("truncated inverse-Gaussian sampler", b, z);
    }
    const double mu = 1.0 / Z;
    for (unsigned int r = 0; r < MAX_ROUNDS; r++) {
        const double nu = norm_rand();
        const double ymu = mu * nu * nu;
        double X = mu + 0.5 * mu * ymu - 0.5 * mu * std::sqrt(4.0 * ymu + ymu * ymu);
        if (unif_rand() > mu / (mu + X)) X = mu * mu / X;
        if (X <= t) return X;
    }
    no_acceptance("truncated inverse-Gaussian sampler", b, z);
}

// ---------------------------------------------------------------------------
// Saddle-point sampler.

// Solutions of y(v_k) = 2^(-4 + 0.1 k), k = 0 .. 80.
const double V_GRID[81] = {
    -256.0,     -222.8609,  -194.0117,  -168.897,   -147.0334,  -128.0,     -111.4305,  -97.00586,
    -84.4485,   -73.51668,  -63.99997,  -55.71516,  -48.50276,  -42.22387,  -36.75755,  -31.99844,
    -27.85472,  -24.24634,  -21.10349,  -18.36524,  -15.97843,  -13.89663,  -12.07937,  -10.49137,
    -9.101928,  -7.884369,  -6.815582,  -5.875571,  -5.047078,  -4.315237,  -3.667256,  -3.092143,
    -2.580459,  -2.124095,  -1.716085,  -1.350442,  -1.022007,  -0.7263359, -0.4595871, -0.2184366,
    0.0,        0.1982309,  0.3784427,  0.5425468,  0.6922181,  0.828928,   0.953973,   1.068498,
    1.173516,   1.269928,   1.358533,   1.440046,   1.515105,   1.584282,   1.64809,    1.706991,
    1.761401,   1.811697,   1.858218,   1.901274,   1.941143,   1.978081,   2.012318,   2.044068,
    2.073521,   2.100856,   2.126234,   2.149802,   2.171696,   2.192042,   2.210954,   2.228537,
    2.244889,   2.260099,   2.274249,   2.287418,   2.299673,   2.311082,   2.321703,   2.331593,
    2.340804};

// y(v) = tan(sqrt v) / sqrt v, tanh(sqrt -v) / sqrt -v for v < 0, and its
// series near 0 (|v| <= thr).
double y_func(double v, double thr) {
    if (v > thr) {
        const double s = std::sqrt(v);
        return std::tan(s) / s;
    }
    if (v < -thr) {
        const double s = std::sqrt(-v);
        return std::tanh(s) / s;
    }
    return 1.0 + v / 3.0 + 2.0 * v * v / 15.0 + 17.0 * v * v * v / 315.0;
}

double yp_func(double v) {
    const double y = y_func(v, 1e-8);
    if (std::fabs(v) > 1e-8) return 0.5 * (y * y + (1.0 - y) / v);
    return 0.5 * (y * y - 1.0 / 3.0 - 2.0 * v / 15.0);
}

// log cos(sqrt v), log cosh(sqrt -v) for v < 0.
double log_cos_rt(double v) {
    if (v >= 0.0) return std::log(std::cos(std::sqrt(v)));
    return log_cosh(std::sqrt(-v));
}

double K2(double x, double v) {
    if (std::fabs(v) >= 1e-6) return x * x + (1.0 - x) / v;
    return x * x - 1.0 / 3.0 - 2.0 * v / 15.0;
}

// The saddle-point set-up for one (n, x): the mid point, the two tangent
// lines of the log density, the envelope weights.
struct Saddle {
    double n, x, lcx; // lcx = log cosh(x)
    double md, al, ar, rl, il, rr, ir, rho, lcn, pl;

    double phi(double p, double &w, double &tau) const {
        w = pg::v_eval(p);
        tau = 0.5 * w + 0.5 * x * x;
        return lcx - log_cos_rt(w) - tau * p;
    }
    double delta(double p) const {
        if (p >= md) return std::log(p) - std::log(md);
        return 0.5 * (1.0 - 1.0 / p) - 0.5 * (1.0 - 1.0 / md);
    }
    double ddelta(double p) const { return (p >= md) ? 1.0 / p : 0.5 / (p * p); }
    // Tangent line at p: slope and intercept.
    void tangent(double p, double &slope, double &icept) const {
        double w, tau;
        const double ph = phi(p, w, tau);
        slope = -tau - ddelta(p);
        icept = ph - delta(p) - slope * p;
    }

    Saddle(double n_, double z) : n(n_), x(0.5 * std::fabs(z)) {
        lcx = log_cosh(x);
        const double x2 = x * x;
        const double xl = y_func(-x2, 1e-6);
        md = 1.1 * xl;
        const double xr = 1.2 * xl;
        const double K2md = K2(md, pg::v_eval(md));
        al = md * md * md / K2md;
        ar = md * md / K2md;
        double s;
        tangent(xl, s, il);
        rl = -s;
        tangent(xr, s, ir);
        rr = -s;
        rho = std::sqrt(2.0 * rl);
        lcn = 0.5 * std::log(n / (2.0 * PI));
        // Envelope masses, in logs (their exponents can be large separately).
        const double sq = std::sqrt(n / md);
        const double a1 = log_norm_cdf(sq * (md * rho - 1.0));
        const double a2 = 2.0 * n * rho + log_norm_cdf(-sq * (md * rho + 1.0));
        const double amax = std::max(a1, a2);
        const double lwl = 0.5 * std::log(al) - n * rho + n * il + n / (2.0 * md) +
                           amax + std::log(std::exp(a1 - amax) + std::exp(a2 - amax));
        const double lwr = 0.5 * std::log(ar) + lcn - n * std::log(n * rr) + n * ir - n * std::log(md) +
                           std::lgamma(n) + R::pgamma(md, n, 1.0 / (n * rr), 0, 1);
        pl = 1.0 / (1.0 + std::exp(lwr - lwl));
    }

    // Log of the saddle-point density at X (up to the common constant).
    double log_spa(double X) const {
        double w, tau;
        const double ph = phi(X, w, tau);
        return 0.5 * std::log(n / (2.0 * PI)) - 0.5 * std::log(K2(X, w)) + n * ph;
    }
};

// Standard normal truncated to E > kappa, by exponential rejection.
double trunc_norm_above(double kappa, double b, double z) {
    const double lam = 0.5 * (kappa + std::sqrt(kappa * kappa + 4.0));
    for (unsigned int r = 1; r <= MAX_ROUNDS; r++) {
        if (r % 1000 == 0) interrupts::poll();
        const double E = kappa + exp_rand() / lam;
        if (std::exp(-0.5 * (E - lam) * (E - lam)) > unif_rand()) return E;
    }
    no_acceptance("truncated normal sampler", b, z);
}

// Inverse-Gaussian draw with mean mu and shape n, truncated to X <= md.
double left_proposal(const Saddle &S, double b, double z) {
    const double mu = 1.0 / S.rho, n = S.n, md = S.md;
    if (md < mu) {
        const double kappa = std::sqrt(n / md);
        for (unsigned int r = 0; r < MAX_ROUNDS; r++) {
            const double E = trunc_norm_above(kappa, b, z);
            const double X = n / (E * E);
            const double alpha = std::exp(-0.5 * n * X / (mu * mu));
            if (unif_rand() <= alpha) return X;
        }
        no_acceptance("left saddle-point proposal", b, z);
    }
    for (unsigned int r = 0; r < MAX_ROUNDS; r++) {
        const double nu = norm_rand();
        const double X0 = mu + 0.5 * mu * mu * nu * nu / n;
        double X = X0 - std::sqrt(X0 * X0 - mu * mu);
        if (unif_rand() > mu / (mu + X)) X = mu * mu / X;
        if (X <= md) return X;
    }
    no_acceptance("left saddle-point proposal", b, z);
}

// Gamma(n, rate) draw truncated to X > md: Gamma(n, 1) beyond beta = rate md
// by an exponential proposal with the optimal rate c.
double right_proposal(const Saddle &S, double b, double z) {
    const double n = S.n, md = S.md;
    if (md <= 0.0) {
        Rprintf("ltgamma: trunc = %g < 0\n", md);
        return 0.0;
    }
    const double beta = n * S.rr * md;
    const double c = (beta - n + std::sqrt((beta - n) * (beta - n) + 4.0 * beta)) / (2.0 * beta);
    const double lmax = (n - 1.0) * std::log((n - 1.0) / (1.0 - c)) - (n - 1.0);
    for (unsigned int r = 0; r < MAX_ROUNDS; r++) {
        const double xx = beta + exp_rand() / c;
        if (std::log(unif_rand()) <= (n - 1.0) * std::log(xx) - (1.0 - c) * xx - lmax) return md * xx / beta;
    }
    no_acceptance("right saddle-point proposal", b, z);
}

} // namespace

namespace pg {

double v_eval(double y) {
    if (y < 0.0625) return -1.0 / (y * y);
    if (y > 16.0) {
        const double a = std::atan(HALF_PI * y);
        return a * a;
    }
    if (y == 1.0) return 0.0;
    int k = static_cast<int>(std::floor((std::log2(y) + 4.0) / 0.1));
    k = std::max(0, std::min(k, 79));
    const double lo = V_GRID[k], hi = V_GRID[k + 1];
    double v = lo;
    const int max_iter = 1000;
    int it = 0;
    for (; it < max_iter; it++) {
        double vn = v - (y_func(v, 1e-8) - y) / yp_func(v);
        vn = std::max(lo, std::min(vn, hi));
        const bool done = std::fabs(vn - v) <= 1e-9;
        v = vn;
        if (done) break;
    }
    if (it == max_iter) Rprintf("InvertY, v_eval: reached max_iter: %i\n", max_iter);
    return v;
}

double rpg_normal(double b, double z) {
    const double x = 0.5 * std::fabs(z);
    double mu, M2;
    if (x > 1e-12) {
        const double s = std::tanh(x) / x;
        mu = 0.25 * b * s;
        M2 = ((b + 1.0) * b * s * s + b * (std::tanh(x) - x) / (x * x * x)) / 16.0;
    } else {
        const double x2 = x * x;
        const double s = 1.0 - x2 / 3.0 + 2.0 * x2 * x2 / 15.0 - 17.0 * x2 * x2 * x2 / 315.0;
        mu = 0.25 * b * s;
        M2 = ((b + 1.0) * b * s * s + b * (2.0 * x2 / 15.0 - 1.0 / 3.0 - 17.0 * x2 * x2 / 315.0)) / 16.0;
    }
    return R::rnorm(mu, std::sqrt(M2 - mu * mu));
}

double rpg_gamma_sum(double b, double z) {
    const double z2 = z * z;
    double s = 0.0, head = 0.0;
    for (int k = 0; k < 200; k++) {
        const double d = (k + 0.5);
        const double c = 1.0 / (4.0 * PI2 * d * d + z2);
        s += R::rgamma(b, 1.0) * c;
        head += c;
    }
    // The terms beyond the 200th are replaced by their mean, E X minus the
    // mean of the first 200: without it the draws fall short of E X by about
    // b / (400 pi^2), several Monte Carlo errors in 1e5 draws. Their variance
    // (of order b 1e-9) is negligible.
    const double x = 0.5 * std::fabs(z);
    const double mean = (x > 1e-6) ? 0.25 * b * std::tanh(x) / x : 0.25 * b * (1.0 - x * x / 3.0);
    return 2.0 * s + std::max(0.0, mean - 2.0 * b * head);
}

double rpg_devroye(double z) {
    const double Z = 0.5 * std::fabs(z);
    const double t = TRUNC;
    const double K = PI2 / 8.0 + 0.5 * Z * Z;
    // Mixture weight of the exponential (right) piece of the proposal.
    const double x0 = std::log(K) + K * t;
    const double st = std::sqrt(t);
    const double p = 1.0 / (1.0 + (4.0 / PI) * (std::exp(x0 - Z + log_norm_cdf((t * Z - 1.0) / st)) +
                                                std::exp(x0 + Z + log_norm_cdf(-(t * Z + 1.0) / st))));
    for (unsigned int r = 0; r < MAX_ROUNDS; r++) {
        double X;
        if (unif_rand() < p) {
            X = t + exp_rand() / K;
        } else {
            X = truncated_ig(Z, 1.0, z);
        }
        // Accept by the alternating series of the density.
        double S = a_coef(0, X);
        const double Y = unif_rand() * S;
        for (unsigned int n = 1; n < MAX_TERMS; n++) {
            if (n % 1000 == 0) interrupts::poll();
            if (n & 1u) {
                S -= a_coef(n, X);
                if (Y <= S) return 0.25 * X;
            } else {
                S += a_coef(n, X);
                if (Y > S) break;
            }
        }
    }
    no_acceptance("alternating-series sampler", 1.0, z);
}

double rpg_saddle(double b, double z) {
    const Saddle S(b, z);
    double X = S.md;
    for (int round = 0; round < 200; round++) {
        double logF;
        if (unif_rand() < S.pl) {
            X = left_proposal(S, b, z);
            logF = 0.5 * std::log(S.al) + S.lcn - 1.5 * std::log(X) + S.n * (S.il - S.rl * X) +
                   0.5 * S.n * ((1.0 - 1.0 / X) - (1.0 - 1.0 / S.md));
        } else {
            X = right_proposal(S, b, z);
            logF = 0.5 * std::log(S.ar) + S.lcn + S.n * (S.ir - S.rr * X) + S.n * (std::log(X) - std::log(S.md)) -
                   std::log(X);
        }
        if (S.log_spa(X) > logF + std::log(unif_rand())) break;
    }
    return 0.25 * S.n * X;
}

double rpg_scalar_hybrid(double b, double z) {
    if (!std::isfinite(z))
        throw std::invalid_argument("pg::rpg_scalar_hybrid: z must be finite (got " + std::to_string(z) + ").");
    if (std::isinf(b)) throw std::invalid_argument("pg::rpg_scalar_hybrid: b must be finite.");
    if (!(b > 0.0)) return 0.0; // b <= 0 or NaN
    if (b > 170.0) return rpg_normal(b, z);
    if (b > 13.0) return rpg_saddle(b, z);
    if (b == 1.0 || b == 2.0) {
        double s = 0.0;
        for (int k = 0; k < static_cast<int>(b); k++) s += rpg_devroye(z);
        return s;
    }
    return rpg_gamma_sum(b, z);
}

} // namespace pg
