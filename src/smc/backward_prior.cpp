/*
 * Prepares one artificial prior per time point and evaluates its log-density. build either takes
 * the variances of psi from shift_ or has artificial_prior fill the means and precisions, then
 * factors each precision once so that later density calls need no inversion. gauss_logdens reads
 * those stored results, so build must run first and must have taken the second route.
 */
#include "smc/backward_prior.h"

#include <stdexcept>

namespace SMC {

void SharedPrior::build(const Model &model, const arma::vec &y, const arma::cube &Wt_cube, bool discounted) {
    const arma::uword n = y.n_elem, nP = model.nP;
    closed_ = !model.derr.full_rank && model.sys_code == SysEq::shift &&
              !(model.season.in_state && model.season.period > 0);
    if (closed_) {
        if (discounted && Wt_cube.n_slices < n)
            throw std::invalid_argument("artificial_prior: the evolution variances do not cover the series.");
        arma::vec W(n);
        for (arma::uword s = 0; s < n; s++) W[s] = discounted ? Wt_cube(0, 0, s) : model.derr.par1;
        shift_.set(W);
        // The zero means keep all n columns because times() and logdens() read their sizes from
        // mean_.
        mean_.zeros(nP, n);
        prec_.zeros(nP, nP, 1);
        logdet_.zeros(n);
        var0_ = shift_.var;
        lnvar0_ = arma::log(var0_);
        return;
    }
    artificial_prior(mean_, prec_, model, y, Wt_cube, discounted);
    logdet_.set_size(prec_.n_slices);
    var0_.set_size(prec_.n_slices);
    arma::mat Sigma;
    for (arma::uword t = 0; t < prec_.n_slices; t++) {
        double ld = 0.0;
        if (!arma::log_det_sympd(ld, prec_.slice(t)) || !arma::inv_sympd(Sigma, prec_.slice(t)))
            throw std::runtime_error("\nError: matrice is not invertible.");
        logdet_[t] = ld;
        // The marginal variance comes from the inverse, not from 1 / Omega(0, 0): for Omega = [2
        // 1; 1 2] it is 2/3, not 1/2.
        var0_[t] = Sigma(0, 0);
    }
    lnvar0_ = arma::log(var0_);
}

// buf is overwritten and must hold at least k doubles.
double SharedPrior::gauss_logdens(const double *x, arma::uword t, double *buf) const {
    const arma::uword k = mean_.n_rows;
    const double *mu = mean_.colptr(t);
    const arma::mat &Om = prec_.slice(t);
    for (arma::uword i = 0; i < k; i++) buf[i] = x[i] - mu[i];
    // qq = sum_c (sum_r Om_rc d_r) d_c. The inner sums of four columns run
    // side by side (independent chains, each in the order r = 0 .. k-1), so
    // the value is that of the plain double loop.
    double qq = 0.0;
    arma::uword c = 0;
    for (; c + 4 <= k; c += 4) {
        const double *o0 = Om.colptr(c), *o1 = o0 + k, *o2 = o1 + k, *o3 = o2 + k;
        double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
        for (arma::uword r = 0; r < k; r++) {
            const double d = buf[r];
            s0 += o0[r] * d;
            s1 += o1[r] * d;
            s2 += o2[r] * d;
            s3 += o3[r] * d;
        }
        qq += s0 * buf[c];
        qq += s1 * buf[c + 1];
        qq += s2 * buf[c + 2];
        qq += s3 * buf[c + 3];
    }
    // Takes the columns left over by the blocks of four: with k = 6, columns 4 and 5.
    for (; c < k; c++) {
        const double *oc = Om.colptr(c);
        double s = 0.0;
        for (arma::uword r = 0; r < k; r++) s += oc[r] * buf[r];
        qq += s * buf[c];
    }
    // The log-determinant enters with a plus sign because Omega is a precision.
    return 0.5 * (logdet_[t] - static_cast<double>(k) * LOG2PI_SHORT - qq);
}

} // namespace SMC
