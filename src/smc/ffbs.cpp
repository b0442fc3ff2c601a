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

// Largest r in [lo, hi) with C[r] <= w, given C[lo] <= w (a search without
// branches on the data: the cells are small and their order random).
inline arma::uword last_not_above(const double *C, arma::uword lo, arma::uword hi, double w) {
    const double *base = C + lo;
    arma::uword len = hi - lo;
    while (len > 1) {
        const arma::uword half = len / 2;
        base = (base[half] <= w) ? base + half : base;
        len -= half;
    }
    return static_cast<arma::uword>(base - C);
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
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (arma::uword i = 0; i < n && fast; i++) {
        if (!std::isfinite(v[i])) fast = false;
        lo = std::min(lo, v[i]);
        hi = std::max(hi, v[i]);
    }
    if (!fast) return;

    // Cells of width h = s, widened when the values span more than 4 N of
    // them (then the bounds below are in units of h / s).
    vmin = lo;
    h = std::max(s, (hi - lo) / (4.0 * static_cast<double>(n)));
    ratio = h / s;
    const double span = std::floor((hi - lo) / h);
    if (!std::isfinite(span) || !std::isfinite(ratio)) {
        fast = false;
        return;
    }
    ncell = static_cast<arma::uword>(span) + 1;
    for (int j = 0; j <= D + 1; j++) {
        const double d = (j == 0 ? 0.0 : (j - 1) * ratio);
        half_d2[j] = 0.5 * d * d;
        bound[j] = std::exp(-half_d2[j]);
        inv_bound[j] = std::exp(half_d2[j]);
    }

    // Bucket the particles by cell (a counting sort), then the cumulative
    // prior weights in that order.
    cell_of.resize(n);
    start.assign(ncell + 1, 0);
    for (arma::uword i = 0; i < n; i++) {
        arma::uword k = static_cast<arma::uword>((v[i] - vmin) / h);
        if (k >= ncell) k = ncell - 1;
        cell_of[i] = k;
        start[k + 1]++;
    }
    for (arma::uword k = 0; k < ncell; k++) start[k + 1] += start[k];
    order.resize(n);
    fill.assign(start.begin(), start.end() - 1);
    for (arma::uword i = 0; i < n; i++) order[fill[cell_of[i]]++] = i;
    C.resize(n + 1);
    C[0] = 0.0;
    for (arma::uword r = 0; r < n; r++) {
        const arma::uword i = order[r];
        C[r + 1] = C[r] + (lp ? std::exp(lp[i] - pmax) : 1.0);
    }
    sv_ord.resize(n);
    for (arma::uword r = 0; r < n; r++) sv_ord[r] = v[order[r]];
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
    if (!fast || !std::isfinite(m)) return exact(m);

    // Groups of the envelope: the left tail (cells below km - D), the cells
    // km - D .. km + D one by one, the right tail. A cell j places away from
    // the path's cell km is at least (|j| - 1) h from m, a tail at least D h.
    constexpr int G = 2 * D + 3;
    const double kd = std::floor((m - vmin) / h);
    const double lim = static_cast<double>(ncell) + D + 1.0;
    const long km = static_cast<long>(std::min(std::max(kd, -(D + 1.0)), lim));
    const long nc = static_cast<long>(ncell);
    auto cell_start = [&](long k) -> arma::uword {
        return start[static_cast<arma::uword>(std::min(std::max(k, 0L), nc))];
    };
    arma::uword lo_of[G], hi_of[G];
    int dist[G]; // index of the group's bound
    double cum[G];
    lo_of[0] = 0;
    hi_of[0] = cell_start(km - D);
    dist[0] = D + 1;
    for (int j = -D; j <= D; j++) {
        const int g = j + D + 1;
        lo_of[g] = cell_start(km + j);
        hi_of[g] = cell_start(km + j + 1);
        dist[g] = j < 0 ? -j : j;
    }
    lo_of[G - 1] = cell_start(km + D + 1);
    hi_of[G - 1] = n;
    dist[G - 1] = D + 1;
    double total = 0.0;
    for (int g = 0; g < G; g++) {
        total += (C[hi_of[g]] - C[lo_of[g]]) * bound[dist[g]];
        cum[g] = total;
    }
    if (!(total > 0.0) || !std::isfinite(total)) return exact(m);

    for (int r = 0; r < max_tries; r++) {
        const double u = R::unif_rand() * total;
        int g = 0;
        while (g < G - 1 && !(u < cum[g])) g++;
        const arma::uword lo = lo_of[g], hi = hi_of[g];
        if (hi <= lo) continue; // an empty group: reached only by rounding
        // The uniform within the group's envelope mass, mapped to the prior
        // mass of its particles.
        const double before = g == 0 ? 0.0 : cum[g - 1];
        const double w = C[lo] + (u - before) * inv_bound[dist[g]];
        const arma::uword q = last_not_above(C.data(), lo, hi, w);
        if (!(C[q + 1] > C[q])) continue; // a particle of zero prior weight: reached only by rounding
        const double d = sv_ord[q] - m;
        if (R::unif_rand() < std::exp(c * d * d + half_d2[dist[g]])) return order[q];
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
    check_store(model, "SMC::FFBS");

    // Peak memory: the particle cube, the indicators, the look-ahead
    // history and a psi store of the forward pass; with smoothing the
    // smoothed cube and its psi store; and the copies returned to R (the
    // stored cube and psi of the cube the fit reports, or with a minimal
    // store psi and, for "rt", R_t).
    {
        const double dn = static_cast<double>(n), dP = static_cast<double>(nP);
        const double dN = static_cast<double>(N), dM = do_smoothing ? static_cast<double>(M) : 0.0;
        const double stored = do_smoothing ? dM : dN;
        const double per_stored = store_full ? dP + 1.0 : (store_rt ? 2.0 : 1.0);
        const double need = dP * dN * dn + 3.0 * dN * dn + dP * dM * (dn + num_backward) + dM * dn +
                            per_stored * stored * dn;
        memory::require(need, "SMC::FFBS",
                        "num_particle = " + std::to_string(N) + (do_smoothing ? ", num_smooth = " + std::to_string(M) : "") +
                            ", " + std::to_string(n) + " time points, state dimension " + std::to_string(nP));
    }


    // 1. Evolution variances by discounting.
    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wt_cube = lba.get_Wt(model, y, discount_factor);
    }

    // 2. Initial particles.
    // Every later slice is written by the filter before it is read. Without
    // smoothing the filtered particles are the stored draws: they are
    // written straight into the R array returned.
    // With store = "minimal" or "rt" and no smoothing only psi (and R_t) is
    // recorded while filtering, and two slices serve in turn.
    std::unique_ptr<PsiRecord> record = size_forward_store(model, y, true);
    advise_huge_pages(Theta.memptr(), Theta.n_elem);
    // Initial particles, then their zero-inflation indicators (the forward
    // loop's initialisation, forward.h).
    initial_particles(Theta.slice(0), model, "SMC::FFBS");
    draw_initial_indicators(model, n);

    // 3. Forward filter.
    arma::vec eff;
    // With smoothing the slices keep the particles as propagated, with their
    // weights: the backward draws then choose among N distinct states of
    // each time, not among the copies a resampling leaves.
    const double L = forward_filter(Theta, z_particles, lw_history, eff, Wt_cube, model, y, N,
                                    do_smoothing ? WEIGHTED : PARENTS_IN_PLACE,
                                    use_discount, verbose, true, record.get());

    // 4. Outputs.
    if (record) {
        output["psi_filter"] = record->quantiles;
        output["psi_stored"] = record->psi();
        output["Theta_last"] = arma::mat(Theta.slice((n - 1) % Theta.n_slices));
        if (store_rt) output["Rt_stored"] = record->rt();
    } else {
        output["psi_filter"] = psi_quantiles(Theta, qprob);
    }
    output["eff_forward"] = arma::mat(eff.t());
    output["log_marginal_likelihood"] = L;

    // 5. Backward sampling.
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
    // With store = "rt", R_t of each path is that of the filtered particle
    // it copies: taken from the filtered slice with the index map, once per
    // particle drawn, however many paths draw it.
    std::unique_ptr<RtRecord> rt;
    if (store_rt) {
        rt.reset(new RtRecord(nT + 1, M, model, y));
        rt->take(nT, Theta.slice(nT), a.memptr());
    }

    // Slice t - 1 of Theta holds the particles of t - 1 as they were
    // propagated, row t of lw_history their log-weights: with them they
    // represent the filtering distribution at t - 1, and this prior weight
    // enters every backward draw. Slice nT holds equally weighted particles.
    arma::vec log_prior(N), psi_prev(N);
    AncestorSampler ancestors;
    arma::uvec b(M);
    for (unsigned int t = nT; t >= 1; t--) {
        interrupts::poll();
        for (arma::uword i = 0; i < N; i++) log_prior[i] = lw_history(t, i);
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
        if (rt) rt->take(t - 1, src, b.memptr());
        if (verbose) Rprintf("\rSmoothing: %u/%u", static_cast<unsigned int>(n - t), nT);
    }
    if (verbose) Rprintf("\n");
    output["psi"] = psi_quantiles(Theta_smooth, qprob);
    if (!store_full) output_from_cube(Theta_smooth, nT + 1, model, y, rt.get());
}

} // namespace SMC
