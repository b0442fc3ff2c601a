/*
 * Builds the backward-in-time proposals of a particle smoother: a Gaussian for theta_t given
 * theta_{t+1}, and a log score of how well its prediction explains y[t]. artificial_prior runs the
 * transition forward to get a mean and precision for each time, and backward_kernel turns such
 * moments into a linear Gaussian map from theta_{t+1} to theta_t. Plan::prepare stores that map
 * and the look-ahead target for one t, so it must run before the plan predicts or scores.
 * backward_first_stage then applies one plan to a whole particle set, backward_first_stage_one to
 * a single particle.
 */
#include "smc/backward.h"

#include <cmath>

#include "linalg.h"
#include "model/approx.h"
#include "model/obs.h"
#include "model/transfer.h"
#include "smc/backward_detail.h"
#include "smc/backward_gains.h"
#include "smc/smc.h"

namespace SMC {

// ---------------------------------------------------------------------------
// Artificial prior

void artificial_prior(arma::mat &prior_mean, arma::cube &prior_prec, const Model &model, const arma::vec &y,
                      const arma::cube &Wt_cube, bool use_discount) {
    // A Kalman-style prediction pass with no observation update: from N(0, 2I) the mean moves
    // through func_gt and the covariance through its Jacobian, P = G P G' + W. Counts enter only
    // as y[t-1], an argument of the transition.
    const arma::uword n = y.n_elem, nP = model.nP;
    if (n == 0) throw std::invalid_argument("artificial_prior: the series y is empty.");
    if (nP == 0) throw std::invalid_argument("artificial_prior: the model has an empty state.");
    const ErrDist &derr = model.derr;
    if (use_discount && (Wt_cube.n_slices < n || Wt_cube.n_rows != nP || Wt_cube.n_cols != nP))
        throw std::invalid_argument("artificial_prior: the evolution variances do not cover the series.");
    if (!use_discount && derr.full_rank && (derr.var.n_rows != nP || derr.var.n_cols != nP))
        throw std::invalid_argument("artificial_prior: the state error covariance does not match the state dimension.");

    prior_mean.zeros(nP, n);
    prior_prec.zeros(nP, nP, n);
    // Precision 0.5 is the inverse of the starting covariance 2I held in P below, so the two must
    // change together.
    prior_prec.slice(0).diag().fill(0.5);
    arma::mat P(nP, nP, arma::fill::eye);
    P *= 2.0;
    arma::mat G = SysEq::init_Gt(nP, model.dlag, model.sys_code, model.season.period, model.season.in_state);
    arma::vec prev(nP);
    for (arma::uword t = 1; t < n; t++) {
        prev = prior_mean.col(t - 1);
        SysEq::func_gt(prior_mean.colptr(t), prev.memptr(), nP, model.sys_code, model.gain_code, model.dlag,
                       y[t - 1], model.season.period, model.season.in_state);
        // The Jacobian is taken at the mean of t-1, the point this step starts from, not at the
        // mean just written for t.
        SysEq::func_Gt(G, model.sys_code, model.gain_code, model.dlag, prev, y[t - 1]);
        P = G * P * G.t();
        // G P G' can be singular, for instance when two elements derive from the same earlier one;
        // the jitter keeps the inversion below possible even with little or no evolution noise.
        P.diag() += 1e-8;
        // Discounting supplies a separate W for each t, otherwise W is constant. Without full rank
        // only element 0 receives noise.
        if (use_discount) {
            if (derr.full_rank)
                P += Wt_cube.slice(t);
            else
                P(0, 0) += Wt_cube(0, 0, t);
        } else if (derr.full_rank) {
            P += derr.var;
        } else {
            P(0, 0) += derr.par1;
        }
        // Rounding in the triple product can leave P slightly asymmetric, and the next step would
        // carry that on.
        P = arma::symmatu(P);
        prior_prec.slice(t) = spd_inverse(P);
    }
}

// ---------------------------------------------------------------------------
// Backward kernel

void backward_kernel(arma::mat &K, arma::vec &offset, arma::mat &factor, arma::mat &precision, double &logdet,
                     const Model &model, unsigned int t, const arma::vec &mu_t, const arma::vec &mu_next,
                     const arma::mat &Omega_t, const arma::vec &y) {
    // The result reads theta_t | theta_{t+1} ~ N(K theta_{t+1} + offset, factor factor'), with
    // logdet the log determinant of the covariance over the noisy elements. The two closed-form
    // branches below do not use Omega_t; only the general one combines the prior with the
    // transition.
    const arma::uword nP = model.nP;
    if (mu_t.n_elem != nP || mu_next.n_elem != nP || Omega_t.n_rows != nP || Omega_t.n_cols != nP)
        throw std::invalid_argument("backward_kernel: the artificial prior does not match the state dimension.");
    K.zeros(nP, nP);
    offset.zeros(nP);
    factor.zeros(nP, nP);
    precision.zeros(nP, nP);
    logdet = 0.0;
    const ErrDist &derr = model.derr;
    const unsigned int p = model.season.period;
    const bool in_state = model.season.in_state && p > 0;
    const double W = derr.par1;

    if (model.sys_code == SysEq::shift && !derr.full_rank) {
        if (in_state && p >= nP)
            throw std::invalid_argument("backward_kernel: the seasonal period does not fit in the state vector.");
        const arma::uword m = in_state ? nP - p : nP;
        // Going back one step, each lag is already present one place further on in theta_{t+1}.
        // With m = 3, (psi_5, psi_4, psi_3) gives (psi_4, psi_3, psi_3 + noise): psi_2 is absent
        // from the later state, so its nearest neighbour stands in for it.
        for (arma::uword i = 0; i + 1 < m; i++) K(i, i + 1) = 1.0;
        K(m - 1, m - 1) = 1.0;
        if (in_state) {
            if (p == 1) {
                K(nP - 1, nP - 1) = 1.0;
            } else {
                // The seasonal block rotates by one place: with p = 3, (a, b, c) at t+1 becomes
                // (c, a, b) at t.
                K(m, nP - 1) = 1.0;
                for (arma::uword i = m + 1; i < nP; i++) K(i, i - 1) = 1.0;
            }
        }
        // Only the oldest lag is uncertain. For W at or below EPS the factor, precision and logdet
        // stay zero, giving a deterministic kernel and avoiding 1/W and log(W) near zero.
        if (W > EPS) {
            precision(m - 1, m - 1) = 1.0 / W;
            factor(m - 1, m - 1) = std::sqrt(W);
            logdet = std::log(W);
        }
        // Centres the kernel on the prior path: theta_{t+1} = mu_next is mapped exactly to mu_t.
        offset = mu_t - K * mu_next;
        return;
    }
    if (model.sys_code == SysEq::identity) {
        K.eye(nP, nP);
        // Each coefficient is an independent random walk, so its backward mean is its later value
        // and the log determinants add up: nP = 4 and W = 0.5 give 4 log 0.5, about -2.77.
        if (W > EPS) {
            precision.diag().fill(1.0 / W);
            factor.diag().fill(std::sqrt(W));
            logdet = static_cast<double>(nP) * std::log(W);
        }
        return;
    }
    if (!derr.full_rank)
        throw std::invalid_argument(
            "backward_kernel: Wt must be either univaraite sliding trans or full-rank (discount is ok).");
    if (t >= y.n_elem) throw std::invalid_argument("backward_kernel: t must lie in 0 .. nT.");
    if (derr.var.n_rows != nP || derr.var.n_cols != nP)
        throw std::invalid_argument("backward_kernel: the state error covariance does not match the state dimension.");

    arma::mat G = SysEq::init_Gt(nP, model.dlag, model.sys_code, p, model.season.in_state);
    SysEq::func_Gt(G, model.sys_code, model.gain_code, model.dlag, mu_t, y[t]);
    const arma::mat U = arma::chol(arma::symmatu(derr.var));
    const arma::mat Ui = arma::inv(arma::trimatu(U));
    // With var = U'U, the inverse is U^-1 U^-T, hence the order of this product.
    const arma::mat Winv = Ui * Ui.t();
    const arma::mat GtWinv = G.t() * Winv;
    // Bayes' rule for Gaussians: the prior precision plus the information theta_{t+1} carries
    // about theta_t through G. EPS on the diagonal guards the Cholesky factorisation.
    precision = Omega_t + GtWinv * G;
    precision.diag() += EPS;
    const arma::mat R = arma::chol(arma::symmatu(precision));
    factor = arma::inv(arma::trimatu(R));
    const arma::mat Sigma = factor * factor.t();
    // R factors the precision, so the sign is negative to give the log determinant of the
    // covariance Sigma.
    logdet = -2.0 * arma::accu(arma::log(R.diag()));
    K = Sigma * GtWinv;
    arma::vec gmu(nP);
    SysEq::func_gt(gmu.memptr(), mu_t.memptr(), nP, model.sys_code, model.gain_code, model.dlag, y[t], p,
                   model.season.in_state);
    // Intercept of the transition linearised at mu_t, theta_{t+1} ~ G theta_t + c. The offset
    // subtracts it, so that theta_{t+1} = g(mu_t) leads back to mu_t, up to the EPS jitter.
    const arma::vec c = gmu - G * mu_t;
    offset = Sigma * (Omega_t * mu_t - GtWinv * c);
}

// ---------------------------------------------------------------------------
// First stage

namespace backward_detail {

// Does the work that depends on t but not on the particle, so that scoring a particle only needs
// the stored members.
void Plan::prepare(const Model &model, unsigned int t, const arma::vec &mu_t, const arma::vec &mu_next,
                   const arma::mat &Omega_t, const arma::vec &y) {
    if (t < 1 || t >= y.n_elem) throw std::invalid_argument("backward_first_stage: t must lie in 1 .. nT - 1.");
    backward_kernel(K, offset, factor, precision, logdet, model, t, mu_t, mu_next, Omega_t, y);
    nP = model.nP;
    full_rank = model.derr.full_rank;
    // A kernel with one unit entry per row is a reordering of the elements:
    // apply it as one instead of a dense product.
    perm = true;
    src.set_size(nP);
    for (arma::uword i = 0; i < nP && perm; i++) {
        arma::uword ones = 0, at = 0;
        for (arma::uword j = 0; j < nP; j++) {
            const double v = K(i, j);
            if (v == 1.0) {
                ones++;
                at = j;
            } else if (v != 0.0) {
                // Any entry other than 0 or 1 rules out a reordering; the count of 2 makes the
                // test below fail. Several rows may share a source, as in src = (1, 2, 2) for a
                // three-lag shift.
                ones = 2;
                break;
            }
        }
        if (ones != 1) perm = false;
        src[i] = at;
    }
    yhat = SequentialMonteCarlo::lookahead_target(y[t], model.link_code);
    // Variance floor of the look-ahead: the approximate observation variance
    // at the observed value, as in the forward look-ahead, so that a
    // Gaussian approximation around a tiny mean cannot be sharper than the
    // count's own likelihood.
    const double my = LinkFunc::ft2mu(yhat, model.link_code, 0.0, 1.0);
    Vy = std::fabs(ApproxDisturbance::func_Vt_approx(my, model)) + EPS;
    // A NaN or infinite floor would otherwise spread into the variance of every particle.
    if (!std::isfinite(Vy)) Vy = EPS;
}

// x and out must not overlap: the seasonal rotation reads elements whose places have already been
// written.
void Plan::predict(const double *x, double *out) const {
    if (perm) {
        for (arma::uword i = 0; i < nP; i++) out[i] = x[src[i]] + offset[i];
        return;
    }
    for (arma::uword i = 0; i < nP; i++) {
        double s = offset[i];
        for (arma::uword j = 0; j < nP; j++) s += K(i, j) * x[j];
        out[i] = s;
    }
}

// Variant of first_stage for callers that hold the gains of x: hx[k] must equal the gain of x[k]
// for k < nL. It does not look at full_rank and gives no proposal factor, so it matches
// first_stage only for kernels that are not full rank.
double Plan::first_stage_gains(const Model &model, unsigned int t, const double *x, const double *hx, double *xhat,
                               double *mean, double *hbuf, const arma::vec &y, double *head) const {
    predict(x, xhat);
    // A gain of the prediction is the cached gain of the element it copies
    // when the kernel moves that element unchanged (no offset).
    const arma::uword nL = model.dlag.nL;
    for (arma::uword i = 0; i < nL; i++)
        hbuf[i] = (perm && offset[i] == 0.0 && src[i] < nL) ? hx[src[i]] : GainFunc::hpsi_elem(xhat[i], model.gain_code);
    const double f = transfer_from_gains(model, static_cast<int>(t), xhat, hbuf, nP, y, head);
    const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
    double V = std::fabs(ApproxDisturbance::func_Vt_approx(mu, model)) + EPS;
    // Written as a negated comparison so that a NaN variance is also replaced by the floor.
    if (!(V >= Vy)) V = Vy;
    std::copy(xhat, xhat + nP, mean);
    return model.missing(t) ? 0.0 : R::dnorm(yhat, f, std::sqrt(V), 1);
}

// Predicts theta_t from x and returns the log look-ahead score. Without full rank the proposal
// mean is the prediction itself; with full rank it is also pulled towards yhat, and the optional
// outputs are filled.
double Plan::first_stage(const Model &model, unsigned int t, const double *x, double *xhat, double *mean,
                         arma::mat *prop_factor, arma::mat *prop_prec, const arma::vec &y) const {
    predict(x, xhat);
    const double f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season,
                                        static_cast<int>(t), xhat, nP, y);
    const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
    double V = std::fabs(ApproxDisturbance::func_Vt_approx(mu, model)) + EPS;
    if (!(V >= Vy)) V = Vy;
    // A missing observation: flat look-ahead, the kernel's own Gaussian.
    const bool miss = model.missing(t);
    if (!full_rank) {
        std::copy(xhat, xhat + nP, mean);
        return miss ? 0.0 : R::dnorm(yhat, f, std::sqrt(V), 1);
    }
    // Linearised observation yhat ~ f + F'(x - xhat) + N(0, V) with the state
    // distributed as the kernel's Gaussian N(xhat, Sigma).
    const arma::vec xh(xhat, nP);
    // A zero gradient removes the observation from the update, so a missing day leaves the mean at
    // about xh.
    const arma::vec F = miss ? arma::vec(nP, arma::fill::zeros) : TransFunc::func_Ft(model, static_cast<int>(t), xh, y);
    arma::mat P = precision + F * F.t() / V;
    P.diag() += EPS;
    const arma::mat Rc = arma::chol(arma::symmatu(P));
    const arma::mat Ri = arma::inv(arma::trimatu(Rc));
    // The linearised observation with its constant moved across, so that o ~ F'x + N(0, V).
    const double o = yhat - f + arma::dot(F, xh);
    const arma::vec b = precision * xh + F * (o / V);
    const arma::vec m = Ri * (Ri.t() * b);
    std::copy(m.begin(), m.end(), mean);
    if (prop_factor) *prop_factor = Ri;
    // This is the kernel's precision, without the observation term that the factor Ri includes.
    if (prop_prec) *prop_prec = precision;
    if (miss) return 0.0;
    // Log density of yhat with the state integrated out, in effect N(f, V + F' Sigma F). In one
    // dimension with xh = f = 0, Sigma = F = V = 1 and yhat = 2: P = 2, m = 1, and the result is
    // -0.5 (2 + log 2 + log 2 pi), the log density of N(0, 2) at 2.
    return -0.5 * (arma::dot(xh, precision * xh) + o * o / V + std::log(V) + LOG2PI_SHORT + logdet +
                   2.0 * arma::accu(arma::log(Rc.diag())) - arma::dot(m, P * m));
}

} // namespace backward_detail

void backward_first_stage(arma::vec &q, arma::mat &prop_mean, arma::cube &prop_factor, arma::mat &xhat,
                          arma::cube &prop_prec, const Model &model, unsigned int t, const arma::mat &Theta_next,
                          const arma::vec &mu_t, const arma::vec &mu_next, const arma::mat &Omega_t,
                          const arma::vec &y) {
    const arma::uword nP = model.nP, Np = Theta_next.n_cols;
    if (Theta_next.n_rows != nP)
        throw std::invalid_argument("backward_first_stage: the particles do not match the state dimension.");
    backward_detail::Plan plan;
    plan.prepare(model, t, mu_t, mu_next, Omega_t, y);
    q.set_size(Np);
    prop_mean.set_size(nP, Np);
    xhat.set_size(nP, Np);
    if (plan.full_rank) {
        prop_factor.set_size(nP, nP, Np);
        prop_prec.set_size(nP, nP, Np);
    } else {
        // Without full rank there is no covariance per particle, so both cubes come back empty.
        prop_factor.reset();
        prop_prec.reset();
    }
    arma::mat fac, prec;
    for (arma::uword d = 0; d < Np; d++) {
        q[d] = plan.first_stage(model, t, Theta_next.colptr(d), xhat.colptr(d), prop_mean.colptr(d),
                                plan.full_rank ? &fac : nullptr, plan.full_rank ? &prec : nullptr, y);
        if (plan.full_rank) {
            prop_factor.slice(d) = fac;
            prop_prec.slice(d) = prec;
        }
    }
}

// Prepares a new plan on each call; for many particles at the same t, backward_first_stage does
// that work once.
double backward_first_stage_one(arma::vec &prop_mean, arma::mat &prop_factor, arma::vec &xhat, arma::mat &prop_prec,
                                const Model &model, unsigned int t, const arma::vec &theta_next,
                                const arma::vec &mu_t, const arma::vec &mu_next, const arma::mat &Omega_t,
                                const arma::vec &y) {
    const arma::uword nP = model.nP;
    if (theta_next.n_elem != nP)
        throw std::invalid_argument("backward_first_stage: the particle does not match the state dimension.");
    backward_detail::Plan plan;
    plan.prepare(model, t, mu_t, mu_next, Omega_t, y);
    prop_mean.set_size(nP);
    xhat.set_size(nP);
    if (!plan.full_rank) {
        prop_factor.reset();
        prop_prec.reset();
    }
    return plan.first_stage(model, t, theta_next.memptr(), xhat.memptr(), prop_mean.memptr(),
                            plan.full_rank ? &prop_factor : nullptr, plan.full_rank ? &prop_prec : nullptr, y);
}

} // namespace SMC
