#include "smc/ffbs.h"

#include "lba/linear_bayes.h"
#include "smc/pages.h"
#include "smc/summary.h"
#include "smc/weights.h"
#include "memory.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace SMC {

// ---------------------------------------------------------------------------
// Ancestor sampler

namespace {

// Envelope of the cells, by cell: 0 the left tail, 1 .. 2D + 2 the cells
// [m + j s, m + (j + 1) s) for j = -D-1 .. D, 2D + 3 the right tail. The
// nearest point of cell j lies d = j (j >= 0) or -(j + 1) (j < 0) widths from
// m, so the Gaussian factor there is at most e^{-d^2/2}; in the tails at most
// e^{-(D+1)^2/2}. half_d2 holds d^2 / 2 (the log of the bound, negated).
template <int D> struct Cells {
    static constexpr int B = 2 * D + 3; // boundaries m + j s, j = -D-1 .. D+1
    static constexpr int G = B + 1;     // cells including the two tails
    double half_d2[G];
    double bound[G];
    Cells() {
        const double tail = 0.5 * (D + 1) * (D + 1);
        half_d2[0] = half_d2[G - 1] = tail;
        for (int g = 1; g < G - 1; g++) {
            const int j = g - D - 2;
            const int d = j >= 0 ? j : -(j + 1);
            half_d2[g] = 0.5 * d * d;
        }
        for (int g = 0; g < G; g++) bound[g] = std::exp(-half_d2[g]);
    }
};

// First index r >= from with sv[r] >= x (n when none), by galloping from
// `from`: O(log distance).
inline arma::uword gallop(const double *sv, arma::uword n, arma::uword from, double x) {
    if (from >= n || sv[from] >= x) return from;
    arma::uword lo = from, step = 1, hi = from + 1; // sv[lo] < x
    while (hi < n && sv[hi] < x) {
        lo = hi;
        step *= 2;
        hi = lo + step;
    }
    if (hi > n) hi = n;
    return static_cast<arma::uword>(std::lower_bound(sv + lo + 1, sv + hi, x) - sv);
}

} // namespace

void AncestorSampler::prepare(const double *v_, const double *lp_, arma::uword n_, double s_) {
    v = v_;
    lp = lp_;
    n = n_;
    s = s_;
    const bool regular = s > 0.0 && std::isfinite(s);
    c = regular ? -0.5 / (s * s) : 0.0;
    l.resize(n);
    fast = regular && n > 0;
    double pmax = -std::numeric_limits<double>::infinity();
    if (lp)
        for (arma::uword i = 0; i < n; i++) pmax = std::max(pmax, lp[i]);
    if (lp && !std::isfinite(pmax)) fast = false;
    for (arma::uword i = 0; i < n && fast; i++)
        if (std::isnan(v[i])) fast = false;
    if (!fast) return;

    sorted.resize(n);
    for (arma::uword i = 0; i < n; i++) sorted[i] = {v[i], i};
    std::sort(sorted.begin(), sorted.end());
    sv.resize(n);
    C.resize(n + 1);
    C[0] = 0.0;
    for (arma::uword r = 0; r < n; r++) {
        sv[r] = sorted[r].first;
        C[r + 1] = C[r] + (lp ? std::exp(lp[sorted[r].second] - pmax) : 1.0);
    }
    if (!(C[n] > 0.0) || !std::isfinite(C[n])) fast = false;
}

arma::uword AncestorSampler::exact(double m) {
    const bool regular = s > 0.0 && std::isfinite(s);
    for (arma::uword i = 0; i < n; i++) {
        if (regular) {
            const double d = v[i] - m;
            l[i] = c * d * d;
        } else {
            l[i] = R::dnorm(v[i], m, s, 1);
        }
        if (lp) l[i] += lp[i];
    }
    return draw_from_log(l.data(), n);
}

arma::uword AncestorSampler::draw(double m) {
    if (n == 0) throw std::logic_error("Mat::max(): object has no elements");
    if (!fast || std::isnan(m)) return exact(m);
    static const Cells<D> cells;
    constexpr int B = Cells<D>::B, G = Cells<D>::G;
    const double *x = sv.data();

    // Cell boundaries and the envelope's cumulative cell masses.
    arma::uword pos[B];
    arma::uword at = static_cast<arma::uword>(std::lower_bound(x, x + n, m - (D + 1) * s) - x);
    pos[0] = at;
    for (int b = 1; b < B; b++) {
        at = gallop(x, n, at, m + static_cast<double>(b - D - 1) * s);
        pos[b] = at;
    }
    arma::uword lo_of[G], hi_of[G];
    double cum[G];
    double total = 0.0;
    for (int g = 0; g < G; g++) {
        lo_of[g] = g == 0 ? 0 : pos[g - 1];
        hi_of[g] = g == G - 1 ? n : pos[g];
        total += (C[hi_of[g]] - C[lo_of[g]]) * cells.bound[g];
        cum[g] = total;
    }
    if (!(total > 0.0) || !std::isfinite(total)) return exact(m);

    for (int r = 0; r < max_tries; r++) {
        const double u = R::unif_rand() * total;
        int g = 0;
        while (g < G - 1 && !(u < cum[g])) g++;
        const arma::uword lo = lo_of[g], hi = hi_of[g];
        if (hi <= lo) continue; // an empty cell: reached only by rounding
        // The uniform within the chosen cell's envelope mass, mapped to the
        // prior mass of its particles.
        const double before = g == 0 ? 0.0 : cum[g - 1];
        const double w = C[lo] + (u - before) / cells.bound[g];
        arma::uword i = static_cast<arma::uword>(std::upper_bound(C.begin() + lo + 1, C.begin() + hi + 1, w) -
                                                 C.begin()) - 1;
        if (i >= hi) i = hi - 1;
        if (!(C[i + 1] > C[i])) continue; // a particle of zero prior weight: reached only by rounding
        const double d = x[i] - m;
        if (R::unif_rand() < std::exp(c * d * d + cells.half_d2[g])) return sorted[i].second;
    }
    return exact(m);
}

// ---------------------------------------------------------------------------
// Engine

FFBS::FFBS(const Model &, const Rcpp::List &settings) : SequentialMonteCarlo(settings) {}

void FFBS::infer(Model &model, const arma::vec &y, bool verbose) {
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("SMC::FFBS: the series y is empty.");
    if (N == 0) throw std::invalid_argument("SMC::FFBS: \"num_particle\" must be at least 1.");
    if (do_smoothing && M == 0) throw std::invalid_argument("SMC::FFBS: \"num_smooth\" must be at least 1 when smoothing.");
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("SMC::FFBS: \"discount_factor\" must lie in (0, 1].");
    const arma::uword nP = model.nP;
    if (nP == 0) throw std::invalid_argument("SMC::FFBS: the model has an empty state.");

    // Peak memory: the particle cube, the indicators, the look-ahead
    // history and a psi store of the forward pass; with smoothing the
    // smoothed cube and its psi store; and the copies returned to R (the
    // stored cube and psi of the cube the fit reports).
    {
        const double dn = static_cast<double>(n), dP = static_cast<double>(nP);
        const double dN = static_cast<double>(N), dM = do_smoothing ? static_cast<double>(M) : 0.0;
        const double stored = do_smoothing ? dM : dN;
        const double need = dP * dN * dn + 3.0 * dN * dn + dP * dM * (dn + num_backward) + dM * dn +
                            (dP + 1.0) * stored * dn;
        memory::require(need, "SMC::FFBS",
                        "num_particle = " + std::to_string(N) + (do_smoothing ? ", num_smooth = " + std::to_string(M) : "") +
                            ", " + std::to_string(n) + " time points, state dimension " + std::to_string(nP));
    }

    // 1. Zero indicators at time 0.
    draw_initial_indicators(model, n);

    // 2. Evolution variances by discounting.
    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wt_cube = lba.get_Wt(model, y, discount_factor);
    }

    // 3. Initial particles.
    // Every later slice is written by the filter before it is read. Without
    // smoothing the filtered particles are the stored draws: they are
    // written straight into the R array returned.
    // With store = "minimal" and no smoothing only psi is recorded while
    // filtering, and two slices serve in turn.
    std::unique_ptr<PsiRecord> record = size_forward_store(nP, n, true);
    advise_huge_pages(Theta.memptr(), Theta.n_elem);
    arma::mat &X0 = Theta.slice(0);
    X0.zeros();
    const unsigned int p = model.season.period;
    if (model.sys_code == SysEq::identity) {
        for (arma::uword j = 0; j < N; j++)
            for (arma::uword i = 0; i < nP; i++) X0(i, j) = R::runif(0.0, 1.0);
    } else if (model.season.in_state && p > 0) {
        if (p > nP) throw std::invalid_argument("SMC::FFBS: the seasonal period does not fit in the state vector.");
        X0.randn();
        if (!(model.season.hibnd > model.season.lobnd))
            throw std::invalid_argument("randu(): incorrect distribution parameters; a must be less than b");
        for (arma::uword r = nP - p; r < nP; r++)
            for (arma::uword j = 0; j < N; j++) X0(r, j) = R::runif(model.season.lobnd, model.season.hibnd);
    } else {
        X0.randn();
    }

    // 4. Forward filter.
    arma::vec eff;
    const double L = forward_filter(Theta, z_particles, lw_history, eff, Wt_cube, model, y, N, false, true,
                                    use_discount, verbose, true, record.get());

    // 5. Outputs.
    if (record) {
        output["psi_filter"] = record->quantiles;
        output["psi_stored"] = record->psi();
        output["Theta_last"] = arma::mat(Theta.slice((n - 1) % Theta.n_slices));
    } else {
        output["psi_filter"] = psi_quantiles(Theta, qprob);
    }
    output["eff_forward"] = arma::mat(eff.t());
    output["log_marginal_likelihood"] = L;

    // 6. Backward sampling.
    if (do_smoothing) smoother(model, y, verbose);
}

void FFBS::smoother(Model &model, const arma::vec &y, bool verbose) {
    const arma::uword n = y.n_elem;
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    if (Theta.n_slices != n || Theta.n_cols != N || weights.n_elem != N)
        throw std::invalid_argument("SMC::FFBS::smoother: the forward filter has not run on this series.");

    // Paths end at particles drawn by the final filter weights.
    arma::uvec a(M);
    for (unsigned int k = 0; k < M; k++) a[k] = static_cast<arma::uword>(sample(static_cast<int>(N), weights, true));
    // The paths are the stored draws: written straight into the R array
    // returned. Slices 0 .. nT are written below; any further slice is zero.
    if (store_full)
        bind_store(Theta_smooth, nP, M, nT + num_backward);
    else
        Theta_smooth.set_size(nP, M, nT + num_backward);
    advise_huge_pages(Theta_smooth.memptr(), Theta_smooth.n_elem);
    for (arma::uword s = nT + 1; s < Theta_smooth.n_slices; s++) Theta_smooth.slice(s).zeros();
    for (unsigned int k = 0; k < M; k++) Theta_smooth.slice(nT).col(k) = Theta.slice(nT).col(a[k]);

    // Slice t - 1 of Theta holds the particles of t - 1 after their
    // resampling by the look-ahead weights lambda of step t (row t of
    // lw_history holds log lambda of each stored column). Those particles
    // represent the filtering distribution at t - 1 once each is weighted by
    // 1 / lambda; this prior weight enters every backward draw.
    arma::vec log_prior(N), psi_prev(N);
    AncestorSampler ancestors;
    arma::uvec b(M);
    for (unsigned int t = nT; t >= 1; t--) {
        Rcpp::checkUserInterrupt();
        for (arma::uword i = 0; i < N; i++) log_prior[i] = -lw_history(t, i);
        if (model.derr.full_rank) {
            const arma::mat W = use_discount ? arma::mat(Wt_cube.slice(t)) : model.derr.var;
            b = get_smooth_index(Theta_smooth.slice(t), Theta.slice(t - 1), W, log_prior);
        } else {
            double s;
            if (use_discount) {
                const double v = Wt_cube(0, 0, t);
                s = (v == 0.0) ? 0.0 : std::sqrt(v);
            } else {
                s = (model.derr.par1 > EPS) ? std::sqrt(model.derr.par1) : EPS;
            }
            const arma::mat &prev = Theta.slice(t - 1);
            for (arma::uword i = 0; i < N; i++) psi_prev[i] = prev(0, i);
            ancestors.prepare(psi_prev.memptr(), log_prior.memptr(), N, s);
            const arma::mat &now = Theta_smooth.slice(t);
            for (unsigned int k = 0; k < M; k++) b[k] = ancestors.draw(now(0, k));
        }
        arma::mat &dst = Theta_smooth.slice(t - 1);
        const arma::mat &src = Theta.slice(t - 1);
        for (unsigned int k = 0; k < M; k++) std::copy(src.colptr(b[k]), src.colptr(b[k]) + nP, dst.colptr(k));
        if (verbose) Rprintf("\rSmoothing: %u/%u", static_cast<unsigned int>(n - t), nT);
    }
    if (verbose) Rprintf("\n");
    output["psi"] = psi_quantiles(Theta_smooth, qprob);
    if (!store_full) {
        output["psi_stored"] = psi_rows(Theta_smooth, nT + 1);
        output["Theta_last"] = arma::mat(Theta_smooth.slice(nT));
    }
}

} // namespace SMC
