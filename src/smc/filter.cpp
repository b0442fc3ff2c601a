// The two forward filters built on the step kernel (kernel.h):
//
// - auxiliary_filter0, the hybrid engine's filter: it keeps the genealogy
//   (parents per step and a logical-to-column map after a final resampling,
//   which only permutes indices) and returns genealogy averages; the noise
//   of a step is drawn in one block before the look-ahead; a zero-inflation
//   indicator is drawn from its own chain.
// - forward_filter, the forward pass of "ffbs" and "tfs": it moves each
//   parent into place (slice t - 1 holds the first-stage resampled parents
//   of slice t, row t of lw_history their look-ahead log-weights), so that
//   the backward passes read whole slices; the noise is drawn particle by
//   particle; with a full-rank state error the proposal is the linearised
//   optimal one; a zero-inflation indicator is drawn from its conditional
//   given a zero count.

#include <algorithm>
#include <cmath>
#include <limits>

#include "lba/linear_bayes.h"
#include "smc/kernel.h"
#include "smc/smc.h"
#include "smc/weights.h"

namespace SMC {

namespace {

// The series and the population every filter needs, named by `who`.
void check_series_and_population(const char *who, arma::uword n, unsigned int N) {
    if (n == 0) throw std::invalid_argument(std::string(who) + ": the series y is empty.");
    if (N == 0) throw std::invalid_argument(std::string(who) + ": the number of particles N must be at least 1.");
}

} // namespace

double SequentialMonteCarlo::auxiliary_filter0(arma::mat &state_mean, arma::cube &particles, arma::vec &active_prob,
                                               Model &model, const arma::vec &y, unsigned int N,
                                               bool record_ancestry, bool ess_every_step, bool use_discount,
                                               double discount_factor, bool allow_fast, arma::mat *path) {
    static const char *who = "auxiliary_filter0";
    const arma::uword n = y.n_elem;
    check_series_and_population(who, n, N);
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    if (nP == 0) throw std::invalid_argument("auxiliary_filter0: the model has an empty state.");
    if (active_prob.n_elem < n)
        throw std::invalid_argument("auxiliary_filter0: active_prob must have one element per time point (" +
                                    std::to_string(n) + ").");
    check_state_error(model, who);
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("auxiliary_filter0: the discount factor must lie in (0, 1].");
    const double logN = std::log(static_cast<double>(N));
    ErrDist &derr = model.derr;

    // Evolution variances of the linear Bayes filter when discounting.
    arma::cube Wcube;
    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wcube = lba.get_Wt(model, y, discount_factor);
    }
    // Noise factor: noise = S' z with z standard normal.
    arma::mat S = use_discount ? arma::mat(nP, nP, arma::fill::zeros) : noise_factor(derr, nP);

    if (state_mean.n_rows != nP || state_mean.n_cols != n) state_mean.set_size(nP, n);
    if (particles.n_rows != nP || particles.n_cols != N || particles.n_slices != n) particles.set_size(nP, N, n);

    // Initial particles.
    {
        arma::mat &X0 = particles.slice(0);
        switch (model.sys_code) {
        case SysEq::identity:
            for (arma::uword j = 0; j < N; j++)
                for (arma::uword i = 0; i < nP; i++) X0(i, j) = R::runif(0.0, 1.0);
            break;
        case SysEq::nbinom: {
            X0.zeros();
            const double v = derr.full_rank ? derr.var(0, 0) : derr.par1;
            if (v > EPS && std::sqrt(v) > 0.0) {
                arma::rowvec z0(N);
                z0.randn();
                X0.row(0) = std::sqrt(v) * z0;
            }
            break;
        }
        default:
            X0.randn();
            X0.row(0).zeros();
        }
    }

    const bool zi = model.zero.inflated;
    arma::mat Zm;
    arma::vec zdot;
    if (zi) {
        Zm.ones(N, n);
        zdot = zero_covariate_term(model.zero, n, who);
    }
    const double zint = model.zero.intercept, zcoef = model.zero.coef;

    // Genealogy: P(m, t) is the column of slice t - 1 holding the parent of
    // column m of slice t. B maps the logical particle index to its column in
    // the current slice (it differs from the identity after a final
    // resampling, which only permutes indices).
    arma::umat P(N, n);
    arma::uvec B = arma::regspace<arma::uvec>(0, N - 1);
    arma::uvec e(N);
    arma::vec w(N, arma::fill::ones), lw(N), noise(N), u(N);
    arma::mat Znoise, NZ;
    if (derr.full_rank) {
        Znoise.set_size(nP, N);
        NZ.set_size(nP, N);
    }
    arma::mat slice_buf;
    arma::vec zcol_buf, zb_psi;
    arma::uvec P_buf;
    if (!record_ancestry) {
        slice_buf.set_size(nP, N);
        zcol_buf.set_size(N);
        zb_psi.set_size(N);
        P_buf.set_size(N);
    }

    ForwardStep step(model, y, N, allow_fast);
    const bool fast = step.fast;
    step.init_gains(particles.slice(0));
    // psi of every particle at every time, contiguous per time point, so that
    // the genealogy pass of the fast path reads 8 bytes per particle instead
    // of a whole state column.
    arma::mat Psi;
    if (fast) {
        Psi.set_size(N, n);
        for (arma::uword j = 0; j < N; j++) Psi(j, 0) = particles(0, j, 0);
    }
    double L = 0.0;

    for (unsigned int t = 1; t <= nT; t++) {
        interrupts::poll();
        if (use_discount) apply_discount(derr, S, Wcube, t, derr.full_rank);
        step.prepare(t, true);
        const bool miss = step.miss, y_zero = step.y_zero;
        const arma::mat &Xprev = particles.slice(t - 1);
        arma::mat &Xnew = particles.slice(t);

        // Noise of every particle, drawn in one block.
        const double S00 = S(0, 0);
        if (derr.full_rank) {
            Znoise.randn();
            NZ = S.t() * Znoise;
        } else if (S00 > EPS) {
            noise.randn();
            noise *= S00;
        } else {
            noise.zeros();
        }
        // Uniforms on (0, 1): R::runif(0, 1) is exactly unif_rand().
        if (zi)
            for (arma::uword i = 0; i < N; i++) u[i] = R::unif_rand();

        // Look-ahead log-weights of the logical particles of t - 1.
        step.lookahead_all(Xprev, B.memptr());
        step.center_lookahead(who);
        arma::vec &qs = step.qs, &lam = step.lam;
        // The indicators are 0 or 1, so the activity probability of a step
        // takes one of two values.
        double pz[2] = {1.0, 1.0};
        if (zi) {
            pz[0] = logistic(zint + zdot[t]);
            pz[1] = logistic(zint + zdot[t] + zcoef);
        }
        if (zi && !miss) {
            const double logpz[2] = {std::log(pz[0]), std::log(pz[1])};
            for (arma::uword i = 0; i < N; i++) {
                const int k = (Zm(B[i], t - 1) != 0.0) ? 1 : 0;
                const double p = pz[k];
                double l = p * lam[i];
                if (y_zero) l += 1.0 - p;
                const double li = std::fabs(l) + EPS;
                // Without the structural-zero term log(p lambda) is
                // log p + q, and EPS is negligible unless p lambda is tiny.
                qs[i] = (!y_zero && l > 1e-8) ? logpz[k] + qs[i] : std::log(li);
                lam[i] = li;
            }
        }

        // First-stage resampling by lambda times the carried weights (at
        // every step, t = 1 included, so that the correction by lambda in the
        // second stage is always matched by a resampling by lambda).
        L += step.first_stage(w.memptr());
        const arma::uvec &a = step.a;

        // Propagation and second-stage log-weights.
        for (arma::uword m = 0; m < N; m++) {
            const arma::uword i = a[m];
            const arma::uword c = B[i];
            P(m, t) = c;
            const double *x = Xprev.colptr(c);
            double *xn = Xnew.colptr(m);
            double f;
            if (fast) {
                f = step.move_fast(x, xn, c, m, i, noise[m]);
                Psi(m, t) = xn[0];
            } else {
                step.transition(x, xn);
                if (derr.full_rank) {
                    const double *nz = NZ.colptr(m);
                    for (arma::uword k = 0; k < nP; k++) xn[k] += nz[k];
                } else {
                    xn[0] += noise[m];
                }
                f = step.transfer(xn);
            }
            const double mu = mean_of(f, model.link_code);
            double ll;
            if (zi) {
                // The indicator follows its own chain: logit P(z_t = 1) =
                // intercept + coef z_{t-1} + beta' X_t, drawn from that
                // prior; a structural zero explains only a zero count.
                const double p = (Zm(c, t - 1) != 0.0) ? pz[1] : pz[0];
                const bool active = p > u[m];
                Zm(m, t) = active ? 1.0 : 0.0;
                ll = miss ? 0.0 : active ? step.loglik(mu) : structural_zero_loglik(step.yt);
            } else {
                ll = miss ? 0.0 : step.loglik(mu);
            }
            lw[m] = ll - qs[i];
        }

        // Without ancestry records the parents are moved into place instead:
        // column m of slice t - 1 becomes the parent of column m of slice t.
        if (!record_ancestry) {
            arma::mat &Xp = particles.slice(t - 1);
            for (arma::uword m = 0; m < N; m++) {
                const arma::uword c = P(m, t);
                std::copy(Xp.colptr(c), Xp.colptr(c) + nP, slice_buf.colptr(m));
                if (zi) zcol_buf[m] = Zm(c, t - 1);
                if (t >= 2) P_buf[m] = P(c, t - 1);
                if (fast) zb_psi[m] = Psi(c, t - 1);
            }
            if (fast) Psi.col(t - 1) = zb_psi;
            std::copy(slice_buf.memptr(), slice_buf.memptr() + nP * N, Xp.memptr());
            if (zi) Zm.col(t - 1) = zcol_buf;
            if (t >= 2) P.col(t - 1) = P_buf;
            for (arma::uword m = 0; m < N; m++) P(m, t) = m;
        }

        // Weights and the evidence of this step; a final resampling permutes
        // the logical indices only.
        L += normalise_log_weights(lw.memptr(), w.memptr(), N, logN, who, t);
        for (arma::uword i = 0; i < N; i++) B[i] = i;
        double ess;
        if ((ess_every_step || t == nT) && resample_if_degenerate(w, e, ess)) B = e;
        step.swap_gains();
    }

    // One path of the particle approximation of the smoothing distribution:
    // a final particle drawn by its normalised weight (one uniform) and its
    // ancestors at every earlier time.
    if (path != nullptr) {
        double sw = 0.0;
        for (arma::uword i = 0; i < N; i++) sw += w[i];
        const double u = R::unif_rand() * sw;
        arma::uword k = N - 1;
        double acc = 0.0;
        for (arma::uword i = 0; i < N; i++) {
            acc += w[i];
            if (acc > u) {
                k = i;
                break;
            }
        }
        path->set_size(nP, n);
        arma::uword c = B[k];
        for (arma::uword tt = n; tt-- > 0;) {
            const double *x = particles.slice(tt).colptr(c);
            std::copy(x, x + nP, path->colptr(tt));
            if (tt > 0) c = P(c, tt);
        }
    }

    // Genealogy averages: each final particle, weighted by its normalised
    // final weight, contributes its ancestor at every time. On the fast path
    // the lags of a state are exactly the earlier psi of the same ancestral
    // line (shift without noise on the lags), so only psi is averaged at
    // t >= 1 and the lags are filled in afterwards.
    arma::vec W = w / arma::accu(w);
    arma::uvec cols = B;
    for (arma::uword tt = n; tt-- > 0;) {
        const arma::mat &Xs = particles.slice(tt);
        double *sm = state_mean.colptr(tt);
        double ap = 0.0;
        if (fast && tt > 0) {
            const double *ps = Psi.colptr(tt);
            double acc = 0.0;
            for (arma::uword i = 0; i < N; i++) {
                const arma::uword c = cols[i];
                acc += W[i] * ps[c];
                if (zi) ap += W[i] * Zm(c, tt);
            }
            sm[0] = acc;
        } else {
            std::fill(sm, sm + nP, 0.0);
            for (arma::uword i = 0; i < N; i++) {
                const arma::uword c = cols[i];
                const double wi = W[i];
                const double *x = Xs.colptr(c);
                for (arma::uword k = 0; k < nP; k++) sm[k] += wi * x[k];
                if (zi) ap += wi * Zm(c, tt);
            }
        }
        active_prob[tt] = zi ? ap : 1.0;
        if (tt > 0)
            for (arma::uword i = 0; i < N; i++) cols[i] = P(cols[i], tt);
    }
    if (fast) {
        // element l at t: psi at t - l, or lag l - t of the initial state
        for (arma::uword tt = 1; tt < n; tt++)
            for (arma::uword l = 1; l < nP; l++)
                state_mean(l, tt) = (l <= tt) ? state_mean(0, tt - l) : state_mean(l - tt, 0);
    }
    return L;
}

// ---------------------------------------------------------------------------
// Forward filter of the smoothing engines

double SequentialMonteCarlo::forward_filter(arma::cube &Theta, arma::mat &z_particles, arma::mat &lw_history,
                                            arma::vec &eff, const arma::cube &Wt_cube, Model &model,
                                            const arma::vec &y, unsigned int N, bool resample_history,
                                            bool ess_every_step, bool use_discount, bool verbose,
                                            bool allow_fast, PsiRecord *record) {
    static const char *who = "forward_filter";
    const arma::uword n = y.n_elem;
    check_series_and_population(who, n, N);
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    check_state_error(model, who);
    // With a record, two slices may serve in turn: slice t of the series
    // sits in slice t mod 2.
    const bool ring = record != nullptr && Theta.n_slices == 2 && n > 2 && !resample_history;
    if (Theta.n_rows != nP || Theta.n_cols != N || (Theta.n_slices != n && !ring))
        throw std::invalid_argument("forward_filter: Theta must be nP x N x n with the initial particles in slice 0.");
    if (record != nullptr && resample_history)
        throw std::logic_error("forward_filter: a record needs slices that are final after their step.");
    auto slice = [&Theta, ring](unsigned int s) -> arma::mat & { return Theta.slice(ring ? s % 2 : s); };
    const bool zi = model.zero.inflated;
    if (zi && (z_particles.n_rows != N || z_particles.n_cols != n))
        throw std::invalid_argument("forward_filter: z_particles must be N x n.");
    if (use_discount && Wt_cube.n_slices < n)
        throw std::invalid_argument("forward_filter: the evolution variances do not cover the series.");
    ErrDist &derr = model.derr;
    const double logN = std::log(static_cast<double>(N));

    // With a record nothing reads the look-ahead history afterwards.
    if (record != nullptr)
        lw_history.reset();
    else
        lw_history.zeros(n, N);
    eff.zeros(n);
    arma::vec w(N, arma::fill::ones);
    arma::mat S = use_discount ? arma::mat(nP, nP, arma::fill::zeros) : noise_factor(derr, nP);
    double L = 0.0;
    if (nT == 0) {
        weights.ones(N);
        if (record != nullptr) record->take(0, Theta.slice(0));
        if (verbose) Rprintf("\n");
        return 0.0;
    }

    arma::vec zdot;
    if (zi) zdot = zero_covariate_term(model.zero, n, who);
    const double zint = model.zero.intercept, zcoef = model.zero.coef;
    const bool full_rank = derr.full_rank;

    ForwardStep step(model, y, N, allow_fast);
    const bool fast = step.fast;
    step.init_gains(Theta.slice(0));
    arma::mat hbuf;
    if (fast) hbuf.set_size(step.nL, N);

    arma::vec lw(N), zb(N), g(nP), zvec(nP), dbuf(nP);
    arma::uvec e(N);
    arma::mat slice_buf(nP, N);
    arma::mat prop_mean;
    arma::cube prop_factor;
    const arma::vec no_W;
    const arma::mat no_par;
    const AVAIL::Dist obs_code = model.obs_code;

    for (unsigned int t = 1; t <= nT; t++) {
        interrupts::poll();
        if (use_discount) apply_discount(derr, S, Wt_cube, t, full_rank);
        step.prepare(t, false);
        const double yt = step.yt;
        const bool miss = step.miss, y_zero = step.y_zero;
        const arma::mat &Xprev = slice(t - 1);
        arma::mat &Xnew = slice(t);
        const double S00 = S(0, 0);

        // Look-ahead log-weights of the particles of t - 1; with a full-rank
        // state error, the linearised optimal proposal with them.
        if (full_rank)
            first_stage_proposal(step.qs, prop_mean, prop_factor, model, t, Xprev, no_W, no_par, y, false, false,
                                 false, use_discount, discount_factor);
        else
            step.lookahead_all(Xprev, nullptr);
        step.center_lookahead(who);
        arma::vec &qs = step.qs, &lam = step.lam;
        // Zero inflation of the look-ahead: the count process is active with
        // probability p_i, and a zero count may also be a structural zero.
        if (zi && !miss) {
            for (arma::uword i = 0; i < N; i++) {
                const double p = logistic(zint + zcoef * z_particles(i, t - 1) + zdot[t]);
                double l = p * lam[i];
                if (y_zero) l += 1.0 - p;
                qs[i] = std::log(std::fabs(l) + EPS);
                lam[i] = std::exp(qs[i]);
            }
        }

        // First-stage resampling (t = 1 included; see auxiliary_filter0) and
        // row t of the history: log-weights of the reordered parents.
        L += step.first_stage(w.memptr());
        const arma::uvec &a = step.a;
        if (record == nullptr)
            for (arma::uword m = 0; m < N; m++) lw_history(t, m) = qs[a[m]];

        // Propagation.
        for (arma::uword m = 0; m < N; m++) {
            const arma::uword i = a[m];
            const double *x = Xprev.colptr(i);
            double *xn = Xnew.colptr(m);
            double lwadj = 0.0; // log prior - log proposal of what was drawn
            double f;
            if (fast) {
                const double z0 = (S00 > EPS) ? R::norm_rand() : 0.0;
                f = step.move_fast(x, xn, i, m, i, S00 * z0);
            } else if (!full_rank) {
                f = step.move(x, xn, (S00 > EPS) ? S00 : 0.0);
            } else {
                zvec.randn();
                if (!use_discount) {
                    // Draw from the optimal proposal N(mean_i, P_i^-1); the
                    // weight carries log N(theta; g, W) - log proposal.
                    lwadj = step.move_proposal(x, xn, prop_mean.colptr(i), prop_factor.slice(i), zvec.memptr(), S,
                                               dbuf.memptr());
                } else {
                    // Discounted full-rank noise: a draw from the transition
                    // itself, whose density cancels.
                    step.transition(x, g.memptr());
                    gauss_chol_draw(xn, g.memptr(), S, zvec.memptr());
                }
                f = step.transfer(xn);
            }
            const double mu = mean_of(f, model.link_code);

            bool active = true;
            if (zi) {
                const double p = logistic(zint + zcoef * z_particles(i, t - 1) + zdot[t]);
                if (miss) {
                    // No observation: the indicator follows its own chain.
                    active = p > R::runif(0.0, 1.0);
                } else if (yt > EPS) {
                    lwadj += std::log(p);
                } else {
                    // Indicator drawn from its conditional given a zero count.
                    const double l = ObsDist::loglike(yt, obs_code, mu, model.dobs.par2, false);
                    const double p1 = l * p / (l * p + std::fabs(1.0 - p) + EPS);
                    if (p1 > R::runif(0.0, 1.0)) {
                        lwadj += std::log(p) - std::log(p1);
                    } else {
                        active = false;
                        lwadj += std::log(std::fabs(1.0 - p) + EPS) - std::log(std::fabs(1.0 - p1) + EPS);
                    }
                }
                z_particles(m, t) = active ? 1.0 : 0.0;
            }
            double ll;
            if (miss)
                ll = 0.0;
            else if (!active)
                ll = structural_zero_loglik(yt);
            else
                ll = obs_loglik(yt, step.count_ok, obs_code, mu, model.dobs.par2);
            lw[m] = ll + lwadj - qs[i];
        }

        // Parents into place: column m of slice t - 1 is the parent of column
        // m of slice t (with the history, whole paths are moved).
        if (resample_history) {
            for (unsigned int s = 0; s < t; s++) {
                reorder_cols(Theta.slice(s), a.memptr(), slice_buf);
                if (s + 1 < t) reorder_row(lw_history, s + 1, a.memptr(), zb.memptr());
                if (zi) reorder_col(z_particles, s, a.memptr(), zb.memptr());
            }
        } else {
            reorder_cols(slice(t - 1), a.memptr(), slice_buf);
            if (zi) reorder_col(z_particles, t - 1, a.memptr(), zb.memptr());
        }
        // Slice t - 1 is final. Its particle m is the one in column a[m]
        // before the reordering, whose gains (fast path) are column a[m] of
        // the current gains.
        if (record != nullptr) record->take(t - 1, slice(t - 1), nullptr, fast ? &step.H : nullptr, a.memptr());

        // Weights, this step's evidence and the final resampling.
        L += normalise_log_weights(lw.memptr(), w.memptr(), N, logN, who, t);
        if (ess_every_step || t == nT) {
            if (resample_if_degenerate(w, e, eff[t])) {
                const unsigned int s0 = resample_history ? 0 : t;
                for (unsigned int s = s0; s <= t; s++) {
                    reorder_cols(slice(s), e.memptr(), slice_buf);
                    if (zi) reorder_col(z_particles, s, e.memptr(), zb.memptr());
                    if (resample_history && s >= 1) reorder_row(lw_history, s, e.memptr(), zb.memptr());
                }
                if (fast) reorder_cols(step.Hn, e.memptr(), hbuf);
            }
        }
        step.swap_gains();
        if (verbose) Rprintf("\rForwawrd Filtering: %u/%u", t, nT);
    }
    weights = w;
    // (after the last step the current gains are those of slice nT, in its order)
    if (record != nullptr) record->take(nT, slice(nT), nullptr, step.fast ? &step.H : nullptr);
    if (verbose) Rprintf("\n");
    return L;
}

} // namespace SMC
