// Two forward filters on the forward loop (forward.h) with the shared moves
// (moves.h); they differ only in what they keep of each step:
//
// - auxiliary_filter0, the hybrid engine's filter, keeps the genealogy (the
//   parent of every particle at every step) and returns genealogy averages
//   and, when asked, one path traced back through the ancestors;
// - forward_filter, the forward pass of "ffbs" and "tfs", moves each parent
//   into place (slice t - 1 holds the first-stage resampled parents of slice
//   t, row t of lw_history their look-ahead log-weights), so that the
//   backward passes read whole slices.

#include <algorithm>
#include <cmath>

#include "lba/linear_bayes.h"
#include "smc/forward.h"
#include "smc/kernel.h"
#include "smc/moves.h"
#include "smc/smc.h"
#include "smc/weights.h"

namespace SMC {

namespace {

// Evolution variances of the linear Bayes filter, for discounting.
arma::cube discount_variances(Model &model, const arma::vec &y, double discount_factor) {
    LBA::LinearBayes lba(true, discount_factor);
    lba.filter(model, y, 1.0);
    return lba.get_Wt(model, y, discount_factor);
}

// The hooks of the hybrid engine's filter: the particles of time t in slice t
// of `particles`, P(m, t) the column of slice t - 1 holding the parent of
// column m of slice t, and B the column of slice nT holding each final
// particle (the final resampling only permutes indices).
class Genealogy {
  public:
    Genealogy(ForwardPass &pass, Model &model, arma::cube &particles, bool use_discount, double df,
              const arma::cube &Wcube)
        : pass(pass), moves(pass, model, use_discount, df, Wcube, true), particles(particles),
          P(pass.N, pass.y.n_elem), B(arma::regspace<arma::uvec>(0, pass.N - 1)) {
        if (pass.step.fast) {
            Psi.set_size(pass.N, pass.y.n_elem);
            for (arma::uword j = 0; j < pass.N; j++) Psi(j, 0) = particles(0, j, 0);
        }
        if (pass.zero.on()) {
            Zm.set_size(pass.N, pass.y.n_elem);
            Zm.col(0) = pass.zero.z;
        }
    }
    // (the slices of a step are looked up once, not per particle)
    void begin_step(unsigned int t) {
        moves.begin_step(t);
        prev = &particles.slice(t - 1);
        next = &particles.slice(t);
    }
    bool has_lookahead() const { return true; }
    void lookahead(unsigned int t) { moves.lookahead(t, *prev); }
    void parents(unsigned int, const arma::uvec &) {}
    double propagate(arma::uword m, arma::uword i, unsigned int t, double &ladj) {
        double *xn = next->colptr(m);
        const double mu = moves.move(prev->colptr(i), xn, m, i, i, ladj);
        if (pass.step.fast) Psi.at(m, t) = xn[0];
        return mu;
    }
    double loglik(double mu) { return pass.step.loglik(mu); }
    void observed(arma::uword, bool) {}
    void step_done(unsigned int t) {
        P.col(t) = pass.step.a;
        if (pass.zero.on()) Zm.col(t) = pass.zero.zn;
        pass.step.swap_gains();
    }
    void final_resample(const arma::uvec &e) { B = e; }

    ForwardPass &pass;
    SharedMoves moves;
    arma::cube &particles;
    arma::umat P;
    arma::uvec B;
    arma::mat Psi, Zm;
    const arma::mat *prev = nullptr;
    arma::mat *next = nullptr;
};

// One path of the particle approximation of the smoothing distribution: a
// final particle drawn with equal weights (one uniform) and its ancestors at
// every earlier time.
void trace_path(arma::mat &path, const Genealogy &g, arma::uword n) {
    const arma::uword N = g.pass.N, nP = g.particles.n_rows;
    arma::uword k = std::min<arma::uword>(static_cast<arma::uword>(R::unif_rand() * static_cast<double>(N)), N - 1);
    path.set_size(nP, n);
    arma::uword c = g.B[k];
    for (arma::uword tt = n; tt-- > 0;) {
        const double *x = g.particles.slice(tt).colptr(c);
        std::copy(x, x + nP, path.colptr(tt));
        if (tt > 0) c = g.P(c, tt);
    }
}

// Genealogy averages: each final particle (equally weighted) contributes
// its ancestor at every time. On the fast path the lags of a state are
// exactly the earlier psi of the same ancestral line (shift without noise on
// the lags), so only psi is averaged at t >= 1 and the lags are filled in
// afterwards.
void genealogy_means(arma::mat &state_mean, arma::vec &active_prob, const Genealogy &g, arma::uword n) {
    const arma::uword N = g.pass.N, nP = g.particles.n_rows;
    const bool fast = g.pass.step.fast, zi = g.pass.zero.on();
    const double W = 1.0 / static_cast<double>(N);
    arma::uvec cols = g.B;
    for (arma::uword tt = n; tt-- > 0;) {
        const arma::mat &Xs = g.particles.slice(tt);
        double *sm = state_mean.colptr(tt);
        double ap = 0.0;
        if (fast && tt > 0) {
            const double *ps = g.Psi.colptr(tt);
            double acc = 0.0;
            for (arma::uword i = 0; i < N; i++) {
                acc += W * ps[cols[i]];
                if (zi) ap += W * g.Zm(cols[i], tt);
            }
            sm[0] = acc;
        } else {
            std::fill(sm, sm + nP, 0.0);
            for (arma::uword i = 0; i < N; i++) {
                const double *x = Xs.colptr(cols[i]);
                for (arma::uword k = 0; k < nP; k++) sm[k] += W * x[k];
                if (zi) ap += W * g.Zm(cols[i], tt);
            }
        }
        active_prob[tt] = zi ? ap : 1.0;
        if (tt > 0)
            for (arma::uword i = 0; i < N; i++) cols[i] = g.P(cols[i], tt);
    }
    if (fast) {
        // element l at t: psi at t - l, or lag l - t of the initial state
        for (arma::uword tt = 1; tt < n; tt++)
            for (arma::uword l = 1; l < nP; l++)
                state_mean(l, tt) = (l <= tt) ? state_mean(0, tt - l) : state_mean(l - tt, 0);
    }
}

// The hooks of the forward pass of "ffbs" and "tfs" (the store layouts of
// smc.h): with parents in place, slice t - 1 of Theta ends step t holding the
// first-stage parents of slice t, column m the parent of column m (with
// whole paths in place, all earlier slices move too), row t of lw_history
// their look-ahead log-weights; with weighted slices, slice t - 1 keeps the
// particles of t - 1 as they were propagated and row t of lw_history their
// log-weights. With a record each slice is handed to it once final, and two
// slices may serve in turn.
class PathStore {
  public:
    PathStore(ForwardPass &pass, Model &model, arma::cube &Theta, arma::mat &z_particles, arma::mat &lw_history,
              const arma::cube &Wcube, bool use_discount, double df, StoreLayout layout, PsiRecord *record,
              bool ring)
        : pass(pass), moves(pass, model, use_discount, df, Wcube, true), Theta(Theta), z(z_particles),
          lw(lw_history), history(layout == PATHS_IN_PLACE), weighted(layout == WEIGHTED), record(record),
          ring(ring) {
        if (pass.step.fast) hbuf.set_size(pass.step.nL, pass.N);
        zb.set_size(pass.N);
    }
    arma::mat &slice(unsigned int s) { return Theta.slice(ring ? s % 2 : s); }
    // (the slices of a step are looked up once, not per particle)
    void begin_step(unsigned int t) {
        moves.begin_step(t);
        prev = &slice(t - 1);
        next = &slice(t);
    }
    bool has_lookahead() const { return true; }
    void lookahead(unsigned int) { moves.lookahead(pass.step.t, *prev); }
    void parents(unsigned int t, const arma::uvec &a) {
        if (record != nullptr) return;
        if (weighted)
            for (arma::uword i = 0; i < pass.N; i++) lw(t, i) = std::log(pass.w[i]);
        else
            for (arma::uword m = 0; m < pass.N; m++) lw(t, m) = pass.step.qs[a[m]];
    }
    double propagate(arma::uword m, arma::uword i, unsigned int, double &ladj) {
        return moves.move(prev->colptr(i), next->colptr(m), m, i, i, ladj);
    }
    double loglik(double mu) { return pass.step.loglik(mu); }
    void observed(arma::uword, bool) {}
    void step_done(unsigned int t) {
        const arma::uword *a = pass.step.a.memptr();
        if (weighted) {
            // (slice t - 1 stays as propagated, its indicators with it)
        } else if (history) {
            for (unsigned int s = 0; s < t; s++) {
                reorder_cols(Theta.slice(s), a, buf);
                if (s + 1 < t) reorder_row(lw, s + 1, a, zb.memptr());
                if (pass.zero.on()) reorder_col(z, s, a, zb.memptr());
            }
        } else {
            reorder_cols(slice(t - 1), a, buf);
            if (pass.zero.on()) reorder_col(z, t - 1, a, zb.memptr());
        }
        if (pass.zero.on()) z.col(t) = pass.zero.zn;
        // Slice t - 1 is final; its particle m is the one in column a[m]
        // before the reordering, whose gains (fast path) are column a[m] of
        // the current gains.
        if (record != nullptr) record->take(t - 1, slice(t - 1), nullptr, pass.step.fast ? &pass.step.H : nullptr, a);
        pass.step.swap_gains();
    }
    void final_resample(const arma::uvec &e) {
        const unsigned int nT = pass.nT;
        const unsigned int s0 = history ? 0 : nT;
        for (unsigned int s = s0; s <= nT; s++) {
            reorder_cols(slice(s), e.memptr(), buf);
            if (history && s >= 1) reorder_row(lw, s, e.memptr(), zb.memptr());
            if (history && pass.zero.on() && s < nT) reorder_col(z, s, e.memptr(), zb.memptr());
        }
        if (pass.zero.on()) z.col(nT) = pass.zero.z;
        if (pass.step.fast) reorder_cols(pass.step.H, e.memptr(), hbuf);
    }

    ForwardPass &pass;
    SharedMoves moves;
    arma::cube &Theta;
    arma::mat &z, &lw;
    const bool history, weighted;
    PsiRecord *record;
    const bool ring;
    arma::mat buf, hbuf;
    arma::vec zb;
    const arma::mat *prev = nullptr;
    arma::mat *next = nullptr;
};

} // namespace

double SequentialMonteCarlo::auxiliary_filter0(arma::mat &state_mean, arma::cube &particles, arma::vec &active_prob,
                                               Model &model, const arma::vec &y, unsigned int N, bool use_discount,
                                               double discount_factor, bool allow_fast, arma::mat *path) {
    static const char *who = "auxiliary_filter0";
    ForwardPass pass(model, y, N, allow_fast, who);
    const arma::uword n = y.n_elem, nP = model.nP;
    if (nP == 0) throw std::invalid_argument("auxiliary_filter0: the model has an empty state.");
    if (active_prob.n_elem < n)
        throw std::invalid_argument("auxiliary_filter0: active_prob must have one element per time point (" +
                                    std::to_string(n) + ").");
    check_state_error(model, who);
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("auxiliary_filter0: the discount factor must lie in (0, 1].");
    const arma::cube Wcube = use_discount ? discount_variances(model, y, discount_factor) : arma::cube();

    if (state_mean.n_rows != nP || state_mean.n_cols != n) state_mean.set_size(nP, n);
    if (particles.n_rows != nP || particles.n_cols != N || particles.n_slices != n) particles.set_size(nP, N, n);
    initial_particles(particles.slice(0), model, who);
    pass.zero.draw_initial();
    pass.step.init_gains(particles.slice(0));

    Genealogy g(pass, model, particles, use_discount, discount_factor, Wcube);
    const double L = run_forward(pass, g, false, nullptr);
    if (path != nullptr) trace_path(*path, g, n);
    genealogy_means(state_mean, active_prob, g, n);
    return L;
}

double SequentialMonteCarlo::forward_filter(arma::cube &Theta, arma::mat &z_particles, arma::mat &lw_history,
                                            arma::vec &eff, const arma::cube &Wt_cube, Model &model,
                                            const arma::vec &y, unsigned int N, StoreLayout layout,
                                            bool use_discount, bool verbose, bool allow_fast, PsiRecord *record) {
    static const char *who = "forward_filter";
    ForwardPass pass(model, y, N, allow_fast, who);
    const arma::uword n = y.n_elem, nP = model.nP;
    // With a record, two slices may serve in turn: slice t of the series
    // sits in slice t mod 2.
    const bool ring = record != nullptr && Theta.n_slices == 2 && n > 2 && layout == PARENTS_IN_PLACE;
    if (Theta.n_rows != nP || Theta.n_cols != N || (Theta.n_slices != n && !ring))
        throw std::invalid_argument("forward_filter: Theta must be nP x N x n with the initial particles in slice 0.");
    if (record != nullptr && layout != PARENTS_IN_PLACE)
        throw std::logic_error("forward_filter: a record needs slices of equally weighted particles.");
    const bool zi = model.zero.inflated;
    if (zi && (z_particles.n_rows != N || z_particles.n_cols != n))
        throw std::invalid_argument("forward_filter: z_particles must be N x n.");
    if (record != nullptr)
        lw_history.reset();
    else
        lw_history.zeros(n, N);
    if (zi) pass.zero.z = z_particles.col(0);
    pass.step.init_gains(Theta.slice(0));

    PathStore store(pass, model, Theta, z_particles, lw_history, Wt_cube, use_discount, discount_factor,
                    layout, record, ring);
    const double L = run_forward(pass, store, verbose, "\rForwawrd Filtering: %u/%u");
    if (record != nullptr)
        record->take(pass.nT, store.slice(pass.nT), nullptr, pass.step.fast ? &pass.step.H : nullptr);
    eff = pass.ess;
    weights = pass.w;
    counts = pass.counts;
    return L;
}

} // namespace SMC
