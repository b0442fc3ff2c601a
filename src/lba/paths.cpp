#include "lba/paths.h"
#include "interrupts.h"
#include "lba/shift.h"
#include "model/gain.h"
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

namespace {

// The plain shift state: one normal per path and day, written straight into
// the paths (out, n x S, column j the path of psi_0 .. psi_nT). Column j
// read downwards from row t is theta_t = (psi_t, psi_t-1, ...): the draw of
// day t is its oldest lag psi_t-L+1, from the L - 1 values above it. The
// lags before time 0 that the last L - 1 days draw live in `neg`
// (row u - 1 holds time -u). The regression of the oldest lag on the others
// is computed once per day.
void backward_shift(const LinearBayes &fit, unsigned int S, double *out, arma::mat &neg) {
    const arma::uword n = fit.mt.n_cols, L = fit.mt.n_rows, nT = n - 1, K = L - 1;
    arma::vec c(K), work(K * K), x(K);
    const unsigned int poll = poll_stride(static_cast<double>(S) * static_cast<double>(L));
    for (arma::uword t = nT; t-- > 0;) {
        if (t % poll == 0) interrupts::poll();
        const double *m = fit.mt.colptr(t);
        double v;
        if (!oldest_lag_regression(fit.Ct.slice_memptr(t), L, c.memptr(), v, work.memptr())) {
            // C_oo singular (a lag the data fix exactly): its pseudo-inverse.
            const arma::mat &C = fit.Ct.slice(t);
            const arma::vec Col = C.submat(0, K, K - 1, K);
            c = solve_psd(arma::symmatu(C.submat(0, 0, K - 1, K - 1)), Col);
            v = C(K, K) - arma::dot(c, Col);
        }
        const double sd = std::sqrt(std::max(v, 0.0));
        if (t >= K) {
            for (unsigned int s = 0; s < S; s++) {
                const double *p = out + static_cast<arma::uword>(s) * n + t - K; // p[K - i] = psi_t-i
                // four partial sums: one chain of K dependent additions
                // would cost more than the normal draw itself
                double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
                arma::uword i = 0;
                for (; i + 4 <= K; i += 4) {
                    a0 += c[i] * (p[K - i] - m[i]);
                    a1 += c[i + 1] * (p[K - i - 1] - m[i + 1]);
                    a2 += c[i + 2] * (p[K - i - 2] - m[i + 2]);
                    a3 += c[i + 3] * (p[K - i - 3] - m[i + 3]);
                }
                for (; i < K; i++) a0 += c[i] * (p[K - i] - m[i]);
                out[static_cast<arma::uword>(s) * n + t - K] = m[K] + ((a0 + a1) + (a2 + a3)) + sd * R::norm_rand();
            }
            continue;
        }
        // The first L - 1 days reach back before time 0.
        const long long tt = static_cast<long long>(t);
        for (unsigned int s = 0; s < S; s++) {
            const double *col = out + static_cast<arma::uword>(s) * n;
            double *nc = neg.colptr(s);
            for (arma::uword i = 0; i < K; i++) {
                const long long u = tt - static_cast<long long>(i);
                x[i] = u >= 0 ? col[u] : nc[-u - 1];
            }
            double mu = m[K];
            for (arma::uword i = 0; i < K; i++) mu += c[i] * (x[i] - m[i]);
            nc[static_cast<arma::uword>(static_cast<long long>(K) - tt) - 1] = mu + sd * R::norm_rand();
        }
    }
}

} // namespace

void sample_paths(const LinearBayes &fit, const Model &model, const arma::vec &y, unsigned int S, double *out) {
    const arma::uword n = fit.mt.n_cols;
    const arma::uword nP = fit.mt.n_rows;
    if (n == 0 || nP == 0 || fit.Ct.n_slices != n || fit.Rt.n_slices != n || fit.at.n_cols != n)
        throw std::invalid_argument("vrox_infer: \"lba\" path sampling needs the filtered moments of every time point.");
    if (S == 0) return;
    const arma::uword nT = n - 1;
    const bool shift = plain_shift(model) && !fit.use_discount && nP >= 2;

    // theta_nT of every path, one column per path.
    arma::mat X(nP, S);
    arma::vec z(nP);
    {
        const arma::mat L = psd_root(fit.Ct.slice(nT));
        const arma::vec m = fit.mt.col(nT);
        for (unsigned int s = 0; s < S; s++) draw_gaussian(X.colptr(s), m, L, z);
    }
    if (shift) {
        // theta_nT = (psi_nT, ..., psi_nT-L+1) into its rows (and the lags
        // before time 0 of a series shorter than the state).
        arma::mat neg(nP - 1, S);
        for (unsigned int s = 0; s < S; s++) {
            double *col = out + static_cast<arma::uword>(s) * n;
            for (arma::uword i = 0; i < nP; i++) {
                if (i <= nT) col[nT - i] = X(i, s);
                else neg(i - nT - 1, s) = X(i, s);
            }
        }
        backward_shift(fit, S, out, neg);
        return;
    }
    auto put_row = [&](arma::uword t) {
        for (unsigned int s = 0; s < S; s++) out[static_cast<arma::uword>(s) * n + t] = X(0, s);
    };
    put_row(nT);

    const unsigned int poll = poll_stride(static_cast<double>(S) * static_cast<double>(nP * nP));
    arma::mat G = SysEq::init_Gt(static_cast<unsigned int>(nP), model.dlag, model.sys_code, model.season.period,
                                 model.season.in_state);
    arma::vec mean(nP);
    for (arma::uword t = nT; t-- > 0;) {
        if (t % poll == 0) interrupts::poll();
        const arma::mat &C = fit.Ct.slice(t);
        const arma::vec m = fit.mt.col(t);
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
        put_row(t);
    }
}

namespace {

void refuse_rt_without_lags(const Model &model) {
    if (!TransFunc::inst_rt_defined(model))
        throw std::invalid_argument("vrox_infer: \"lba\" with store = \"rt\" needs the \"shift\" system with the sliding "
                                    "transfer (a state of the lags of psi); the model's system is \"" + model.fsys +
                                    "\".");
}

} // namespace

bool read_store_rt(const Rcpp::List &s, const Model &model, unsigned int S) {
    if (!settings::has(s, "store")) return false;
    SEXP v = s["store"];
    const std::string st =
        (TYPEOF(v) == STRSXP && Rf_length(v) == 1 && STRING_ELT(v, 0) != NA_STRING) ? CHAR(STRING_ELT(v, 0)) : "";
    if (st != "full" && st != "minimal" && st != "rt")
        throw std::invalid_argument("vrox_infer: \"store\" of \"lba\" must be \"full\", \"minimal\" or \"rt\".");
    if (st != "rt") return false;
    refuse_rt_without_lags(model);
    if (S == 0)
        throw std::invalid_argument("vrox_infer: \"lba\" with store = \"rt\" returns the Rt of its sampled paths; set "
                                    "\"num_paths\" to the number of paths wanted (it is 0).");
    return true;
}

void path_rt(const double *psi, arma::uword n, arma::uword S, const Model &model, const arma::vec &y, double *out) {
    refuse_rt_without_lags(model);
    if (n == 0 || y.n_elem < n) throw std::invalid_argument("vrox_infer: \"lba\" Rt needs a path value for every time point.");
    const arma::uword nT = n - 1;
    const arma::uword Lmax = std::min<arma::uword>(model.nP, model.dlag.nL);
    // The weights of every day, computed once for all paths.
    arma::mat w(std::max<arma::uword>(Lmax, 1), n);
    arma::uvec Lt(n);
    for (arma::uword t = 0; t < n; t++) Lt[t] = TransFunc::inst_rt_weights(w.colptr(t), model, t, y);
    // h(psi) of a block of paths in reverse time, so that (h(psi_t), ...,
    // h(psi_t-L+1)) of each is contiguous from row nT - t: the gain is
    // evaluated once per value, and the weighted sums of each day read the
    // block as states of the identity gain.
    const arma::uword B = std::min<arma::uword>(S, 32);
    arma::mat H(n, B);
    for (arma::uword s0 = 0; s0 < S; s0 += B) {
        interrupts::poll();
        const arma::uword b = std::min(B, S - s0);
        for (arma::uword j = 0; j < b; j++) {
            const double *p = psi + (s0 + j) * n;
            double *h = H.colptr(j);
            for (arma::uword t = 0; t < n; t++) h[nT - t] = GainFunc::hpsi_elem(p[t], model.gain_code);
        }
        for (arma::uword t = 0; t < n; t++)
            TransFunc::inst_rt(out + s0 * n + t, n, H.memptr() + (nT - t), n, b, nullptr, w.colptr(t), Lt[t],
                               AVAIL::identity);
    }
}

} // namespace LBA
