// Block update of the latent path by Laplace proposals (see mcmc/block.h).

#include "mcmc/block.h"
#include "mcmc/band.h"
#include "mcmc/posterior.h"
#include "mcmc/sweep.h"
#include "model/gain.h"

#include <cmath>

namespace MCMC {
namespace Posterior {

namespace {

const unsigned int NEWTON_MAX = 12;   // Newton steps per approximation
const double NEWTON_TOL = 1e-8;       // Newton decrement at which it stops
const unsigned int HALVINGS = 10;     // step halvings of one line search

// h''(psi) of the gain functions (0 for the identity).
inline double gain_d2(double x, AVAIL::Func code) {
    switch (code) {
    case AVAIL::exponential:
        return trunc_exp(x);
    case AVAIL::softplus: {
        const double p = 1.0 / (1.0 + trunc_exp(-x));
        return p * (1.0 - p);
    }
    default:
        return 0.0;
    }
}

// The window update. The full path lives in psi with its gain values in hw;
// while a window [a, b] is evaluated, hw[a .. b] holds the gains of the
// point under evaluation, and the work vectors hold its linear predictors
// (etaw, for t = a .. tmax) and gain derivatives (dhw).
class Windows {
  public:
    Windows(const Sweep &S_, double W, arma::vec &psi_, unsigned int bmax)
        : S(S_), iW(1.0 / W), psi(psi_), nT(S_.nT), L(S_.Lmax) {
        hw.set_size(nT + 1);
        for (unsigned int j = 0; j <= nT; j++) hw[j] = GainFunc::hpsi_elem(psi[j], S.gain);
        const unsigned int bwmax = std::max(1u, std::max(L, 2u) - 1);
        Q.set_size(bwmax + 1, bmax);
        g.set_size(bmax);
        delta.set_size(bmax);
        work.set_size(bmax);
        x0.set_size(bmax);
        xc.set_size(bmax);
        xt.set_size(bmax);
        xs.set_size(bmax);
        mean.set_size(bmax);
        dhw.set_size(bmax);
        d2hw.set_size(bmax);
        etaw.set_size(bmax + L + 1);
    }

    // One Metropolis-Hastings step of psi_a .. psi_b; true when accepted.
    // `fixed`: the cached proposal of the whole path, or null.
    bool update(unsigned int a_, unsigned int b_, BlockStats &stats, PathProposal *fixed) {
        set_window(a_, b_);
        for (unsigned int k = 0; k < m; k++) x0[k] = psi[a + k];
        if (fixed != nullptr && a == 1 && b == nT) {
            if (!fixed->tried) {
                // the first time: the Laplace approximation from the path as
                // it is then, kept for every later sweep
                double lp;
                fixed->tried = true;
                fixed->ok = laplace(x0.memptr(), lp, stats);
                if (fixed->ok) {
                    fixed->mean = mean.head(m);
                    fixed->chol = Q.cols(0, m - 1);
                    fixed->bw = bw;
                }
            }
            if (fixed->ok) return independent(*fixed);
        }
        double lp0, lps;
        bool accept = false;
        if (laplace(x0.memptr(), lp0, stats)) {
            // x* = m + L'^-1 z: N(m, Q^-1); its log density up to a constant
            // shared with the reverse proposal.
            for (unsigned int k = 0; k < m; k++) work[k] = norm_rand();
            band::solve_upper(Q, m, bw, work.memptr(), xs.memptr());
            double zz = 0.0;
            for (unsigned int k = 0; k < m; k++) {
                zz += work[k] * work[k];
                xs[k] += mean[k];
            }
            const double lq_fwd = band::half_log_det(Q, m) - 0.5 * zz;
            if (laplace(xs.memptr(), lps, stats)) {
                for (unsigned int k = 0; k < m; k++) work[k] = x0[k] - mean[k];
                const double lq_rev = band::half_log_det(Q, m) - 0.5 * band::quad_form(Q, m, bw, work.memptr());
                const double log_alpha = (lps - lp0) + (lq_rev - lq_fwd);
                if (std::isfinite(log_alpha)) accept = std::log(unif_rand()) < std::min(log_alpha, 0.0);
            }
        }
        if (accept) {
            for (unsigned int k = 0; k < m; k++) psi[a + k] = xs[k];
        }
        for (unsigned int k = 0; k < m; k++) hw[a + k] = GainFunc::hpsi_elem(psi[a + k], S.gain);
        return accept;
    }

  private:
    // The step with a fixed proposal N(mean, (chol chol')^-1) of the whole
    // path: x* is accepted with probability min(1, pi(x*) q(x) / (pi(x) q(x*))).
    bool independent(const PathProposal &P) {
        for (unsigned int k = 0; k < m; k++) work[k] = norm_rand();
        band::solve_upper(P.chol, m, P.bw, work.memptr(), xs.memptr());
        double zz = 0.0;
        for (unsigned int k = 0; k < m; k++) {
            zz += work[k] * work[k];
            xs[k] += P.mean[k];
        }
        const double lq_new = -0.5 * zz;
        const double lps = log_target(xs.memptr());
        const double lp0 = log_target(x0.memptr());
        for (unsigned int k = 0; k < m; k++) work[k] = x0[k] - P.mean[k];
        const double lq_old = -0.5 * band::quad_form(P.chol, m, P.bw, work.memptr());
        const double log_alpha = (lps - lp0) + (lq_old - lq_new);
        bool accept = false;
        if (std::isfinite(log_alpha)) accept = std::log(unif_rand()) < std::min(log_alpha, 0.0);
        // (a start the model rules out is left for any path it allows)
        else accept = lp0 == -HUGE_VAL && std::isfinite(lps);
        if (accept)
            for (unsigned int k = 0; k < m; k++) psi[a + k] = xs[k];
        for (unsigned int k = 0; k < m; k++) hw[a + k] = GainFunc::hpsi_elem(psi[a + k], S.gain);
        return accept;
    }

    const Sweep &S;
    const double iW;
    arma::vec &psi;
    const unsigned int nT, L;
    arma::vec hw;
    unsigned int a = 1, b = 1, m = 1, bw = 0, tmax = 0;
    double left_prec = 0.0;
    arma::mat Q;
    arma::vec g, delta, work, x0, xc, xt, xs, mean, dhw, d2hw, etaw;

    // The prior of x_a given the path before it: N(psi_{a-1}, W), and for
    // a = 1 the marginal N(PSI0_MEAN, PSI0_VAR + W) with psi_0 integrated out.
    double left_mean() const { return a == 1 ? PSI0_MEAN : psi[a - 1]; }

    void set_window(unsigned int a_, unsigned int b_) {
        a = a_;
        b = b_;
        left_prec = (a == 1) ? 1.0 / (PSI0_VAR + 1.0 / iW) : iW;
        m = b - a + 1;
        bw = std::min(m - 1, std::max(L, 2u) - 1);
        // times whose mean the window enters
        tmax = (L == 0) ? a - 1 : std::min(nT, b + L - 1);
    }

    // log pi(x) up to a constant; leaves the gains, their derivatives and the
    // linear predictors of x in hw, dhw and etaw.
    double log_target(const double *x) {
        double ss = 0.0;
        for (unsigned int k = 1; k < m; k++) ss += (x[k] - x[k - 1]) * (x[k] - x[k - 1]);
        if (b < nT) ss += (psi[b + 1] - x[m - 1]) * (psi[b + 1] - x[m - 1]);
        double lp = -0.5 * iW * ss;
        const double d0 = x[0] - left_mean();
        lp -= 0.5 * left_prec * d0 * d0;
        for (unsigned int k = 0; k < m; k++) {
            hw[a + k] = GainFunc::hpsi_elem(x[k], S.gain);
            dhw[k] = GainFunc::psi2dhpsi(x[k], S.gain);
            d2hw[k] = gain_d2(x[k], S.gain);
        }
        for (unsigned int t = a; t <= tmax; t++) {
            const double e = S.eta(t, hw.memptr());
            etaw[t - a] = e;
            lp += S.loglik(t, e);
        }
        return std::isnan(lp) ? -HUGE_VAL : lp;
    }

    // Gradient g and precision Q (band storage) at x, from the state that
    // log_target(x) left: the observed information, or with observed =
    // false the Fisher information.
    void gradient_precision(const double *x, bool observed) {
        Q.zeros();
        for (unsigned int k = 0; k < m; k++) {
            if (k == 0) {
                g[k] = -left_prec * (x[k] - left_mean());
                Q(0, k) = left_prec;
            } else {
                g[k] = -iW * (x[k] - x[k - 1]);
                Q(0, k) = iW;
            }
            if (k + 1 < m) {
                g[k] -= iW * (x[k] - x[k + 1]);
                Q(0, k) += iW;
                Q(1, k) = -iW;
            } else if (b < nT) {
                g[k] -= iW * (x[k] - psi[b + 1]);
                Q(0, k) += iW;
            }
        }
        // (raw pointers in the O(L^2) loop: it is the hot one)
        double *Qp = Q.memptr(), *c = work.memptr(), *gp = g.memptr();
        const arma::uword ld = Q.n_rows;
        for (unsigned int t = a; t <= tmax; t++) {
            double u, I, J;
            S.score_info(t, etaw[t - a], u, I, J);
            if (observed) I = J;
            if (u == 0.0 && I == 0.0) continue;
            const unsigned int jlo = (t + 1 > a + L) ? t + 1 - L : a, jhi = std::min(b, t);
            const unsigned int nj = jhi - jlo + 1;
            const double st = S.sc[t];
            // c_j = d eta_t / d psi_j, kept in c[j - jlo]
            for (unsigned int j = jlo; j <= jhi; j++)
                c[j - jlo] = st * S.phi[t - j + 1] * S.yI[j - 1] * dhw[j - a];
            for (unsigned int r = 0; r < nj; r++) {
                const unsigned int col = jlo + r - a;
                gp[col] += u * c[r];
                double *q = Qp + col * ld;
                if (observed) q[0] -= u * st * S.phi[t - (jlo + r) + 1] * S.yI[jlo + r - 1] * d2hw[col];
                const double Icr = I * c[r];
                for (unsigned int i = r; i < nj; i++) q[i - r] += Icr * c[i];
            }
        }
    }

    // The precision at x, factorised in Q: the observed information (the
    // curvature of -log pi at x), which follows a skewed conditional more
    // closely than the expected one and makes the iteration Newton's, or the
    // Fisher precision where the observed one is not positive definite
    // (away from the mode). The work vectors must hold x (log_target(x)).
    bool precision_at(const double *x) {
        gradient_precision(x, true);
        if (band::cholesky(Q, m, bw)) return true;
        gradient_precision(x, false);
        return band::cholesky(Q, m, bw);
    }

    // Newton's iteration from x_start (see mcmc/block.h). On success the mean is
    // in `mean` and the Cholesky factor of the precision in Q; lp_start
    // receives log pi(x_start).
    bool laplace(const double *x_start, double &lp_start, BlockStats &stats) {
        for (unsigned int k = 0; k < m; k++) xc[k] = x_start[k];
        double lp = log_target(xc.memptr());
        lp_start = lp;
        if (!std::isfinite(lp)) return false;
        for (unsigned int it = 0;; it++) {
            stats.steps += 1.0;
            if (!precision_at(xc.memptr())) return false;
            band::solve_lower(Q, m, bw, g.memptr(), work.memptr());
            double dec = 0.0;
            for (unsigned int k = 0; k < m; k++) dec += work[k] * work[k];
            band::solve_upper(Q, m, bw, work.memptr(), delta.memptr());
            if (!std::isfinite(dec)) return false;
            if (dec < NEWTON_TOL || it + 1 >= NEWTON_MAX) {
                for (unsigned int k = 0; k < m; k++) mean[k] = xc[k] + delta[k];
                return true;
            }
            double step = 1.0, lpt = -HUGE_VAL;
            bool better = false;
            for (unsigned int h = 0; h < HALVINGS && !better; h++, step *= 0.5) {
                for (unsigned int k = 0; k < m; k++) xt[k] = xc[k] + step * delta[k];
                lpt = log_target(xt.memptr());
                better = std::isfinite(lpt) && lpt >= lp;
            }
            if (!better) {
                // No ascent along the Newton direction: x is the mode to
                // within rounding.
                for (unsigned int k = 0; k < m; k++) mean[k] = xc[k];
                log_target(xc.memptr());
                return precision_at(xc.memptr());
            }
            xc.head(m) = xt.head(m);
            lp = lpt;
        }
    }
};

// Slice-sampling moves of the level of the path from a site on (see
// mcmc/block.h). hs holds the gains of the shifted path under evaluation.
class Shifts {
  public:
    Shifts(const Sweep &S_, double W_, arma::vec &psi_) : S(S_), W(W_), psi(psi_), nT(S_.nT) {
        hs.set_size(nT + 1);
        for (unsigned int i = 0; i <= nT; i++) hs[i] = GainFunc::hpsi_elem(psi[i], S.gain);
    }

    // psi_j .. psi_nT += delta, delta drawn by slice sampling from its
    // conditional law (stepping out by at most SLICE_STEPS widths in all,
    // then shrinking).
    void update(unsigned int j_, BlockStats &stats) {
        j = j_;
        const double width = (j == 0) ? std::sqrt(PSI0_VAR) : std::sqrt(W);
        const double f0 = log_f(0.0);
        if (!std::isfinite(f0)) return;
        const double level = f0 - exp_rand();
        double lo = -width * unif_rand(), hi = lo + width;
        int left = static_cast<int>(std::floor(SLICE_STEPS * unif_rand())), right = SLICE_STEPS - 1 - left;
        for (; left > 0 && log_f(lo) > level; left--) lo -= width;
        for (; right > 0 && log_f(hi) > level; right--) hi += width;
        double delta = 0.0;
        for (int k = 0; k < SLICE_SHRINK; k++) {
            const double c = lo + (hi - lo) * unif_rand();
            if (log_f(c) > level) {
                delta = c;
                break;
            }
            if (c < 0.0) lo = c;
            else hi = c;
        }
        stats.shifts += 1.0;
        for (unsigned int i = j; i <= nT; i++) {
            psi[i] += delta;
            hs[i] = GainFunc::hpsi_elem(psi[i], S.gain);
        }
    }

  private:
    static const int SLICE_STEPS = 20, SLICE_SHRINK = 60;
    const Sweep &S;
    const double W;
    arma::vec &psi;
    const unsigned int nT;
    unsigned int j = 0;
    arma::vec hs;

    // log density of the shift delta, up to a constant
    double log_f(double delta) {
        double lp;
        if (j == 0) {
            const double d = psi[0] + delta - PSI0_MEAN;
            lp = -0.5 * d * d / PSI0_VAR;
        } else {
            const double d = psi[j] - psi[j - 1] + delta;
            lp = -0.5 * d * d / W;
        }
        for (unsigned int i = j; i <= nT; i++) hs[i] = GainFunc::hpsi_elem(psi[i] + delta, S.gain);
        for (unsigned int t = std::max(j, 1u); t <= nT; t++) lp += S.loglik(t, S.eta(t, hs.memptr()));
        return std::isnan(lp) ? -HUGE_VAL : lp;
    }
};

} // namespace

unsigned int BlockTuner::update(const BlockStats &st, unsigned int i, unsigned int nT) {
    if (st.windows > 0.0) {
        const double rate = st.accepted / st.windows;
        log_len += (rate - target) / std::pow(1.0 + static_cast<double>(i), 0.6);
    }
    const double n = static_cast<double>(std::max(1u, nT));
    log_len = std::min(std::log(n), std::max(0.0, log_len));
    // k = round(nT / B) windows of equal length
    const double k = std::max(1.0, std::round(n / std::exp(log_len)));
    return static_cast<unsigned int>(std::ceil(n / k));
}

void update_psi_block(arma::vec &psi, const ApproxDisturbance &approx, const arma::vec &y, const Model &model,
                      const BlockPlan &plan, BlockStats &stats, PathProposal *fixed) {
    const Sweep S(y, approx, model);
    const unsigned int nT = S.nT;
    if (psi.n_elem != nT + 1)
        throw std::invalid_argument("MCMC::Posterior::update_psi_block: psi must have the length of y.");
    if (model.gain_code == AVAIL::ramp) throw std::invalid_argument("Ramp function is non-differentiable.");
    const double W = model.derr.par1;
    if (!(W > 0.0) || !std::isfinite(W))
        throw std::invalid_argument("MCMC::Posterior::update_psi_block: the state variance W must be positive and finite.");
    if (nT == 0) return;

    // 1. Windows of the tuned length, then short ones, each sweep's first
    // window cut at a random point (one window of the whole path is never
    // cut).
    const unsigned int lens[2] = {plan.len, plan.small_len};
    for (int pass = 0; pass < 2; pass++) {
        const unsigned int B = std::max(1u, std::min(lens[pass], nT));
        const unsigned int o = (B >= nT) ? 0u : std::min(B - 1, static_cast<unsigned int>(unif_rand() * B));
        Windows win(S, W, psi, B);
        BlockStats &st = stats;
        unsigned int a = 1, len = B - o;
        while (a <= nT) {
            const unsigned int b = std::min(nT, a + len - 1);
            const bool acc = win.update(a, b, st, fixed);
            if (pass == 0) {
                st.windows += 1.0;
                st.accepted += acc ? 1.0 : 0.0;
            }
            a = b + 1;
            len = B;
        }
    }

    // 2. psi_0 | psi_1, exact.
    const double prec0 = 1.0 / PSI0_VAR + 1.0 / W;
    const double mean0 = (PSI0_MEAN / PSI0_VAR + psi[1] / W) / prec0;
    psi[0] = mean0 + norm_rand() / std::sqrt(prec0);

    // 3. Level shifts from every stride-th site, the first at a random one.
    if (plan.stride > 0) {
        const unsigned int st = plan.stride;
        Shifts sh(S, W, psi);
        for (unsigned int j = std::min(st - 1, static_cast<unsigned int>(unif_rand() * st)); j <= nT; j += st)
            sh.update(j, stats);
    }
}

} // namespace Posterior
} // namespace MCMC
