#include "model/prior.h"

#include <cmath>
#include <stdexcept>

namespace {

const double LN2 = 0.6931471805599453;

// R's count densities (dpois, dnbinom) report a non-integer x through R's
// C-level warning, which long-jumps over C++ frames once warnings are turned
// into errors. The same test is made here first: a non-integer x raises the
// warning safely and gets the value R gives it (density 0), and an
// integer-valued x is passed on rounded, so R itself never warns.
bool integer_or_warn(double &x) {
    if (!std::isfinite(x)) return true; // R handles NaN and infinities without a warning
    const double xr = std::nearbyint(x);
    if (std::fabs(x - xr) > 1e-7 * std::max(1.0, std::fabs(x))) {
        r_warning("non-integer x = " + std::to_string(x));
        return false;
    }
    x = xr;
    return true;
}

inline double zero_density(bool log) { return log ? -INFINITY : 0.0; }

} // namespace

void Dist::init(const Rcpp::List &s) {
    if (settings::has(s, "prior_name")) name = Rcpp::as<std::string>(s["prior_name"]);
    if (settings::has(s, "prior_param")) {
        const Rcpp::NumericVector p = Rcpp::as<Rcpp::NumericVector>(s["prior_param"]);
        // A short vector warns and keeps the value the parameter had.
        par1 = settings::at_or(p, 0, par1);
        par2 = settings::at_or(p, 1, par2);
    }
}

void Prior::init(const Rcpp::List &s) {
    name = "invgamma";
    par1 = 0.01;
    par2 = 0.01;
    Dist::init(s);
    infer = false;
    if (settings::has(s, "infer")) {
        // A logical NA would otherwise convert silently to true.
        const Rcpp::LogicalVector v = Rcpp::as<Rcpp::LogicalVector>(s["infer"]);
        if (v.size() != 1 || v[0] == NA_LOGICAL)
            throw std::invalid_argument("Prior::init: \"infer\" must be TRUE or FALSE.");
        infer = v[0] != 0;
    }
    if (settings::has(s, "mh_sd")) {
        // A scale that is negative or not finite would turn every proposal
        // into NaN.
        const double v = Rcpp::as<double>(s["mh_sd"]);
        if (!std::isfinite(v) || v < 0.0)
            throw std::invalid_argument("Prior::init: \"mh_sd\" must be a finite, non-negative number.");
        mh_sd = v;
    }
}

double Prior::dprior(double x, const Dist &dist, bool log, double jac) {
    return dprior(x, AVAIL::lookup(AVAIL::dist_list, dist.name), dist.par1, dist.par2, log, jac);
}

double Prior::dprior(double x, AVAIL::Dist code, double par1, double par2, bool log, double jac) {
    const int lg = log ? 1 : 0;
    switch (code) {
    case AVAIL::lognorm: // par1 = mean of ln x, par2 = variance of ln x
        return Rf_dlnorm(x, par1, std::sqrt(par2), lg);
    case AVAIL::nbinomm: // par1 = mean, par2 = size
        if (!integer_or_warn(x)) return zero_density(log);
        return Rf_dnbinom(x, par2, par2 / (par1 + par2), lg);
    case AVAIL::nbinomp: // par1 = kappa (failure probability), par2 = size
        if (!integer_or_warn(x)) return zero_density(log);
        return Rf_dnbinom(x, par2, 1.0 - par1, lg);
    case AVAIL::poisson:
        if (!integer_or_warn(x)) return zero_density(log);
        return Rf_dpois(x, par1, lg);
    case AVAIL::gaussian: // par1 = mean, par2 = standard deviation
        return Rf_dnorm4(x, par1, par2, lg);
    case AVAIL::gamma: { // shape par1, rate par2
        // With jac: the log density of ln x (Jacobian x).
        if (jac == 0.0) return Rf_dgamma(x, par1, 1.0 / par2, lg);
        const double l = Rf_dgamma(x, par1, 1.0 / par2, 1) + std::log(x);
        return log ? l : std::exp(l);
    }
    case AVAIL::beta: {
        // With jac: the log density of logit x (Jacobian x (1 - x)).
        if (jac == 0.0) return Rf_dbeta(x, par1, par2, lg);
        const double l = Rf_dbeta(x, par1, par2, 1) + std::log(x) + std::log1p(-x);
        return log ? l : std::exp(l);
    }
    case AVAIL::invgamma: {
        // 1/x ~ Gamma(shape a, rate b). With the Jacobian |d(1/x)/d ln x| = 1/x
        // this is exactly the log density of ln x; without it, the gamma
        // log density evaluated at 1/x (not the inverse-gamma density of x).
        const double u = std::fabs(1.0 / x);
        double l = Rf_dgamma(u, par1, 1.0 / par2, 1);
        if (jac != 0.0) l += std::log(EPS + u);
        return log ? l : std::exp(l);
    }
    case AVAIL::halft: {
        // Unnormalised half-t density of sigma = sqrt(x), scale s, nu degrees
        // of freedom; the Jacobian of sigma -> ln x is sigma / 2.
        const double s = par1, nu = par2;
        double l = -0.5 * (nu + 1.0) * std::log(1.0 + x / (s * s * nu));
        if (jac != 0.0) l += 0.5 * std::log(std::max(x, EPS)) - LN2;
        return log ? l : exp_capped(l);
    }
    case AVAIL::halfnormal: {
        // Half-normal density of sigma = sqrt(x) with scale s, up to the
        // constant ln sqrt(2 / pi).
        const double s = par1;
        double l = -std::log(s) - 0.5 * x / (s * s);
        if (jac != 0.0) l += 0.5 * std::log(std::max(x, EPS)) - LN2;
        return log ? l : exp_capped(l);
    }
    default: // half-Cauchy, uniform, constant: flat
        return log ? 0.0 : 1.0;
    }
}

double Prior::dlogprior_dpar(double x, const Dist &dist, bool jac, bool flip) {
    return dlogprior_dpar(x, dist, AVAIL::lookup(AVAIL::dist_list, dist.name), jac, flip);
}

double Prior::dlogprior_dpar(double x, const Dist &dist, AVAIL::Dist code, bool jac, bool flip) {
    const double a = dist.par1, b = dist.par2;
    switch (code) {
    case AVAIL::gaussian:
        // The normal density of dprior: mean par1, standard deviation par2;
        // no transform on either scale.
        return -(x - a) / (b * b);
    case AVAIL::invgamma:
        if (jac) {
            // d/d ln x of -a ln x - b / x; flip gives the derivative with
            // respect to ln(1 / x), the log precision.
            const double g = b / x - a;
            return flip ? -g : g;
        }
        return b / (x * x) - (a + 1.0) / x;
    case AVAIL::gamma:
        if (jac) return a - b * x;          // d/d ln x of a ln x - b x
        return (a - 1.0) / x - b;
    case AVAIL::beta:
        if (jac) return a - (a + b) * x;    // d/d logit x of a ln x + b ln(1 - x)
        return (a - 1.0) * (1.0 - x) - (b - 1.0) * x;
    case AVAIL::halft: {
        const double s = dist.par1, nu = dist.par2;
        if (jac) return -0.5 * ((nu + 1.0) * x / (s * s * nu + x) - 1.0);
        return -0.5 * (1.0 / x + (nu + 1.0) / (s * s * nu + x));
    }
    case AVAIL::halfnormal: {
        const double s = dist.par1;
        if (jac) return -0.5 * (x / (s * s) - 1.0);
        return -0.5 * (1.0 / x + 1.0 / (s * s));
    }
    default:
        throw std::invalid_argument("Dist::dlogprior_dpar: undefined for " + dist.name + " prior.");
    }
}
