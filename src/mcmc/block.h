#ifndef VROX_MCMC_BLOCK_H
#define VROX_MCMC_BLOCK_H

// Block update of the latent path psi of the disturbance sampler, in the
// centred parametrisation: windows of psi are drawn given the rest of the
// path by a Gaussian (Laplace) proposal and accepted by Metropolis-Hastings
// with the exact density; short windows and slice-sampled shifts of the
// path's level complete the sweep.
//
// Target (mcmc/posterior.h): psi_0 ~ N(m0, C0), psi_t | psi_{t-1} ~
// N(psi_{t-1}, W), and y_t ~ p(y | g^-1(eta_t)) with
//   eta_t = s_t sum_{l=1}^{min(t, L)} phi_l yI_{t-l} h(psi_{t-l+1}) + off_t.
// psi_j enters eta_j .. eta_{j+L-1} only.
//
// A sweep:
//   1. Window moves, twice over 1 .. nT: with the tuned length B, then with
//      length 4. Each pass cuts 1 .. nT into windows J = [a, b] of its
//      length, the first of length B - o with o uniform on {0, .., B - 1}
//      (no cut when B >= nT), so that the cuts move from sweep to sweep.
//      For each window x = psi_J given psi_{1:nT} \ J (psi_0 integrated
//      out, so that the first window carries the level):
//        log pi(x) = -1/2 P_a (x_a - c_a)^2
//                    - 1/(2W) [ sum_{a<j<=b} (x_j - x_{j-1})^2 + (psi_{b+1} - x_b)^2 [b < nT] ]
//                    + sum_{t=a}^{min(nT, b+L-1)} log p(y_t | eta_t(x)),
//      (terms free of x dropped), with c_a = psi_{a-1}, P_a = 1 / W for
//      a > 1 and c_1 = m0, P_1 = 1 / (C0 + W). Its Laplace approximation
//      N(m(x), Q(x)^-1) comes from Newton's iteration started at x:
//        grad(x) = grad_prior + A(x)' u,    A_{tj} = d eta_t / d psi_j = s_t phi_{t-j+1} yI_{j-1} h'(psi_j),
//        Q(x) = P + A' diag(J_t) A - diag_j(sum_t u_t s_t phi_{t-j+1} yI_{j-1} h''(psi_j)),
//      the observed information (the curvature of -log pi), with P the
//      tridiagonal random-walk precision of the window (2/W on the
//      diagonal, P_a + 1/W at a, 1/W at b = nT, -1/W beside it), u_t the
//      score and J_t the observed information of y_t in eta_t. Where that Q
//      is not positive definite (far from the mode) the Fisher precision
//      P + A' diag(I_t) A (I_t the expected information) takes its place.
//      The steps x <- x + Q^-1 grad (halved until log pi does not fall)
//      stop when the Newton decrement grad' Q^-1 grad falls below 1e-8 or
//      after 12 steps; then m(x) = x + Q(x)^-1 grad(x) at the last x, and
//      Q(x) is the precision there. Q and A are banded (bandwidth L - 1), so
//      each step costs O((B + L) L^2).
//      The proposal is x* ~ N(m(x), Q(x)^-1); the reverse proposal N(m(x*),
//      Q(x*)^-1) is built the same way from x*, and x* is accepted with
//      probability
//        min(1, pi(x*) N(x; m(x*), Q(x*)^-1) / (pi(x) N(x*; m(x), Q(x)^-1))).
//      The map x -> (m(x), Q(x)) is deterministic, so this is an exact
//      Metropolis-Hastings step whether or not the iteration converged; when
//      it does, m and Q are those of the conditional mode and the step is
//      an independence sampler from the Laplace approximation.
//      A window of the whole path (B >= nT) has no neighbours: when the
//      target does not change between sweeps (static parameters and zero
//      indicators fixed), its approximation is computed from the path of
//      the first sweep, again half-way through burn-in and at its end (from
//      the path reached then), and kept for all later sweeps; the step is
//      the independence sampler with
//      that fixed proposal, min(1, pi(x*) q(x) / (pi(x) q(x*))): the same
//      kernel as the converged one above, for one evaluation of pi per
//      sweep instead of two Newton iterations.
//   2. psi_0 | psi_1 ~ N((m0 / C0 + psi_1 / W) / P0, 1 / P0), P0 = 1 / C0 +
//      1 / W, drawn exactly (psi_0 enters no mean). Step 1 leaves the law of
//      psi_{1:nT} invariant and this draw restores psi_0 given it, so the
//      sweep leaves the joint law invariant; drawing psi_0 apart from psi_1
//      instead would tie the level to psi_0 when W is small.
//   3. Level shifts, the non-centred moves: for j = o, o + s, o + 2s, ..
//      (stride s = max(L, ceil(nT / 10)), o uniform on {0, .., s - 1}),
//      psi_j .. psi_nT all move by delta,
//      that is w_j = psi_j - psi_{j-1} moves with every later increment
//      held, with
//        log p(delta | rest) = -(w_j + delta)^2 / (2W) + sum_{t>=j} log p(y_t | eta_t(psi + delta 1_{>=j}))
//      (for j = 0 the whole path moves and the prior term is psi_0's),
//      drawn exactly by slice sampling (stepping out from a width sqrt(W),
//      sqrt(C0) for j = 0, then shrinking).
//
// Why: the single-site update of the disturbance w_i moves psi_i .. psi_nT
// together. When the counts pin psi, each w_i can barely move without
// disturbing every later day, and when W is large a centred single-site move
// is pinned by its neighbours instead. A window drawn jointly from a close
// Gaussian approximation of its conditional moves along the posterior's
// correlations, in either case: with large counts the conditional is nearly
// Gaussian (acceptance near 1 for long windows), with no data it is the
// Gaussian random-walk bridge itself. The window length trades the
// approximation's error (which grows with the length) against how far the
// path moves in one sweep; the sampler tunes it during burn-in. Where the
// conditional is far from Gaussian (a few counts under a very overdispersed
// observation, days after the last case, whose psi has one soft bound and a
// tail as wide as the random walk's), a long window's proposal is too
// narrow there and such states are left rarely: the short windows explore
// them locally, and the level shifts move the weakly informed stretch at
// the end of the series as a whole along its heavy tail, which a window
// tied to fixed neighbours cannot.
//
// A sweep costs O(nT L^2 (1 + L / B)) per Newton step for the windows and
// O(nT L min(nT / L, 10)) for the shifts (at most about 10, each O(nT L)
// per evaluation),
// against O(nT^2 L) for the single-site sweep of the disturbances.

#include "common.h"
#include "model/approx.h"
#include "model/model.h"

#include <cmath>

namespace MCMC {
namespace Posterior {

// Counts of one or more sweeps: windows of the tuned length tried and
// accepted, Newton steps taken, and level shifts made.
struct BlockStats {
    double windows = 0.0, accepted = 0.0, steps = 0.0, shifts = 0.0;
};

// The moves of one sweep: the tuned window length, the short window length
// and the stride of the level shifts (0: none).
struct BlockPlan {
    unsigned int len = 1, small_len = 4, stride = 0;
};

// The window length, tuned during burn-in towards a target acceptance rate
// of the window proposals by a Robbins-Monro recursion on its logarithm:
//   ln B <- ln B + (accepted / windows - target) / (1 + i)^0.6
// after burn-in sweep i, ln B kept in [0, ln nT], and the length used is
// ceil(nT / k) for k = max(1, round(nT / exp(ln B))) windows: the path is
// cut into equal pieces, and into none (one window of the whole path) once
// exp(ln B) exceeds 2 nT / 3, since a path in two unequal pieces with a
// random cut moves less per sweep than the whole path drawn at once at the
// same acceptance rate. A longer window moves more of the path at once but
// its Gaussian approximation is poorer, so the rate falls as B grows and the
// recursion settles where the two balance.
class BlockTuner {
  public:
    double target = 0.5;
    double log_len = 0.0;

    BlockTuner() = default;
    explicit BlockTuner(unsigned int len) : log_len(std::log(static_cast<double>(std::max(1u, len)))) {}

    // Length for the next sweep after sweep i (whose counts are st).
    unsigned int update(const BlockStats &st, unsigned int i, unsigned int nT);
};

// The Laplace approximation N(mean, (chol chol')^-1) of the whole path
// psi_1 .. psi_nT, computed once from the path of the first sweep that
// draws it (tried) and kept while the target does not change.
struct PathProposal {
    bool tried = false, ok = false;
    arma::vec mean;
    arma::mat chol; // band storage (mcmc/band.h)
    unsigned int bw = 0;
};

// One sweep of the block update over psi (length nT + 1, updated in place).
// approx supplies the lag weights, refreshed by the caller as for update_wt.
// `fixed`: where the target stays the same from sweep to sweep (no static
// parameter inferred, no zero indicators drawn), a proposal of the whole
// path kept across sweeps; null otherwise.
void update_psi_block(arma::vec &psi, const ApproxDisturbance &approx, const arma::vec &y, const Model &model,
                      const BlockPlan &plan, BlockStats &stats, PathProposal *fixed = nullptr);

} // namespace Posterior
} // namespace MCMC

#endif
