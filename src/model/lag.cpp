/*
 * Computes the weights that a lag distribution gives to lags 1 to nL, their derivatives with
 * respect to transformed parameters, and the number of lags that a probability calls for. The
 * keyword overloads look up a code and pass it on, and a switch on that code picks the lognormal,
 * negative-binomial or uniform branch; other codes throw. The gradient of the negative binomial is
 * built on the same weight function as the weights themselves. Nothing is stored between calls, so
 * each result depends on the arguments and the keyword registry alone.
 */
#include "model/lag.h"
#include "model/dist.h"

#include <boost/math/special_functions/beta.hpp>
#include <cstdint>

namespace {
inline double std_normal_cdf(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }
} // namespace

namespace lognorm {

// Weight d is the lognormal mass on (d - 1, d], a difference of two CDF values. The sum telescopes
// to F(nL) and is not rescaled to 1, so a short nL leaves the tail mass out.
arma::vec dlognorm(unsigned int nL, double mu, double sigma2) {
    arma::vec out(nL);
    const double s = std::sqrt(2.0 * sigma2);
    double Fprev = 0.0;
    for (unsigned int d = 1; d <= nL; d++) {
        const double F = 0.5 * std::erfc(-(std::log(static_cast<double>(d)) - mu) / s);
        out[d - 1] = (d == 1) ? F : F - Fprev;
        Fprev = F;
        if ((d & 0xFFFFu) == 0) interrupts::poll(); // only ever reached by very long lag vectors
    }
    return out;
}

} // namespace lognorm

namespace nbinom {

// Uses choose(n, i) = 1 / ((n + 1) B(n - i + 1, i + 1)). For r = 3, i = 2: n = 4, B(3, 3) = 1/30,
// and 1 / (5/30) = 6.
double binom_coef(unsigned int i, double r) {
    // n = trunc(r + i - 1) kept as a double: a NaN or huge r must not pass
    // through an integer conversion.
    const double n = std::trunc(r + static_cast<double>(i) - 1.0);
    long double a = static_cast<long double>(n - i + 1.0);
    // With r below 1, n can be smaller than i, which makes a zero or negative; the beta function
    // needs positive arguments.
    if (n - i < 0.0) a = static_cast<long double>(EPS);
    const long double b = static_cast<long double>(i) + 1.0L;
    const long double B = boost::math::beta(a, b);
    return static_cast<double>(1.0L / ((static_cast<long double>(n) + 1.0L) * B));
}

arma::vec dnbinom(unsigned int nL, double kappa, double r) {
    if (nL == 0) throw std::invalid_argument("Number of lags, nL, must be positive.");
    arma::vec out(nL);
    const double tail = std::pow(1.0 - kappa, r);
    for (unsigned int i = 0; i < nL; i++) {
        // Element i belongs to lag i + 1, so the first lag has weight (1 - kappa)^r.
        out[i] = binom_coef(i, r) * std::pow(kappa, static_cast<double>(i)) * tail;
        if (((i + 1) & 0xFFFFu) == 0) interrupts::poll(); // only ever reached by very long lag vectors
    }
    return out;
}

} // namespace nbinom

arma::vec serial_to_lognorm(double m, double v) {
    arma::vec out(2);
    out[0] = std::log(m * m / std::sqrt(v + m * m));
    out[1] = std::log1p(v / (m * m));
    return out;
}

arma::vec lognorm_to_serial(double mu, double sigma2) {
    arma::vec out(2);
    // e is the squared mean, so its root is the mean and (exp(sigma2) - 1) e the variance.
    const double e = std::exp(2.0 * mu + sigma2);
    out[0] = std::sqrt(e);
    out[1] = (std::exp(sigma2) - 1.0) * e;
    return out;
}

static const char *UNSUPPORTED_LAG = "Supported lag distributions: 'lognorm', 'nbinom', 'uniform'.";

arma::vec LagDist::get_Fphi(const LagDist &dlag) {
    // Tested before the direct weights, so a record carrying those still needs nL > 0.
    if (dlag.nL == 0) throw std::invalid_argument("LagDist::get_Fphi: dlag.nL must be a positive integer.");
    if (dlag.adj.fixed_weights()) return dlag.adj.weights;
    return get_Fphi(dlag.nL, dlag.name, dlag.par1, dlag.par2);
}

arma::vec LagDist::get_Fphi(unsigned int nL, const std::string &name, double par1, double par2) {
    return get_Fphi(nL, AVAIL::lookup(lag_list, name), par1, par2);
}

arma::vec LagDist::get_Fphi(unsigned int nL, AVAIL::Dist code, double par1, double par2) {
    switch (code) {
    case AVAIL::lognorm:
        return lognorm::dlognorm(nL, par1, par2);
    case AVAIL::nbinomp:
        return nbinom::dnbinom(nL, par1, par2);
    case AVAIL::uniform:
        // Each weight is 1, not 1 / nL: the transfer then adds up plain counts.
        return arma::vec(nL, arma::fill::ones);
    default:
        throw std::invalid_argument(UNSUPPORTED_LAG);
    }
}

arma::mat LagDist::get_Fphi_grad(unsigned int nL, const std::string &name, double par1, double par2) {
    return get_Fphi_grad(nL, AVAIL::lookup(lag_list, name), par1, par2);
}

arma::mat LagDist::get_Fphi_grad(unsigned int nL, AVAIL::Dist code, double par1, double par2) {
    arma::mat G(nL, 2, arma::fill::zeros);
    switch (code) {
    case AVAIL::lognorm: {
        // Derivatives of F(l) - F(l - 1) with respect to mu and to log(sigma2).
        const double s = std::sqrt(par2 + EPS);
        double zprev = 0.0, dprev = 0.0;
        for (unsigned int l = 1; l <= nL; l++) {
            const double z = (std::log(static_cast<double>(l) + EPS) - par1) / s;
            const double d = R::dnorm4(z, 0.0, 1.0, 0);
            G(l - 1, 0) = -d / s;
            G(l - 1, 1) = -0.5 * z * d;
            // The first lag has no earlier term to subtract, because F(0) = 0.
            if (l > 1) {
                G(l - 1, 0) += dprev / s;
                G(l - 1, 1) += 0.5 * zprev * dprev;
            }
            zprev = z;
            dprev = d;
        }
        return G;
    }
    case AVAIL::nbinomp: {
        // Written as a negation so that a NaN r is refused too.
        if (!(par2 >= 1.0)) throw std::invalid_argument("nbinom::dlag_dlogitkappa only valid if r >= 1.");
        // Column 0 is the derivative in logit(kappa); column 1 stays zero. For kappa = 0.5, r = 2,
        // l = 1: 0.25 * (0 - 1) = -0.25.
        const arma::vec phi = nbinom::dnbinom(nL, par1, par2);
        for (unsigned int l = 1; l <= nL; l++)
            G(l - 1, 0) = phi[l - 1] * ((l - 1.0) * (1.0 - par1) - par2 * par1);
        return G;
    }
    case AVAIL::uniform:
        return G;
    default:
        throw std::invalid_argument(UNSUPPORTED_LAG);
    }
}

unsigned int LagDist::get_nlag(const std::string &name, double par1, double par2, double p,
                               unsigned int max_lag, unsigned int min_lag) {
    return get_nlag(AVAIL::lookup(lag_list, name), par1, par2, p, max_lag, min_lag);
}

unsigned int LagDist::get_nlag(AVAIL::Dist code, double par1, double par2, double p,
                               unsigned int max_lag, unsigned int min_lag) {
    if (p < 0.0 || p > 1.0) throw std::invalid_argument("LagDist::get_nlag: probability must in (0, 1).");
    double q;
    switch (code) {
    case AVAIL::lognorm:
        q = R::qlnorm(p, par1, std::sqrt(par2), 1, 0);
        break;
    case AVAIL::nbinomp:
        // R expects the success probability, which is 1 - kappa here.
        q = R::qnbinom(p, par2, 1.0 - par1, 1, 0);
        break;
    case AVAIL::uniform:
        q = par1;
        break;
    default:
        throw std::invalid_argument("LagDist::get_nlag - unknown lag distribution.");
    }
    if (std::isnan(q))
        throw std::invalid_argument("LagDist::get_nlag: the quantile of the lag distribution is NaN; "
                                    "check the lag parameters.");
    // An infinite or huge quantile (p = 1, a heavy tail) takes the largest
    // number of lags; converting it to an integer would be undefined.
    if (q >= 9.0e18) return max_lag;
    // Only "uniform" can get here, as its q is par1 itself; the other quantiles are not negative.
    if (q <= -9.0e18) return min_lag;
    const unsigned int nq = static_cast<unsigned int>(static_cast<std::int64_t>(std::trunc(q)));
    // If the bounds cross, max_lag wins because it is applied last.
    return std::min(max_lag, std::max(min_lag, nq));
}
