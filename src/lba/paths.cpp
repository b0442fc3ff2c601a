#include "lba/paths.h"
#include "model/transfer.h"

namespace LBA {

namespace {

// A symmetric square root L (L L' = X) of a positive semi-definite matrix,
// negative eigenvalues from rounding floored at zero.
arma::mat psd_root(const arma::mat &X) {
    arma::vec val;
    arma::mat vec;
    if (!arma::eig_sym(val, vec, arma::symmatu(X)))
        throw std::invalid_argument("vrox_infer: \"lba\" path sampling met a covariance that has no eigen-decomposition.");
    val.transform([](double v) { return v > 0.0 ? std::sqrt(v) : 0.0; });
    return vec * arma::diagmat(val);
}

// A^-1 B for a symmetric positive semi-definite A: by Cholesky, or by the
// pseudo-inverse when A is singular.
arma::mat solve_psd(const arma::mat &A, const arma::mat &B) {
    arma::mat U;
    if (arma::chol(U, A)) return arma::solve(arma::trimatu(U), arma::solve(arma::trimatl(U.t()), B, arma::solve_opts::fast), arma::solve_opts::fast);
    return arma::pinv(A) * B;
}

// x <- mean + L z with z standard normal from R's generator.
void draw_gaussian(double *x, const arma::vec &mean, const arma::mat &L, arma::vec &z) {
    for (arma::uword i = 0; i < z.n_elem; i++) z[i] = R::norm_rand();
    const arma::uword nP = mean.n_elem;
    for (arma::uword i = 0; i < nP; i++) {
        double s = mean[i];
        for (arma::uword k = 0; k < nP; k++) s += L(i, k) * z[k];
        x[i] = s;
    }
}

} // namespace

arma::mat sample_paths(const LinearBayes &fit, const Model &model, const arma::vec &y, unsigned int S) {
    const arma::uword n = fit.mt.n_cols;
    const arma::uword nP = fit.mt.n_rows;
    if (n == 0 || nP == 0 || fit.Ct.n_slices != n || fit.Rt.n_slices != n || fit.at.n_cols != n)
        throw std::invalid_argument("vrox_infer: \"lba\" path sampling needs the filtered moments of every time point.");
    arma::mat out(n, S);
    if (S == 0) return out;
    const arma::uword nT = n - 1;

    // Current state of every path, one column per path.
    arma::mat X(nP, S);
    arma::vec z(nP);
    {
        const arma::mat L = psd_root(fit.Ct.slice(nT));
        const arma::vec m = fit.mt.col(nT);
        for (unsigned int s = 0; s < S; s++) draw_gaussian(X.colptr(s), m, L, z);
    }
    out.row(nT) = X.row(0);

    const bool shift = model.sys_code == SysEq::shift && !fit.use_discount && nP >= 2 && nP == model.dlag.nL &&
                       !(model.season.in_state && model.season.period > 0);
    const unsigned int poll = poll_stride(static_cast<double>(S) * static_cast<double>(shift ? nP : nP * nP));
    arma::mat G = SysEq::init_Gt(static_cast<unsigned int>(nP), model.dlag, model.sys_code, model.season.period,
                                 model.season.in_state);
    arma::vec mean(nP);
    for (arma::uword t = nT; t-- > 0;) {
        if (t % poll == 0) interrupts::poll();
        const arma::mat &C = fit.Ct.slice(t);
        const arma::vec m = fit.mt.col(t);
        if (shift) {
            // Oldest lag given the others under N(m_t, C_t).
            const arma::uword L = nP - 1;
            const arma::mat Coo = arma::symmatu(C.submat(0, 0, L - 1, L - 1));
            const arma::vec Col = C.submat(0, L, L - 1, L);
            const arma::vec c = solve_psd(Coo, Col);
            const double sd = std::sqrt(std::max(C(L, L) - arma::dot(c, Col), 0.0));
            for (unsigned int s = 0; s < S; s++) {
                double *x = X.colptr(s);
                // theta_t[0 .. L-1] = theta_t+1[1 .. L]
                for (arma::uword i = 0; i < L; i++) x[i] = x[i + 1];
                double mu = m[L];
                for (arma::uword i = 0; i < L; i++) mu += c[i] * (x[i] - m[i]);
                x[L] = mu + sd * R::norm_rand();
            }
        } else {
            SysEq::func_Gt(G, model.sys_code, model.gain_code, model.dlag, m, y[t]);
            const arma::mat Rn = arma::symmatu(fit.Rt.slice(t + 1));
            const arma::mat B = solve_psd(Rn, G * C).t(); // C G' R^-1 (R and C symmetric)
            const arma::mat L = psd_root(C - B * Rn * B.t());
            // Every path's conditional mean at once: (m - B a) + B x.
            const arma::vec off = m - B * fit.at.col(t + 1);
            const arma::mat BX = B * X;
            for (unsigned int s = 0; s < S; s++) {
                mean = off;
                mean += BX.col(s);
                draw_gaussian(X.colptr(s), mean, L, z);
            }
        }
        out.row(t) = X.row(0);
    }
    return out;
}

} // namespace LBA
