#include "smc/tfs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

#include "lba/linear_bayes.h"
#include "model/approx.h"
#include "model/lag.h"
#include "model/obs.h"
#include "model/transfer.h"
#include "smc/backward.h"
#include "smc/backward_detail.h"
#include "smc/backward_gains.h"
#include "smc/kernel.h"
#include "smc/pages.h"
#include "smc/summary.h"
#include "smc/two_filter.h"
#include "smc/weights.h"

namespace SMC {

namespace {

const double NEG_INF = -std::numeric_limits<double>::infinity();

// Draw from N(mean, P^-1) given Ri = inv(R), P = R'R (kernel.h) with fresh
// normal values in z. Returns the log density of the draw.
double draw_gauss_factor(double *x, const double *mean, const arma::mat &Ri, double *z) {
    for (arma::uword r = 0; r < Ri.n_rows; r++) z[r] = R::norm_rand();
    return gauss_factor_draw(x, mean, Ri, z);
}

// Observation log-likelihood of a particle (a structural zero: kernel.h).
inline double loglik_of(double y, bool active, const Model &model, double mu, bool miss = false) {
    if (miss) return 0.0; // a missing observation has no likelihood term
    if (!active) return structural_zero_loglik(y);
    return ObsDist::loglike(y, model.obs_code, mu, model.dobs.par2, true);
}

// The smoothing machinery works on the sliding state, whose transition is
// the "shift" random walk: an "iterative" transfer with univariate noise is
// replaced by its truncated sliding equivalent, in place.
void switch_to_sliding(Model &model) {
    LagDist &dlag = model.dlag;
    model.ftrans = "sliding";
    model.fsys = "shift";
    dlag.truncated = true;
    dlag.nL = LagDist::get_nlag(dlag.name, dlag.par1, dlag.par2, dlag.prob_thres, 50, MIN_LAG);
    dlag.Fphi = LagDist::get_Fphi(dlag);
    model.nP = dlag.nL + (model.season.in_state ? model.season.period : 0);
    const double W = model.derr.par1;
    model.derr.var.zeros(model.nP, model.nP);
    model.derr.var(0, 0) = W;
    model.resolve_codes();
}

} // namespace

TFS::TFS(const Model &, const Rcpp::List &settings) : SequentialMonteCarlo(settings) {
    if (settings::has(settings, "resample_all")) resample_all = Rcpp::as<bool>(settings["resample_all"]);
}

// ---------------------------------------------------------------------------
// Engine

void TFS::infer(Model &model, const arma::vec &y, bool verbose) {
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("SMC::TFS: the series y is empty.");
    if (N == 0) throw std::invalid_argument("SMC::TFS: \"num_particle\" must be at least 1.");
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("SMC::TFS: \"discount_factor\" must lie in (0, 1].");

    check_store(model, "SMC::TFS");

    // 1. The sliding state for smoothing an iterative transfer.
    if (do_smoothing && model.trans_code == TransFunc::iterative && !model.derr.full_rank) switch_to_sliding(model);
    const arma::uword nP = model.nP;
    if (nP == 0) throw std::invalid_argument("SMC::TFS: the model has an empty state.");
    const unsigned int p = model.season.period;
    const bool seas_state = model.season.in_state && p > 0;
    if (seas_state && p > nP)
        throw std::invalid_argument("SMC::TFS: the seasonal period does not fit in the state vector.");

    // 2. Evolution variances by discounting. As in the forward filter, a
    // univariate state error of zero stays zero.
    discounted = use_discount && (model.derr.full_rank || model.derr.par1 > EPS);
    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wt_cube = lba.get_Wt(model, y, discount_factor);
    }

    // 3. Initial particles. Without smoothing the filtered particles are the
    // stored draws: they are written straight into the R array returned.
    if (seas_state && !(model.season.hibnd > model.season.lobnd))
        throw std::invalid_argument("randu(): incorrect distribution parameters; a must be less than b");
    // With store = "minimal" or "rt" and no smoothing only psi (and R_t) is
    // recorded while filtering, and two slices serve in turn (all of them
    // when the seasonal block of the state is reported).
    std::unique_ptr<PsiRecord> record = size_forward_store(model, y, !seas_state);
    // With smoothing the smoothed particles overwrite the forward ones slice
    // by slice (smoother): the forward store is then the R array returned.
    if (do_smoothing && store_full) bind_store(Theta, nP, N, n);
    advise_huge_pages(Theta.memptr(), Theta.n_elem);
    // Initial particles, then their zero-inflation indicators (the forward
    // loop's initialisation, forward.h).
    initial_particles(Theta.slice(0), model, "SMC::TFS");
    draw_initial_indicators(model, n);

    // 4. Forward filter.
    arma::vec eff;
    const double L = forward_filter(Theta, z_particles, lw_forward, eff, Wt_cube, model, y, N, PARENTS_IN_PLACE,
                                    use_discount, verbose, true, record.get());

    // 5. Outputs of the forward pass.
    output["eff_forward"] = arma::mat(eff.t());
    output["log_marginal_likelihood"] = L;
    if (seas_state) {
        // The seasonal block rotates one place per step: the coefficient of
        // the times t' = c (mod p), which sits in row nP - p + c at time 0,
        // sits in row nP - p + ((c - t) mod p) at time t.
        arma::cube seas(p, N, n);
        for (arma::uword t = 0; t < n; t++)
            for (unsigned int c = 0; c < p; c++) {
                const arma::uword row = nP - p + (c + p - (t % p)) % p;
                for (arma::uword j = 0; j < N; j++) seas(c, j, t) = Theta(row, j, t);
            }
        output["seas_forward"] = seas;
    }

    // 6. Smoothing, or the filtered summaries.
    if (do_smoothing) {
        output["psi_filter"] = psi_quantiles(Theta, qprob);
        if (model.zero.inflated) output["z_filter"] = column_means(z_particles);
        backward_filter(model, y, verbose);
        smoother(model, y, verbose);
    } else {
        output["psi"] = record ? record->quantiles : psi_quantiles(Theta, qprob);
        if (model.zero.inflated) output["z"] = column_means(z_particles);
    }
    if (record) {
        output["psi_stored"] = record->psi();
        output["Theta_last"] = arma::mat(Theta.slice((n - 1) % Theta.n_slices));
        if (store_rt) output["Rt_stored"] = record->rt();
    }
}

// ---------------------------------------------------------------------------
// Backward information filter

void TFS::backward_filter(Model &model, const arma::vec &y, bool verbose) {
    static const char *who = "SMC::TFS::backward_filter";
    const arma::uword n = y.n_elem;
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    const bool zi = model.zero.inflated;
    if (Theta.n_slices != n || Theta.n_cols != N || Theta.n_rows != nP || weights.n_elem != N ||
        lw_forward.n_rows != n || (zi && (z_particles.n_rows != N || z_particles.n_cols != n)))
        throw std::invalid_argument("SMC::TFS::backward_filter: the forward filter has not run on this series.");
    ErrDist &derr = model.derr;
    const bool full_rank = derr.full_rank;

    arma::vec eff_b(n, arma::fill::zeros);
    // Every slice from nT - 1 down to 1 is written before it is read; slices
    // 0 and nT are the forward particles. With univariate noise the
    // smoothing pass reads only psi of the backward particles: psi is
    // recorded slice by slice once final, and two slices serve in turn.
    const bool ring = !full_rank && n > 2;
    auto bslice = [&](arma::uword t) -> arma::mat & { return Theta_backward.slice(ring ? t % 2 : t); };
    Theta_backward.set_size(nP, N, ring ? 2 : n);
    advise_huge_pages(Theta_backward.memptr(), Theta_backward.n_elem);
    PsiRecord record(n, N, qprob);
    record.take(0, Theta.slice(0));
    if (!ring) Theta_backward.slice(0) = Theta.slice(0);
    bslice(nT) = Theta.slice(nT);
    if (zi)
        z_backward = z_particles;
    else
        z_backward.reset();
    // Rows 1 .. nT - 1 are written by the steps below before the smoothing
    // pass reads them; the others stay zero.
    lw_backward.set_size(n, N);
    lw_backward.row(0).zeros();
    lw_backward.row(nT).zeros();
    gamma.build(model, y, Wt_cube, discounted);

    unsigned int flat_backward = 0;
    if (nT >= 2) {
        const arma::vec zdot = zi ? zero_covariate_term(model.zero, n, "SMC::TFS") : arma::vec();
        const double zint = model.zero.intercept, zcoef = model.zero.coef;
        const unsigned int p = model.season.period;
        const bool in_state = model.season.in_state;
        arma::vec q(N), lam(N), lw(N), lg(N), lg_new(N), vbuf(N), gbuf(nP), tbuf(nP), zbuf(nP);
        arma::uvec a(N);
        arma::mat xhat(nP, N), pmean(nP, N), slice_buf(nP, N), fac_buf;
        arma::cube pfactor;
        if (full_rank) pfactor.set_size(nP, nP, N);
        arma::mat U;
        if (full_rank && !discounted) U = arma::chol(arma::symmatu(derr.var));
        for (arma::uword j = 0; j < N; j++) lg[j] = gamma.logdens(bslice(nT).colptr(j), nT, j, tbuf.memptr());
        backward_detail::Plan plan;
        // With univariate noise and the shift system a backward move keeps
        // all lags but the oldest: the particles carry their gains
        // (backward_gains.h), Hx for the particles at t + 1.
        const bool cached = !full_rank && model.sys_code == SysEq::shift && !(in_state && p > 0) &&
                            gains_usable(model, nP);
        const arma::uword nL = model.dlag.nL;
        arma::mat Hx, Hnew, hslice;
        arma::vec hbuf(nP), head(N);
        if (cached) {
            Hx.set_size(nL, N);
            Hnew.set_size(nL, N);
            for (arma::uword j = 0; j < N; j++) gains_of(bslice(nT).colptr(j), nL, model.gain_code, Hx.colptr(j));
        }

        bool use_head = false;
        auto weigh = [&](unsigned int t) {
            // Variance of the transition from t to t + 1.
            if (discounted) {
                if (full_rank) {
                    derr.var = Wt_cube.slice(t + 1);
                    U = arma::chol(arma::symmatu(derr.var));
                } else {
                    derr.par1 = Wt_cube(0, 0, t + 1);
                    derr.var(0, 0) = derr.par1;
                }
            }
            const double yt = y[t];

            // First stage: look-ahead of y_t for every particle at t + 1.
            arma::mat &Xnext = bslice(t + 1);
            // When the look-ahead's prediction has the move's lags, the move
            // finishes its transfer value from the look-ahead's partial sum.
            const backward_detail::CarriedGains gains{&Hx, hbuf.memptr(), head.memptr()};
            use_head =
                backward_detail::first_stage_all(plan, backward_detail::SharedParams(), gamma, model, t, Xnext, y, q,
                                                 xhat, pmean, full_rank ? &pfactor : nullptr, fac_buf,
                                                 cached ? &gains : nullptr);
            // Zero inflation of the look-ahead, as in the forward loop: p
            // lambda + (1 - p) [y_t = 0] on the logarithmic scale (a missing
            // count has a flat look-ahead).
            if (zi && !model.missing(t)) {
                for (arma::uword d = 0; d < N; d++) {
                    const double pj = logistic(zint + zcoef * z_backward(d, t + 1) + zdot[t]);
                    const double a1 = std::log(pj) + q[d];
                    if (yt < EPS) {
                        const double a0 = std::log1p(-pj), mx = std::max(a1, a0);
                        q[d] = (mx == NEG_INF) ? NEG_INF : mx + std::log1p(std::exp(std::min(a1, a0) - mx));
                    } else {
                        q[d] = a1;
                    }
                }
            }
            if (!center_first_stage(q.memptr(), lam.memptr(), N, who, "look-ahead weights", t)) flat_backward++;

            // Resampling by look-ahead times carried weights, at every step
            // (the particles are then divided by their look-ahead below).
            for (arma::uword d = 0; d < N; d++) lam[d] *= weights[d];
        };
        auto move = [&](unsigned int t) {
            const backward_detail::ScalarNoise noise(derr.par1);
            const double yt = y[t];
            // At a missing time the weights take no likelihood term; with zero
            // inflation the indicator follows its chain, as in every pass.
            const bool miss = model.missing(t);
            arma::mat &Xnext = bslice(t + 1);
            reorder_cols(Xnext, a.memptr(), slice_buf);
            if (cached) reorder_cols(Hx, a.memptr(), hslice);
            if (zi) reorder_col(z_backward, t + 1, a.memptr(), vbuf.memptr());
            record.take(t + 1, Xnext); // slice t + 1 is final
            // The proposal means are read by the full-rank move only.
            if (full_rank) reorder_cols(pmean, a.memptr(), slice_buf);
            if (full_rank) {
                arma::cube tmp(nP, nP, N);
                for (arma::uword m = 0; m < N; m++) tmp.slice(m) = pfactor.slice(a[m]);
                pfactor = std::move(tmp);
            }
            reorder_col(lg, 0, a.memptr(), vbuf.memptr());
            reorder_col(q, 0, a.memptr(), vbuf.memptr());
            if (use_head) reorder_col(head, 0, a.memptr(), vbuf.memptr());
            for (arma::uword m = 0; m < N; m++) lw_backward(t, m) = q[m];

            // Propagation back to t.
            arma::mat &Xnew = bslice(t);
            const double b1 = zi ? logistic(zint + zcoef + zdot[t + 1]) : 0.0;
            const double b0 = zi ? logistic(zint + zdot[t + 1]) : 0.0;
            for (arma::uword k = 0; k < N; k++) {
                const double *x = Xnext.colptr(k);
                double *th = Xnew.colptr(k);
                double qk = q[k], prior = 0.0;
                if (!full_rank) {
                    // Deterministic part of the backward move (no noise),
                    // then the noise on the element the forward noise drives.
                    const arma::uword at = (model.sys_code == SysEq::shift) ? (in_state ? nP - p : nP) - 1 : 0;
                    if (cached) {
                        // The reversed shift: every lag moves up one place,
                        // the oldest starts from the previous oldest.
                        for (arma::uword i = 0; i + 1 < nP; i++) th[i] = x[i + 1];
                        th[nP - 1] = x[nP - 1] + 0.0;
                    } else {
                        const arma::vec xv(const_cast<double *>(x), nP, false, true);
                        const arma::vec back = SysEq::func_backward_gt(model.sys_code, model.gain_code, model.dlag, xv,
                                                                       yt, 0.0, p, in_state);
                        std::copy(back.begin(), back.end(), th);
                    }
                    backward_detail::move_univariate(th, x, at, noise, qk, prior);
                } else {
                    backward_detail::move_full_rank(model, t, th, x, pmean.colptr(k), pfactor.slice(k), U,
                                                    zbuf.memptr(), gbuf.memptr(), qk, prior, y);
                }
                double f;
                if (cached) {
                    const double *hx = Hx.colptr(k);
                    double *hn = Hnew.colptr(k);
                    for (arma::uword i = 0; i < nL; i++)
                        hn[i] = (i + 1 < nL) ? hx[i + 1] : GainFunc::hpsi_elem(th[i], model.gain_code);
                    f = use_head ? transfer_from_head(model, static_cast<int>(t), th, head[k], hn[nL - 1], nP, y)
                                 : transfer_from_gains(model, static_cast<int>(t), th, hn, nP, y);
                } else {
                    f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                           static_cast<int>(t), th, nP, y);
                }
                const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
                bool active = true;
                if (zi) {
                    const bool znext = z_backward(k, t + 1) > 0.5;
                    const double T1 = (znext ? b1 : std::fabs(1.0 - b1)) + EPS;
                    const double T0 = (znext ? b0 : std::fabs(1.0 - b0)) + EPS;
                    if (yt > EPS && !miss) {
                        prior += std::log(T1);
                    } else {
                        // A zero count, or no count (which says nothing:
                        // the indicator then follows its chain).
                        const double az = logistic(zint + zcoef * z_backward(k, t + 1) + zdot[t]);
                        const double l =
                            miss ? 1.0 : ObsDist::loglike(yt, model.obs_code, mu, model.dobs.par2, false);
                        const double p1 = l * az / (std::fabs(1.0 - az) + l * az + EPS);
                        if (R::runif(0.0, 1.0) < p1) {
                            qk += std::log(p1);
                            prior += std::log(T1);
                        } else {
                            active = false;
                            qk += std::log(std::fabs(1.0 - p1) + EPS);
                            prior += std::log(T0);
                        }
                    }
                    z_backward(k, t) = active ? 1.0 : 0.0;
                }
                const double ll = loglik_of(yt, active, model, mu, miss);
                lg_new[k] = gamma.logdens(th, t, k, tbuf.memptr());
                lw[k] = lg_new[k] + ll + prior - lg[k] - qk;
            }
            std::swap(lg, lg_new);
            if (cached) std::swap(Hx, Hnew);
            normalise_log_weights(lw.memptr(), lw.memptr(), N, 0.0, who, t);
            weights = lw;
            eff_b[t] = effective_sample_size(weights.memptr(), N);
        };
        backward_detail::backward_pass(nT, lam, a, verbose, weigh, move);
    }
    if (nT >= 1) record.take(nT >= 2 ? 1 : nT, bslice(nT >= 2 ? 1 : nT));
    psi_back = std::move(record.psi_t);
    if (verbose) Rprintf("\n");
    counts.flat_lookahead += flat_backward;
    output["eff_backward"] = arma::mat(eff_b.t());
    output["psi_backward"] = record.quantiles;
    if (zi) output["z_backward"] = column_means(z_backward);
}

// ---------------------------------------------------------------------------
// Smoothing pass

void TFS::smoother(Model &model, const arma::vec &y, bool verbose) {
    static const char *who = "SMC::TFS::smoother";
    const arma::uword n = y.n_elem;
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    const arma::uword nP = model.nP;
    const bool zi = model.zero.inflated;
    const ErrDist &derr = model.derr;
    const bool full_rank = derr.full_rank;
    if ((full_rank && Theta_backward.n_slices != n) || psi_back.n_cols != n || psi_back.n_rows != N ||
        Theta_backward.n_cols != N || Theta_backward.n_rows != nP || lw_backward.n_rows != n ||
        gamma.times() != n)
        throw std::invalid_argument("SMC::TFS::smoother: the backward filter has not run on this series.");

    // The smoothed particles take the place of the forward ones (the R array
    // returned when infer bound the forward store to one): slice t is
    // overwritten at step t, after the forward slice t has been saved for
    // step t + 1. Slices 0 and nT are the forward particles. The forward
    // particles are gone afterwards.
    if (Theta.n_slices != n || Theta.n_cols != N || Theta.n_rows != nP)
        throw std::invalid_argument("SMC::TFS::smoother: the forward filter has not run on this series.");
    if (Theta_smooth.mem_state > 1) {
        Theta_smooth.~Cube();
        new (&Theta_smooth) arma::cube();
    }
    Theta_smooth = arma::cube(Theta.memptr(), nP, N, n, false, true);
    arma::mat fsave[2]; // forward slices t - 1 and t of step t
    // With store = "rt", R_t of each smoothed particle, taken from the
    // candidates with the selection index, once per candidate selected.
    std::unique_ptr<RtRecord> rt;
    if (store_rt) rt.reset(new RtRecord(n, N, model, y));
    if (zi)
        z_smooth = z_particles;
    else
        z_smooth.reset();

    if (nT >= 2) {
        const arma::vec zdot = zi ? zero_covariate_term(model.zero, n, "SMC::TFS") : arma::vec();
        const double zint = model.zero.intercept, zcoef = model.zero.coef;
        const unsigned int p = model.season.period;
        const bool in_state = model.season.in_state;
        arma::vec lw(N), vbuf(N), g(nP), h(nP), tbuf(nP), zbuf(nP), hx(nP);
        arma::uvec a(N);
        arma::mat cand(nP, N), slice_buf(nP, N);
        // With univariate noise x = (psi_t, lags of the forward particle):
        // its gains are the forward particle's, moved one place, and one new.
        const bool cached = !full_rank && model.sys_code == SysEq::shift && gains_usable(model, nP);
        const arma::uword nL = model.dlag.nL;
        ForwardGains fgains(model.gain_code, nL);
        // Full-rank state noise of the transitions into t and into t + 1.
        arma::mat Wa, Wb, Ua, Ub, Wainv, Wbinv;

        auto step = [&](unsigned int t) {
            double Wt_a = 0.0, Wt_b = 0.0;
            if (full_rank) {
                Wa = discounted ? arma::mat(Wt_cube.slice(t)) : derr.var;
                Wb = discounted ? arma::mat(Wt_cube.slice(t + 1)) : derr.var;
                Ua = arma::chol(arma::symmatu(Wa));
                Ub = arma::chol(arma::symmatu(Wb));
                Wainv = arma::inv_sympd(arma::symmatu(Wa));
                Wbinv = arma::inv_sympd(arma::symmatu(Wb));
            } else {
                Wt_a = discounted ? Wt_cube(0, 0, t) : derr.par1;
                Wt_b = discounted ? Wt_cube(0, 0, t + 1) : derr.par1;
            }
            const double sa = (Wt_a > EPS) ? std::sqrt(Wt_a) : 0.0;
            const double lnWa = std::log(Wt_a), lnWb = std::log(Wt_b); // read only when > EPS
            const double yt = y[t], yprev = y[t - 1];
            const bool miss = model.missing(t);
            const double P0x = zi ? logistic(zint + zdot[t + 1]) : 0.0;
            const double P1x = zi ? logistic(zint + zcoef + zdot[t + 1]) : 0.0;
            double yhat = 0.0, Vy = EPS;
            if (full_rank) {
                yhat = SequentialMonteCarlo::lookahead_target(yt, model.link_code);
                const double my = LinkFunc::ft2mu(yhat, model.link_code, 0.0, 1.0);
                Vy = std::fabs(ApproxDisturbance::func_Vt_approx(my, model)) + EPS;
                if (!std::isfinite(Vy)) Vy = EPS;
            }
            const arma::mat &Xf = (t == 1) ? Theta_smooth.slice(0) : fsave[(t - 1) % 2];
            const double *b_psi = psi_back.colptr(t + 1);
            if (cached) fgains.next(Xf, t > 1);
            if (t + 1 < nT) fsave[t % 2] = Theta_smooth.slice(t); // the forward slice t, before step t writes it

            for (arma::uword j = 0; j < N; j++) {
                // The backward particle: all of it with a full-rank error,
                // else its psi.
                const double *b = full_rank ? Theta_backward.slice(t + 1).colptr(j) : b_psi + j;
                double *x = cand.colptr(j);
                // With univariate noise the transition is written straight
                // into the candidate; with a full-rank error it is kept in g.
                SysEq::func_gt(full_rank ? g.memptr() : x, Xf.colptr(j), nP, model.sys_code, model.gain_code,
                               model.dlag, yprev, p, in_state);
                double X = lw_forward(t, j) + lw_backward(t, j);
                double U = 0.0;
                if (!full_rank) {
                    if (Wt_a > EPS) {
                        const double e = R::norm_rand() * sa;
                        x[0] += e;
                        const double le = log_density_short_lv(e, Wt_a, lnWa);
                        X += le;
                        U = le;
                    }
                    // psi_t+1 predicted from x: the shift keeps psi, any
                    // other system is asked.
                    double h0 = x[0];
                    if (model.sys_code != SysEq::shift) {
                        SysEq::func_gt(h.memptr(), x, nP, model.sys_code, model.gain_code, model.dlag, yt, p, in_state);
                        h0 = h[0];
                    }
                    if (Wt_b > EPS) U += log_density_short_lv(b[0] - h0, Wt_b, lnWb);
                } else {
                    // Gaussian proposal combining the transition out of the
                    // forward particle, the observation linearised at g and
                    // the linearised transition into the backward particle.
                    const double fg = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                                         static_cast<int>(t), g.memptr(), nP, y);
                    const double mg = LinkFunc::ft2mu(fg, model.link_code, 0.0, 1.0);
                    double V = std::fabs(ApproxDisturbance::func_Vt_approx(mg, model)) + EPS;
                    if (!(V >= Vy)) V = Vy;
                    const arma::vec F = miss ? arma::vec(nP, arma::fill::zeros)
                                             : TransFunc::func_Ft(model, static_cast<int>(t), g, y);
                    arma::mat G = SysEq::init_Gt(nP, model.dlag, model.sys_code, p, in_state);
                    SysEq::func_Gt(G, model.sys_code, model.gain_code, model.dlag, g, yt);
                    SysEq::func_gt(h.memptr(), g.memptr(), nP, model.sys_code, model.gain_code, model.dlag, yt, p,
                                   in_state);
                    const arma::vec c = h - G * g;
                    const arma::vec bv(const_cast<double *>(b), nP, false, true);
                    const arma::mat GtWb = G.t() * Wbinv;
                    arma::mat P = Wainv + F * F.t() / V + GtWb * G;
                    P.diag() += EPS;
                    const arma::vec rhs = Wainv * g + F * ((yhat - fg + arma::dot(F, g)) / V) + GtWb * (bv - c);
                    const arma::mat Rc = arma::chol(arma::symmatu(P));
                    const arma::mat Ri = arma::inv(arma::trimatu(Rc));
                    const arma::vec mean = Ri * (Ri.t() * rhs);
                    X += draw_gauss_factor(x, mean.memptr(), Ri, zbuf.memptr());
                    U = log_gauss_chol(x, g.memptr(), Ua, tbuf.memptr());
                    SysEq::func_gt(h.memptr(), x, nP, model.sys_code, model.gain_code, model.dlag, yt, p, in_state);
                    U += log_gauss_chol(b, h.memptr(), Ub, tbuf.memptr());
                }
                double f;
                if (cached) {
                    hx[0] = GainFunc::hpsi_elem(x[0], model.gain_code);
                    std::copy(fgains.H.colptr(j), fgains.H.colptr(j) + nL - 1, hx.begin() + 1);
                    f = transfer_from_gains(model, static_cast<int>(t), x, hx.memptr(), nP, y);
                } else {
                    f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                           static_cast<int>(t), x, nP, y);
                }
                const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
                bool active = true;
                if (zi) {
                    const double pz = logistic(zint + zcoef * z_particles(j, t - 1) + zdot[t]);
                    const bool znext = z_backward(j, t + 1) > 0.5;
                    const double P0 = znext ? P0x : std::fabs(1.0 - P0x);
                    const double P1 = znext ? P1x : std::fabs(1.0 - P1x);
                    if (yt > EPS && !miss) {
                        U += std::log(pz) + std::log(P1 + EPS);
                    } else {
                        // A zero count, or no count (the indicator then
                        // follows its chain, as in the other passes).
                        const double l =
                            miss ? 1.0 : ObsDist::loglike(yt, model.obs_code, mu, model.dobs.par2, false);
                        const double p1 = l * pz * P1 / (std::fabs(1.0 - pz) * P0 + l * pz * P1 + EPS);
                        if (R::runif(0.0, 1.0) < p1) {
                            X += std::log(EPS + p1);
                            U += std::log(pz) + std::log(P1 + EPS);
                        } else {
                            active = false;
                            X += std::log(std::fabs(1.0 - p1) + EPS);
                            U += std::log(EPS + std::fabs(1.0 - pz)) + std::log(P0 + EPS);
                        }
                    }
                    z_smooth(j, t) = active ? 1.0 : 0.0;
                }
                const double ll = loglik_of(yt, active, model, mu, miss);
                // The backward particle stands for pi_t+1(b) / gamma_t+1(b).
                // With univariate noise the pair is linked through psi_t+1
                // alone, so the backward likelihood is taken as a function
                // of psi_t+1 (the lags of b integrated under the artificial
                // prior): divide by the prior's marginal density of psi_t+1.
                const double lgb = gamma.pair_logdens(b, t + 1, j, tbuf.memptr(), full_rank);
                lw[j] = ll + U - lgb - X;
            }
        };
        auto after = [&](unsigned int t, arma::uvec &idx) {
            if (zi) reorder_col(z_smooth, t, idx.memptr(), vbuf.memptr());
            // Slice t holds the candidates selected by idx.
            if (rt) rt->take(t, cand, idx.memptr());
        };
        two_filter_pass(Theta_smooth, cand, lw, lw, a, nT, who, verbose, step, after);
    }
    if (verbose) Rprintf("\n");
    output["psi"] = psi_quantiles(Theta_smooth, qprob);
    if (zi) output["z"] = column_means(z_smooth);
    if (!store_full) {
        // Slices 0 and nT are the forward particles.
        if (rt) {
            rt->take(0, Theta_smooth.slice(0));
            if (nT > 0) rt->take(nT, Theta_smooth.slice(nT));
        }
        output_from_cube(Theta_smooth, n, model, y, rt.get());
    }
}

} // namespace SMC
