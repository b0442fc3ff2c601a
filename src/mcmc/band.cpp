#include "mcmc/band.h"

#include <cmath>

namespace band {

bool cholesky(arma::mat &B, unsigned int m, unsigned int bw) {
    for (unsigned int k = 0; k < m; k++) {
        const unsigned int m0 = (k > bw) ? k - bw : 0;
        double d = B(0, k);
        for (unsigned int j = m0; j < k; j++) d -= B(k - j, j) * B(k - j, j);
        if (!(d > 0.0) || !std::isfinite(d)) return false;
        const double Lkk = std::sqrt(d);
        B(0, k) = Lkk;
        const unsigned int iend = std::min(m - 1, k + bw);
        for (unsigned int i = k + 1; i <= iend; i++) {
            const unsigned int mi0 = (i > bw) ? i - bw : 0;
            double v = B(i - k, k);
            for (unsigned int j = std::max(m0, mi0); j < k; j++) v -= B(i - j, j) * B(k - j, j);
            B(i - k, k) = v / Lkk;
        }
    }
    return true;
}

void solve_lower(const arma::mat &L, unsigned int m, unsigned int bw, const double *b, double *v) {
    for (unsigned int k = 0; k < m; k++) {
        double acc = b[k];
        const unsigned int m0 = (k > bw) ? k - bw : 0;
        for (unsigned int j = m0; j < k; j++) acc -= L(k - j, j) * v[j];
        v[k] = acc / L(0, k);
    }
}

void solve_upper(const arma::mat &L, unsigned int m, unsigned int bw, const double *v, double *x) {
    for (unsigned int k = m; k-- > 0;) {
        double acc = v[k];
        const unsigned int iend = std::min(m - 1, k + bw);
        for (unsigned int i = k + 1; i <= iend; i++) acc -= L(i - k, k) * x[i];
        x[k] = acc / L(0, k);
    }
}

double quad_form(const arma::mat &L, unsigned int m, unsigned int bw, const double *x) {
    double s = 0.0;
    for (unsigned int k = 0; k < m; k++) {
        const unsigned int iend = std::min(m - 1, k + bw);
        double r = 0.0;
        for (unsigned int i = k; i <= iend; i++) r += L(i - k, k) * x[i];
        s += r * r;
    }
    return s;
}

double half_log_det(const arma::mat &L, unsigned int m) {
    double s = 0.0;
    for (unsigned int k = 0; k < m; k++) s += std::log(L(0, k));
    return s;
}

} // namespace band
