#include "model/obs.h"
#include "model/dist.h"
#include "model/model.h"

#include <Rmath.h>

namespace LinkFunc {

namespace {
inline double clamp_prob(double p) { return std::max(EPS, std::min(0.999, p)); }
} // namespace

double ft2mu(double ft, Func code, double mu0, double scale) {
    const double x = ft + mu0;
    switch (code) {
    case exponential:
        return exp_capped(x);
    case logistic:
        return clamp_prob(1.0 / (1.0 + std::exp(-x / scale)));
    default: // identity and unregistered keywords
        return x / scale;
    }
}

double ft2mu(double ft, const std::string &link, double mu0, double scale) {
    return ft2mu(ft, AVAIL::lookup(link_list, link), mu0, scale);
}

arma::vec ft2mu(const arma::vec &ft, Func code, double mu0, double scale) {
    arma::vec out(ft.n_elem);
    for (arma::uword i = 0; i < ft.n_elem; i++) {
        const double x = ft[i] + mu0;
        switch (code) {
        case exponential:
            out[i] = std::exp(x);
            break;
        case logistic:
            out[i] = clamp_prob(1.0 / (1.0 + std::exp(-x / scale)));
            break;
        default:
            out[i] = x / scale;
        }
    }
    return out;
}

arma::vec ft2mu(const arma::vec &ft, const std::string &link, double mu0, double scale) {
    return ft2mu(ft, AVAIL::lookup(link_list, tolower_str(link)), mu0, scale);
}

double mu2ft(double mu, Func code, double mu0, double scale) {
    switch (code) {
    case exponential:
        return std::log(mu) - mu0;
    case logistic:
        return scale * std::log(mu / (1.0 - mu)) - mu0;
    default:
        return mu * scale - mu0;
    }
}

double mu2ft(double mu, const std::string &link, double mu0, double scale) {
    return mu2ft(mu, AVAIL::lookup(link_list, tolower_str(link)), mu0, scale);
}

} // namespace LinkFunc

namespace {

// R's count densities warn about a non-integer count through R's own warning
// call, which would unwind through C++ frames if warnings are turned into
// errors. The same check is done here first, the warning goes through
// r_warning, and the value R's density returns for such a count (zero) is
// returned. `probe` is the density at the valid count 0: when it is NaN the
// parameters are invalid and R would return NaN before looking at y.
inline bool nonint_count(double y) {
    return !std::isnan(y) && std::fabs(y - std::nearbyint(y)) > 1e-7 * std::max(1.0, std::fabs(y));
}

double nonint_value(double y, double probe, bool return_log) {
    if (std::isnan(probe)) return probe;
    char buf[64];
    std::snprintf(buf, sizeof(buf), "non-integer x = %f", y);
    r_warning(buf);
    return return_log ? R_NegInf : 0.0;
}

} // namespace

double ObsDist::loglike(double y, AVAIL::Dist code, double lambda, double rho, bool return_log) {
    const int lg = return_log ? 1 : 0;
    const double lambda_c = std::max(lambda, EPS);
    switch (code) {
    case AVAIL::nbinomm:
        if (nonint_count(y)) return nonint_value(y, R::dnbinom_mu(0.0, rho, lambda_c, lg), return_log);
        return R::dnbinom_mu(y, rho, lambda_c, lg);
    case AVAIL::nbinomp:
        if (nonint_count(y)) return nonint_value(y, R::dnbinom(0.0, rho, 1.0 - lambda, lg), return_log);
        return R::dnbinom(y, rho, 1.0 - lambda, lg);
    case AVAIL::poisson:
        if (nonint_count(y)) return nonint_value(y, R::dpois(0.0, lambda_c, lg), return_log);
        return R::dpois(y, lambda_c, lg);
    case AVAIL::gaussian:
        return R::dnorm(y, lambda, std::sqrt(rho), lg);
    default:
        return 0.0;
    }
}

double ObsDist::loglike(double y, const std::string &obs, double lambda, double rho, bool return_log) {
    return loglike(y, AVAIL::lookup(obs_list, obs), lambda, rho, return_log);
}

double Model::dloglik_deta(double eta, double y, double rho, AVAIL::Dist obs_code,
                           LinkFunc::Func link_code) {
    // Mean and its derivative under the link, without offset or scale. The
    // logistic mean is not clamped here.
    double mu, dmu;
    switch (link_code) {
    case LinkFunc::exponential:
        mu = std::exp(eta);
        dmu = mu;
        break;
    case LinkFunc::logistic: {
        const double e = std::exp(eta);
        mu = e / (1.0 + e);
        dmu = mu * (1.0 - mu);
        break;
    }
    default:
        mu = eta;
        dmu = 1.0;
    }

    double dlogp_dmu;
    switch (obs_code) {
    case AVAIL::nbinomm:
        if (mu < 0.0 || rho < 0.0)
            throw std::invalid_argument("nbinomm::dlogp_dlambda: lambda and rho must be positive.");
        dlogp_dmu = y / (mu + EPS) - (y + rho) / (rho + mu);
        break;
    case AVAIL::nbinomp:
        dlogp_dmu = y / mu - rho / std::fabs(1.0 - mu);
        break;
    case AVAIL::poisson:
        dlogp_dmu = y / mu - 1.0;
        break;
    case AVAIL::gaussian:
        dlogp_dmu = (y - mu) / rho;
        break;
    default:
        throw std::invalid_argument("Model::dloglik_deta: observation distribution must be nbinomm, "
                                    "nbinomp, poisson, or gaussian.");
    }
    return dlogp_dmu * dmu;
}

double Model::dloglik_deta(double eta, double y, double rho, const std::string &obs,
                           const std::string &link) {
    return dloglik_deta(eta, y, rho, AVAIL::lookup(ObsDist::obs_list, obs),
                        AVAIL::lookup(LinkFunc::link_list, link));
}
