#include "model/noise.h"
#include "memory.h"

arma::vec ErrDist::sample(const ErrDist &derr, unsigned int nT, bool cumulative,
                          const Rcpp::Nullable<Rcpp::NumericVector> &constant) {
    const arma::uword n = static_cast<arma::uword>(nT) + 1;
    arma::vec out(n, arma::fill::zeros);
    const double W = derr.par1;
    if (W < EPS) return out; // no disturbance at all, whatever the keyword

    switch (AVAIL::lookup(err_list, derr.name)) {
    case AVAIL::gaussian:
        out = std::sqrt(W) * arma::randn<arma::vec>(n);
        out[0] = derr.par2; // psi_0 = w0
        break;
    case AVAIL::constant: {
        if (constant.isNull()) throw std::invalid_argument("Constant states undefined.");
        const Rcpp::NumericVector v(constant.get());
        const arma::uword m = std::min<arma::uword>(static_cast<arma::uword>(v.size()), n);
        for (arma::uword i = 0; i < m; i++) out[i] = v[i];
        break;
    }
    default:
        throw std::invalid_argument("Undefined.");
    }
    if (cumulative) out = arma::cumsum(out);
    return out;
}

arma::mat build_season_X(unsigned int p, unsigned int nT, const arma::mat &P) {
    const arma::uword n = static_cast<arma::uword>(nT) + 1;
    memory::require(static_cast<double>(p) * static_cast<double>(n), "build_season_X",
                    "period " + std::to_string(p) + ", " + std::to_string(n) + " time points");
    arma::mat X(p, n, arma::fill::zeros);
    if (p == 0) return X;
    if (P.n_rows != p || P.n_cols != p)
        throw std::invalid_argument("build_season_X: the permutation matrix must be period x period.");
    X(0, 0) = 1.0;
    // Column t + 1 is P' times column t. While column t is a unit vector e_j
    // (always, for a permutation P) the product is row j of P, read in O(p)
    // instead of a full O(p^2) product per time point.
    arma::uword j = 0;
    bool unit = true;
    arma::mat Pt;
    for (arma::uword i = 0; i + 1 < n; i++) {
        if (unit) {
            X.col(i + 1) = P.row(j).t();
            arma::uword nz = 0, at = 0;
            for (arma::uword r = 0; r < p; r++)
                if (X(r, i + 1) != 0.0) {
                    nz++;
                    at = r;
                }
            unit = (nz == 1 && X(at, i + 1) == 1.0);
            j = at;
        } else {
            if (Pt.n_elem == 0) Pt = P.t();
            X.col(i + 1) = Pt * X.col(i);
        }
    }
    return X;
}

void ZeroInflation::setZ(const arma::vec &v, unsigned int nT) {
    const arma::uword n = static_cast<arma::uword>(nT) + 1;
    z = arma::vec(n, arma::fill::ones);
    z[0] = 0.0;
    if (v.n_elem > n) throw std::logic_error("Col::tail(): size out of bounds");
    if (v.n_elem > 0) z.tail(v.n_elem) = v;
    prob = z;
    // Inflation is on when the series has some structural zeros after time 0
    // but is not entirely active.
    const double s = arma::accu(arma::abs(z));
    if (s > 0.9999999999999998 && s < static_cast<double>(nT)) inflated = true;
}

void ZeroInflation::simulateZ(unsigned int nT) {
    const arma::uword n = static_cast<arma::uword>(nT) + 1;
    z = arma::vec(n, arma::fill::ones);
    z[0] = 0.0;
    // prob is kept when it already covers the series, else restarted from z.
    if (prob.n_elem != n) prob = z;
    if (!inflated) return;

    const bool use_X = X.n_elem > 0;
    if (use_X) {
        if (X.n_cols < n)
            throw std::invalid_argument("ZeroInflation::simulateZ: the covariates have fewer columns than time points.");
        if (X.n_rows != beta.n_elem)
            throw std::invalid_argument("Zero: dimension of beta != number of covariates in X.");
    }
    // logit P(z_t = 1) = intercept + coef z_{t-1} + beta' X_t.
    for (arma::uword t = 1; t < n; t++) {
        double l = intercept;
        if (std::fabs(z[t - 1] - 1.0) < EPS) l += coef;
        if (use_X) l += arma::dot(beta, X.col(t));
        prob[t] = 1.0 / (1.0 + std::exp(-l));
        // A NaN logit would silently make every later indicator a structural
        // zero (a comparison with NaN is false).
        if (std::isnan(prob[t]))
            throw std::invalid_argument("ZeroInflation::simulateZ: the probability of activity is NaN at time " +
                                        std::to_string(t) + "; \"intercept\", \"coef\" and \"beta\" must be numbers.");
        z[t] = (R::runif(0.0, 1.0) < prob[t]) ? 1.0 : 0.0;
    }
}
