#include "model/transfer.h"
#include "model/gain.h"
#include "model/lag.h"
#include "model/obs.h"

#include <boost/math/special_functions/beta.hpp>

#include <cmath>

namespace {

// Bounds and size violations are reported with the linear-algebra library's
// own messages and exception kinds, so they read the same whether a caller
// hits them here or in an Armadillo operation.
const char *SUBVEC_ERR = "Col::subvec(): indices out of bounds or incorrectly used";
const char *DOT_ERR = "dot(): objects must have the same number of elements";
const char *INDEX_ERR = "Mat::operator(): index out of bounds";

[[noreturn]] void bounds_error(const char *msg) { throw std::out_of_range(msg); }
[[noreturn]] void size_error(const char *msg) { throw std::logic_error(msg); }

// Order m = trunc(r) of the negative-binomial recursion. A negative, NaN or
// absurdly large r would wrap around or ask for a huge state.
unsigned int nb_order(double r) {
    if (!(r >= 0.0) || r > 1e6)
        throw std::invalid_argument("TransFunc: the lag parameter r of the negative-binomial recursion "
                                    "must be a finite number in [0, 1e6].");
    return static_cast<unsigned int>(r);
}

// choose(m, k) = 1 / ((m + 1) B(m - k + 1, k + 1)) in extended precision; a
// non-positive first argument of the beta function is replaced by EPS.
long double choose_ld(unsigned int m, unsigned int k) {
    long double a = static_cast<long double>(m) - static_cast<long double>(k) + 1.0L;
    if (a <= 0.0L) a = static_cast<long double>(EPS);
    const long double b = static_cast<long double>(k) + 1.0L;
    return 1.0L / ((static_cast<long double>(m) + 1.0L) * boost::math::beta(a, b));
}

// The sliding transfer with the negative-binomial weights of unlimited length,
// sum_i a0 choose(m + i - 1, i) kappa^i y_{t-1-i} h_{t-i}, has the generating
// function a0 (1 - kappa z)^(-m); multiplying out (1 - kappa z)^m gives the
// recursion f_t = a0 y_{t-1} h_t + sum_{k=1}^m c_k f_{t-k} with
// c_k = -choose(m, k) (-kappa)^k.
void nbinom_recursion(double kappa, double r, arma::vec &coef, double &a0) {
    const unsigned int m = nb_order(r);
    coef.set_size(m);
    for (unsigned int k = 1; k <= m; k++) {
        const long double ck = -choose_ld(m, k) * std::pow(-static_cast<long double>(kappa),
                                                           static_cast<long double>(k));
        coef[k - 1] = static_cast<double>(ck);
    }
    a0 = std::pow(1.0 - kappa, r);
}

// Scalar derivative of the gain used by the Jacobian of the nbinom system.
double dgain_scalar(double psi, AVAIL::Func gain) {
    switch (gain) {
    case AVAIL::softplus:
        return 1.0 / (1.0 + std::exp(std::min(-psi, 700.0)));
    case AVAIL::exponential:
        return exp_capped(psi);
    case AVAIL::ramp:
        throw std::invalid_argument("Ramp function is non-differentiable.");
    default:
        return 1.0;
    }
}

} // namespace

// ---------------------------------------------------------------------------
// Cached derived quantities of the lag record

const arma::vec &LagDist::nbinom_coef() const {
    if (!(cache_coef_ok && cache_coef_par1 == par1 && cache_coef_par2 == par2)) {
        cache_coef_ok = false;
        nbinom_recursion(par1, par2, cache_coef, cache_a0);
        cache_coef_par1 = par1;
        cache_coef_par2 = par2;
        cache_coef_ok = true;
    }
    return cache_coef;
}

double LagDist::nbinom_a0() const {
    nbinom_coef();
    return cache_a0;
}

const arma::vec &LagDist::lag_weights(AVAIL::Dist code) const {
    if (adj.fixed_weights()) return adj.weights;
    if (!(cache_w_code == static_cast<int>(code) && cache_w_nL == nL && cache_w_par1 == par1 &&
          cache_w_par2 == par2)) {
        cache_w_code = -1;
        cache_w = LagDist::get_Fphi(nL, code, par1, par2);
        cache_w_nL = nL;
        cache_w_par1 = par1;
        cache_w_par2 = par2;
        cache_w_code = static_cast<int>(code);
    }
    return cache_w;
}

namespace TransFunc {

// ---------------------------------------------------------------------------
// Transfers

double transfer_sliding(unsigned int t, unsigned int nL, const arma::vec &y, const arma::vec &phi,
                        const arma::vec &hpsi) {
    const unsigned int a = std::min(t, nL);
    if (a == 0 || y.n_elem < t || hpsi.n_elem < static_cast<arma::uword>(t) + 1) bounds_error(SUBVEC_ERR);
    if (phi.n_elem < a) bounds_error(SUBVEC_ERR);
    double s = 0.0;
    for (unsigned int l = 1; l <= a; l++) s += phi[l - 1] * (y[t - l] * hpsi[t - l + 1]);
    return s;
}

namespace {

// The sliding sum with the record's infectors, before the scale s_t.
double transfer_sliding_unscaled(unsigned int t, unsigned int nL, const arma::vec &y, const arma::vec &phi,
                                 const arma::vec &hpsi, const TransferAdjust &adj) {
    const unsigned int a = std::min(t, nL);
    if (a == 0 || y.n_elem < t || hpsi.n_elem < static_cast<arma::uword>(t) + 1) bounds_error(SUBVEC_ERR);
    if (phi.n_elem < a) bounds_error(SUBVEC_ERR);
    double s = 0.0;
    for (unsigned int l = 1; l <= a; l++) s += phi[l - 1] * (adj.count(y, t - l) * hpsi[t - l + 1]);
    return s;
}

} // namespace

double transfer_sliding(unsigned int t, unsigned int nL, const arma::vec &y, const arma::vec &phi,
                        const arma::vec &hpsi, const TransferAdjust &adj) {
    if (!adj.active) return transfer_sliding(t, nL, y, phi, hpsi);
    return adj.s(t) * transfer_sliding_unscaled(t, nL, y, phi, hpsi, adj);
}

double transfer_iterative(const arma::vec &F, double hv, double yv, const arma::vec &coef, double a0) {
    if (F.n_elem != coef.n_elem) size_error(DOT_ERR);
    double s = 0.0;
    for (arma::uword k = 0; k < coef.n_elem; k++) s += coef[k] * F[k];
    return hv * yv * a0 + s;
}

double transfer_iterative(const arma::vec &F, double hv, double yv, double kappa, double r) {
    arma::vec coef;
    double a0;
    nbinom_recursion(kappa, r, coef, a0);
    return transfer_iterative(F, hv, yv, coef, a0);
}

// ---------------------------------------------------------------------------
// Transfer value from the state

double func_ft(Transfer trans, AVAIL::Func gain, const LagDist &dlag, const Season &season, int t,
               const double *theta, arma::uword len, const arma::vec &y) {
    if (t < 0) throw std::invalid_argument("TransFunc::func_ft: t must be non-negative.");
    const arma::uword tt = static_cast<arma::uword>(t);
    double f = 0.0;
    switch (trans) {
    case iterative:
        if (len < 2) bounds_error(INDEX_ERR);
        f = theta[1];
        if (dlag.adj.active) f *= dlag.adj.s(tt);
        break;
    case sliding: {
        // f = sum_l phi_l y_{t-l} h(psi_{t-l+1}); the state holds
        // (psi_t, ..., psi_{t-nL+1}) and lags beyond t see a zero count.
        const unsigned int nL = dlag.nL;
        if (len < nL || dlag.Fphi.n_elem < nL) bounds_error(INDEX_ERR);
        const arma::uword c = std::min<arma::uword>(tt, nL);
        if (c > 0 && y.n_elem < tt) bounds_error(SUBVEC_ERR);
        const double *phi = dlag.Fphi.memptr();
        const TransferAdjust &adj = dlag.adj;
        if (!adj.active) {
            for (arma::uword l = 1; l <= nL; l++) {
                const double Y = (l <= c) ? y[tt - l] : 0.0;
                f += phi[l - 1] * Y * GainFunc::hpsi_elem(theta[l - 1], gain);
            }
        } else {
            for (arma::uword l = 1; l <= nL; l++) {
                const double Y = (l <= c) ? adj.count(y, tt - l) : 0.0;
                f += phi[l - 1] * Y * GainFunc::hpsi_elem(theta[l - 1], gain);
            }
            f *= adj.s(tt);
        }
        break;
    }
    default:
        throw std::invalid_argument("func_ft: unknown transfer function.");
    }

    const unsigned int p = season.period;
    if (p != 0) {
        if (season.in_state) {
            if (len < p) bounds_error(INDEX_ERR);
            f += theta[len - p];
        } else if (season.X.n_elem > 0 && season.val.n_elem > 0) {
            if (tt >= season.X.n_cols) bounds_error("Mat::col(): index out of bounds");
            if (season.X.n_rows != season.val.n_elem) size_error(DOT_ERR);
            const double *xc = season.X.colptr(tt);
            double s = 0.0;
            for (arma::uword i = 0; i < season.val.n_elem; i++) s += xc[i] * season.val[i];
            f += s;
        }
    }
    return f;
}

double func_ft(const std::string &ftrans, const std::string &fgain, const LagDist &dlag,
               const Season &season, int t, const arma::vec &theta, const arma::vec &y) {
    return func_ft(AVAIL::lookup(trans_list, ftrans), AVAIL::lookup(GainFunc::gain_list, fgain), dlag,
                   season, t, theta.memptr(), theta.n_elem, y);
}

double func_ft(const Model &model, int t, const arma::vec &theta, const arma::vec &y) {
    return func_ft(model.trans_code, model.gain_code, model.dlag, model.season, t, theta.memptr(),
                   theta.n_elem, y);
}

// ---------------------------------------------------------------------------
// Transfer value along a path

double func_ft(unsigned int t, const arma::vec &y, const arma::vec &f, const arma::vec &hpsi,
               const LagDist &dlag, Transfer trans, AVAIL::Dist lag_code) {
    switch (trans) {
    case sliding: {
        // Weights of the record's current parameters (cached in the record),
        // with the extra infectors but without the scale (see the header).
        if (!dlag.adj.active) return transfer_sliding(t, dlag.nL, y, dlag.lag_weights(lag_code), hpsi);
        return transfer_sliding_unscaled(t, dlag.nL, y, dlag.lag_weights(lag_code), hpsi, dlag.adj);
    }
    case iterative: {
        if (t == 0 || f.n_elem < t || y.n_elem < t || hpsi.n_elem < static_cast<arma::uword>(t) + 1)
            bounds_error(SUBVEC_ERR);
        const arma::vec &coef = dlag.nbinom_coef();
        const double a0 = dlag.nbinom_a0();
        // Window (f_{t-1}, ..., f_{t-m}); values before time 0 are zero.
        double s = 0.0;
        for (unsigned int k = 1; k <= coef.n_elem; k++) {
            const double fk = (k <= t) ? f[t - k] : 0.0;
            s += coef[k - 1] * fk;
        }
        return s + hpsi[t] * y[t - 1] * a0;
    }
    default:
        throw std::invalid_argument("func_ft: unknown transfer function.");
    }
}

double func_ft(unsigned int t, const arma::vec &y, const arma::vec &f, const arma::vec &hpsi,
               const LagDist &dlag, const std::string &ftrans) {
    return func_ft(t, y, f, hpsi, dlag, AVAIL::lookup(trans_list, tolower_str(ftrans)),
                   AVAIL::lookup(LagDist::lag_list, dlag.name));
}

double func_ft(const Model &model, unsigned int t, const arma::vec &y, const arma::vec &f,
               const arma::vec &hpsi) {
    return func_ft(t, y, f, hpsi, model.dlag, model.trans_code, model.lag_code);
}

// ---------------------------------------------------------------------------
// Observation gradient and initial observation vector

void func_Ft(double *F, Transfer trans, AVAIL::Func gain, const LagDist &dlag, int t, const double *theta,
             arma::uword len, const arma::vec &y, unsigned int p, bool in_state) {
    std::fill(F, F + len, 0.0);
    switch (trans) {
    case iterative:
        if (len < 2) bounds_error(INDEX_ERR);
        F[1] = dlag.adj.active && t >= 0 ? dlag.adj.s(static_cast<arma::uword>(t)) : 1.0;
        break;
    case sliding: {
        const arma::uword nL = dlag.nL;
        if (t < 1 || nL == 0) bounds_error(SUBVEC_ERR);
        if (len < nL || dlag.Fphi.n_elem < nL) bounds_error(INDEX_ERR);
        if (gain == AVAIL::ramp) throw std::invalid_argument("Ramp function is non-differentiable.");
        // Window of nL counts: y[t-nL .. t-1] once t >= nL, the first nL
        // counts before that. Zero counts are replaced by a small positive
        // value so that the gradient never vanishes entirely. A series shorter
        // than the lag window (early in an outbreak) has no count at the far
        // end of the window; those positions take the same fill value, which
        // is what a zero count there would have given.
        const arma::uword tt = static_cast<arma::uword>(t);
        const arma::uword lo = (tt > nL) ? tt - nL : 0;
        if (tt > y.n_elem) bounds_error(SUBVEC_ERR);
        const double fill = 0.01 / static_cast<double>(nL);
        const TransferAdjust &adj = dlag.adj;
        for (arma::uword l = 1; l <= nL; l++) {
            const arma::uword idx = lo + nL - l; // reversed window: lag l
            double Y;
            if (adj.extra.n_elem > 0 || adj.exact_lags) {
                // The exact gradient from the first step on: lag l loads the
                // infectors of t - l, nothing before time 0. The window above
                // reads the first nL counts while t < nL, counts that lie in
                // the future of t; with extra infectors it would put imported
                // cases at the start of a series on the wrong lags, and a
                // caller that may or may not add them (a missing day, one
                // imported case) would get two linearisations of one series.
                // (Without either the window is kept: for a series that
                // starts in full swing its wider early linearisation is the
                // steadier one.)
                Y = (l <= tt && tt - l < y.n_elem) ? adj.count(y, tt - l) : fill;
            } else {
                Y = (idx < y.n_elem) ? (adj.active ? adj.count(y, idx) : y[idx]) : fill;
            }
            if (Y <= EPS) Y = fill;
            F[l - 1] = Y * GainFunc::psi2dhpsi(theta[l - 1], gain) * dlag.Fphi[l - 1];
        }
        if (adj.active) {
            const double st = adj.s(tt);
            for (arma::uword l = 0; l < nL; l++) F[l] *= st;
        }
        break;
    }
    default:
        throw std::invalid_argument("func_Ft: unknown transfer function.");
    }
    if (p != 0 && in_state) {
        if (len < p) bounds_error(INDEX_ERR);
        F[len - p] = 1.0;
    }
}

arma::vec func_Ft(Transfer trans, AVAIL::Func gain, const LagDist &dlag, int t,
                  const arma::vec &theta, const arma::vec &y, unsigned int p, bool in_state) {
    arma::vec F(theta.n_elem);
    func_Ft(F.memptr(), trans, gain, dlag, t, theta.memptr(), theta.n_elem, y, p, in_state);
    return F;
}

arma::vec func_Ft(const std::string &ftrans, const std::string &fgain, const LagDist &dlag, int t,
                  const arma::vec &theta, const arma::vec &y, unsigned int p, bool in_state) {
    return func_Ft(AVAIL::lookup(trans_list, ftrans), AVAIL::lookup(GainFunc::gain_list, fgain), dlag,
                   t, theta, y, p, in_state);
}

arma::vec func_Ft(const Model &model, int t, const arma::vec &theta, const arma::vec &y) {
    return func_Ft(model.trans_code, model.gain_code, model.dlag, t, theta, y, model.season.period,
                   model.season.in_state);
}

arma::vec init_Ft(unsigned int nP, Transfer trans, unsigned int p, bool in_state) {
    arma::vec F(nP, arma::fill::zeros);
    if (trans == iterative) {
        if (nP < 2) bounds_error(INDEX_ERR);
        F[1] = 1.0;
    }
    if (p != 0 && in_state) {
        if (nP < p) bounds_error(INDEX_ERR);
        F[nP - p] = 1.0;
    }
    return F;
}

arma::vec init_Ft(unsigned int nP, const std::string &ftrans, unsigned int p, bool in_state) {
    return init_Ft(nP, AVAIL::lookup(trans_list, ftrans), p, in_state);
}

// ---------------------------------------------------------------------------
// psi path -> states

arma::vec psi2theta(unsigned int t, const arma::vec &psi, const arma::vec &f,
                    const std::string &ftrans, const LagDist &dlag, bool shift) {
    const Transfer trans = AVAIL::lookup(trans_list, ftrans);
    if (trans == iterative) {
        const unsigned int r = nb_order(dlag.par2);
        arma::vec theta(static_cast<arma::uword>(r) + 1, arma::fill::zeros);
        const arma::uword ip = shift ? static_cast<arma::uword>(t) + 1 : t;
        if (psi.n_elem <= ip) bounds_error(INDEX_ERR);
        theta[0] = psi[ip];
        if (t > 0) {
            // (f_t, f_{t-1}, ..., f_lo) with lo = max(t - r + 1, 0).
            const long long lo = std::max<long long>(static_cast<long long>(t) - r + 1, 0);
            if (f.n_elem <= t) bounds_error(INDEX_ERR);
            arma::uword i = 1;
            for (long long s = t; s >= lo; s--) theta[i++] = f[static_cast<arma::uword>(s)];
        }
        return theta;
    }
    // sliding: (psi_t, psi_{t-1}, ..., psi_lo) with lo = max(t - nL + 1, 0).
    const unsigned int nL = dlag.nL;
    arma::vec theta(nL, arma::fill::zeros);
    if (nL == 0 || psi.n_elem <= t) bounds_error(INDEX_ERR);
    const long long lo = std::max<long long>(static_cast<long long>(t) - nL + 1, 0);
    arma::uword i = 0;
    for (long long s = t; s >= lo; s--) theta[i++] = psi[static_cast<arma::uword>(s)];
    return theta;
}

arma::mat psi2theta(const arma::vec &psi, const arma::vec &y, const std::string &ftrans,
                    const std::string &fgain, const LagDist &dlag) {
    const Transfer trans = AVAIL::lookup(trans_list, ftrans);
    const AVAIL::Func gain = AVAIL::lookup(GainFunc::gain_list, fgain);
    const AVAIL::Dist lag_code = AVAIL::lookup(LagDist::lag_list, dlag.name);
    arma::uword ncol, nrow;
    if (trans == iterative) {
        nrow = static_cast<arma::uword>(nb_order(dlag.par2)) + 1;
        ncol = psi.n_elem > 0 ? psi.n_elem - 1 : 0;
    } else {
        nrow = dlag.nL;
        ncol = psi.n_elem;
    }
    arma::mat Theta(nrow, ncol, arma::fill::zeros);
    if (ncol == 0) return Theta;
    if (nrow == 0) bounds_error(INDEX_ERR);
    Theta(0, 0) = (trans == iterative) ? psi[1] : psi[0];

    const arma::vec hpsi = GainFunc::psi2hpsi(psi, gain);
    arma::vec f(psi.n_elem, arma::fill::zeros);
    for (arma::uword i = 1; i < ncol; i++) {
        const unsigned int ti = static_cast<unsigned int>(i);
        f[i] = func_ft(ti, y, f, hpsi, dlag, trans, lag_code);
        Theta.col(i) = psi2theta(ti, psi, f, ftrans, dlag, true);
    }
    return Theta;
}

// ---------------------------------------------------------------------------
// Instantaneous reproduction number

bool inst_rt_defined(const Model &model) {
    return model.sys_code == SysEq::shift && model.trans_code == sliding;
}

arma::uword inst_rt_weights(double *w, const Model &model, arma::uword t, const arma::vec &y) {
    const LagDist &dlag = model.dlag;
    const arma::uword L = std::min<arma::uword>(std::min<arma::uword>(model.nP, dlag.nL), t);
    if (L > 0 && (y.n_elem < t || dlag.Fphi.n_elem < L)) bounds_error(SUBVEC_ERR);
    double lambda = 0.0;
    for (arma::uword l = 1; l <= L; l++) {
        w[l - 1] = dlag.Fphi[l - 1] * dlag.adj.count(y, t - l);
        lambda += w[l - 1];
    }
    // Counts are non-negative: a zero (or no) infectiousness leaves psi_t.
    if (!(lambda > 0.0)) return 0;
    for (arma::uword l = 0; l < L; l++) w[l] /= lambda;
    return L;
}

void inst_rt(double *out, arma::uword stride, const double *X, arma::uword nP, arma::uword N,
             const arma::uword *cols, const double *w, arma::uword L, AVAIL::Func gain, double *memo) {
    if (L > nP) bounds_error(INDEX_ERR);
    const bool keep = cols != nullptr && memo != nullptr;
    for (arma::uword j = 0; j < N; j++) {
        const arma::uword c = cols ? cols[j] : j;
        if (keep && !std::isnan(memo[c])) {
            out[j * stride] = memo[c];
            continue;
        }
        const double *x = X + c * nP;
        double r;
        if (L == 0) {
            r = GainFunc::hpsi_elem(x[0], gain);
        } else {
            r = 0.0;
            for (arma::uword l = 0; l < L; l++)
                if (w[l] != 0.0) r += w[l] * GainFunc::hpsi_elem(x[l], gain);
        }
        if (keep) memo[c] = r;
        out[j * stride] = r;
    }
}

} // namespace TransFunc

namespace SysEq {

// ---------------------------------------------------------------------------
// Transition matrix

arma::mat init_Gt(unsigned int nP, const LagDist &dlag, Evolution sys, unsigned int p, bool in_state) {
    if (in_state && p > nP)
        throw std::invalid_argument("SysEq::init_Gt - the seasonal period exceeds the state dimension.");
    arma::mat G(nP, nP, arma::fill::zeros);
    const arma::uword m = in_state ? nP - p : nP;
    switch (sys) {
    case nbinom: {
        // (psi, f_t, ..., f_{t-r+1}): psi is a random walk, f_{t+1} follows
        // the recursion, the older f shift down.
        const arma::vec &coef = dlag.nbinom_coef();
        if (m >= 1) G(0, 0) = 1.0;
        if (m >= 2) G(1, 0) = dlag.nbinom_a0();
        if (m >= 2 && coef.n_elem < m - 1) bounds_error(INDEX_ERR);
        for (arma::uword k = 1; k < m; k++) G(1, k) = coef[k - 1];
        for (arma::uword k = 2; k < m; k++) G(k, k - 1) = 1.0;
        break;
    }
    case shift:
        G(0, 0) = 1.0;
        for (arma::uword k = 1; k < dlag.nL; k++) G(k, k - 1) = 1.0;
        break;
    case identity:
        // Each coefficient follows its own random walk. With the seasonal
        // effects in the state only the coefficient block is the identity:
        // the seasonal block is the rotation below, as in func_gt.
        for (arma::uword k = 0; k < m; k++) G(k, k) = 1.0;
        break;
    default:
        throw std::invalid_argument("SysEq::init_Gt - Unknown system equation.");
    }
    if (in_state && p > 0) {
        if (p == 1) {
            G(nP - 1, nP - 1) = 1.0;
        } else {
            G(nP - 1, m) = 1.0;
            for (arma::uword k = 0; k + 2 <= p; k++) G(m + k, m + k + 1) = 1.0;
        }
    }
    return G;
}

arma::mat init_Gt(unsigned int nP, const LagDist &dlag, const std::string &fsys, unsigned int p,
                  bool in_state) {
    return init_Gt(nP, dlag, AVAIL::lookup(sys_list, fsys), p, in_state);
}

// ---------------------------------------------------------------------------
// Deterministic transition

void func_gt(double *out, const double *theta, arma::uword len, Evolution sys, AVAIL::Func gain,
             const LagDist &dlag, double y_prev, unsigned int p, bool in_state) {
    if (len == 0) bounds_error(INDEX_ERR);
    if (in_state && p >= len)
        throw std::invalid_argument("SysEq::func_gt - the seasonal period does not fit in the state vector.");
    // j: last index of the non-seasonal block.
    const arma::uword j = in_state ? len - 1 - p : len - 1;
    switch (sys) {
    case shift:
        for (arma::uword i = j; i >= 1; i--) out[i] = theta[i - 1];
        out[0] = theta[0];
        break;
    case nbinom: {
        const arma::vec &coef = dlag.nbinom_coef();
        // With trunc(r) = 0 the state would have no room for f_t.
        if (j < 1)
            throw std::invalid_argument("SysEq::func_gt - the nbinom system needs r >= 1 (a state holding f_t).");
        if (j != coef.n_elem) size_error(DOT_ERR);
        double s = 0.0;
        for (arma::uword k = 0; k < j; k++) s += coef[k] * theta[1 + k];
        const double fnew = GainFunc::psi2hpsi(theta[0], gain) * y_prev * dlag.nbinom_a0() + s;
        for (arma::uword i = j; i >= 2; i--) out[i] = theta[i - 1];
        out[1] = fnew;
        out[0] = theta[0];
        break;
    }
    case identity:
        for (arma::uword i = 0; i <= j; i++) out[i] = theta[i];
        break;
    default:
        throw std::invalid_argument("SysEq::func_gt - Unknown system equation.");
    }
    if (in_state && p > 0) {
        // Rotate the seasonal block: position i takes element i + 1, the last
        // position takes the first.
        for (arma::uword i = j + 1; i + 1 < len; i++) out[i] = theta[i + 1];
        out[len - 1] = theta[j + 1];
    }
}

arma::vec func_gt(const std::string &fsys, const std::string &fgain, const LagDist &dlag,
                  const arma::vec &theta, double y_prev, unsigned int p, bool in_state) {
    arma::vec out(theta.n_elem, arma::fill::zeros);
    func_gt(out.memptr(), theta.memptr(), theta.n_elem, AVAIL::lookup(sys_list, fsys),
            AVAIL::lookup(GainFunc::gain_list, fgain), dlag, y_prev, p, in_state);
    return out;
}

arma::vec func_gt(const Model &model, const arma::vec &theta, double y_prev) {
    arma::vec out(theta.n_elem, arma::fill::zeros);
    func_gt(out.memptr(), theta.memptr(), theta.n_elem, model.sys_code, model.gain_code, model.dlag,
            y_prev, model.season.period, model.season.in_state);
    return out;
}

// ---------------------------------------------------------------------------
// Jacobian update

void func_Gt(arma::mat &G, Evolution sys, AVAIL::Func gain, const LagDist &dlag,
             const arma::vec &theta, double y_prev) {
    if (sys != nbinom) return;
    if (theta.n_elem < 1 || G.n_rows < 2 || G.n_cols < 1) bounds_error(INDEX_ERR);
    G(1, 0) = dlag.nbinom_a0() * y_prev * dgain_scalar(theta[0], gain);
}

void func_Gt(arma::mat &G, const std::string &fsys, const std::string &fgain, const LagDist &dlag,
             const arma::vec &theta, double y_prev) {
    func_Gt(G, AVAIL::lookup(sys_list, fsys), AVAIL::lookup(GainFunc::gain_list, fgain), dlag, theta,
            y_prev);
}

// ---------------------------------------------------------------------------
// Backward transition

arma::vec func_backward_gt(Evolution sys, AVAIL::Func gain, const LagDist &dlag,
                           const arma::vec &theta_next, double y_t, double e, unsigned int p,
                           bool in_state) {
    const arma::uword len = theta_next.n_elem;
    if (len == 0) bounds_error(INDEX_ERR);
    if (in_state && p >= len)
        throw std::invalid_argument("SysEq::func_backward_gt - the seasonal period does not fit in the state vector.");
    const arma::uword m = in_state ? len - p : len;
    arma::vec out(len, arma::fill::zeros);

    switch (sys) {
    case nbinom: {
        for (arma::uword i = 1; i + 1 < len; i++) out[i] = theta_next[i + 1];
        const arma::vec &coef = dlag.nbinom_coef();
        const arma::uword r = coef.n_elem;
        if (len - 1 != r) size_error(DOT_ERR);
        if (r == 0) bounds_error(SUBVEC_ERR);
        // Solving the recursion for its oldest term:
        // f_{t-r+1} = J + K y_t h(psi_t), with J = sum_k d_k f_{t+1-k},
        // d_0 = -(-kappa)^(-r), d_k = c_k (-kappa)^(-r), K = a0 (-kappa)^(-r).
        const double kappa = dlag.par1;
        const double scale = 1.0 / std::pow(-kappa, static_cast<double>(r));
        double J = -scale * theta_next[1];
        for (arma::uword k = 1; k < r; k++) J += coef[k - 1] * scale * theta_next[1 + k];
        const double K = dlag.nbinom_a0() * scale;

        // Gain value at which the oldest term is zero, mapped back to psi.
        double M = -J / y_t / K;
        switch (gain) {
        case AVAIL::identity:
        case AVAIL::ramp:
            break;
        case AVAIL::exponential:
            M = std::log(EPS + std::fabs(M));
            break;
        case AVAIL::softplus:
            M = std::log(std::expm1(M));
            break;
        default:
            throw std::invalid_argument("Unknown gain function");
        }
        // K has the sign of (-1)^r: for odd r the oldest term decreases in psi.
        const double bound = M - theta_next[0];
        const bool ok = (r % 2 == 1) ? (e < bound) : (e > bound);
        if (!ok) throw std::runtime_error("SysEq::func_backward_gt: invalid eps leads to a negative ft.");

        out[0] = theta_next[0] + e;
        const double v = K * GainFunc::psi2hpsi(out[0], gain) * y_t + J;
        if (v < 0.0) throw std::invalid_argument("SysEq::func_backward_gt: ft must be non-negative");
        out[len - 1] = v;
        break;
    }
    case shift:
        for (arma::uword i = 0; i + 1 < m; i++) out[i] = theta_next[i + 1];
        out[m - 1] = theta_next[m - 1] + e;
        break;
    default:
        out = theta_next + e;
    }

    if (in_state && p > 0) {
        // Inverse rotation of the seasonal block.
        if (p == 1) {
            out[m] = theta_next[m];
        } else {
            out[m] = theta_next[len - 1];
            for (arma::uword i = m + 1; i < len; i++) out[i] = theta_next[i - 1];
        }
    }
    return out;
}

arma::vec func_backward_gt(const std::string &fsys, const std::string &fgain, const LagDist &dlag,
                           const arma::vec &theta_next, double y_t, double e, unsigned int p,
                           bool in_state) {
    return func_backward_gt(AVAIL::lookup(sys_list, fsys), AVAIL::lookup(GainFunc::gain_list, fgain),
                            dlag, theta_next, y_t, e, p, in_state);
}

} // namespace SysEq

// ---------------------------------------------------------------------------
// Model operations along a path

arma::vec Model::wt2lambda(const arma::vec &y, const arma::vec &w, const unsigned int &p,
                           const arma::mat &X, const arma::vec &seas) const {
    if (y.n_elem > w.n_elem)
        throw std::invalid_argument("Model::wt2lambda: the disturbance path is shorter than the series.");
    const arma::vec psi = arma::cumsum(w);
    const arma::vec hpsi = GainFunc::psi2hpsi(psi, gain_code);
    arma::vec f(psi.n_elem, arma::fill::zeros);
    arma::vec lambda(psi.n_elem, arma::fill::zeros);
    const bool seasonal = (p != 0) && X.n_elem > 0 && seas.n_elem > 0;
    for (arma::uword t = 1; t < y.n_elem; t++) {
        f[t] = TransFunc::func_ft(static_cast<unsigned int>(t), y, f, hpsi, dlag, trans_code, lag_code);
        double eta = dlag.adj.active ? dlag.adj.s(t) * f[t] : f[t];
        if (seasonal) eta += arma::dot(X.col(t), seas);
        lambda[t] = LinkFunc::ft2mu(eta, link_code, 0.0, 1.0);
    }
    return lambda;
}

arma::vec Model::dloglik_dlag(const arma::vec &y, const arma::vec &hpsi, unsigned int nL,
                              const std::string &lag_dist, double par1, double par2,
                              const ObsDist &dobs, const Season &season, const ZeroInflation &zero,
                              const std::string &link, const TransferAdjust *adj) {
    return dloglik_dlag(y, hpsi, nL, AVAIL::lookup(LagDist::lag_list, lag_dist), par1, par2, dobs.par2,
                        AVAIL::lookup(ObsDist::obs_list, dobs.name), season, zero,
                        AVAIL::lookup(LinkFunc::link_list, link), adj);
}

arma::vec Model::dloglik_dlag(const arma::vec &y, const arma::vec &hpsi, const Model &model,
                              const TransferAdjust *adj) {
    return dloglik_dlag(y, hpsi, model.dlag.nL, model.lag_code, model.dlag.par1, model.dlag.par2, model.dobs.par2,
                        model.obs_code, model.season, model.zero, model.link_code, adj);
}

arma::vec Model::dloglik_dlag(const arma::vec &y, const arma::vec &hpsi, unsigned int nL, AVAIL::Dist lag_code,
                              double par1, double par2, double rho, AVAIL::Dist obs_code, const Season &season,
                              const ZeroInflation &zero, LinkFunc::Func link_code, const TransferAdjust *adj) {
    const arma::vec phi = LagDist::get_Fphi(nL, lag_code, par1, par2);
    const arma::mat G = LagDist::get_Fphi_grad(nL, lag_code, par1, par2);
    const arma::vec g0 = G.col(0), g1 = G.col(1);

    arma::vec g(2, arma::fill::zeros);
    for (arma::uword t = 1; t < y.n_elem; t++) {
        if (zero.inflated && zero.z(t) <= EPS) continue;
        const unsigned int ti = static_cast<unsigned int>(t);
        if (adj != nullptr && adj->active) {
            // Same sums with the scale and infectors; a missing observation
            // has no likelihood term.
            if (adj->missing(t)) continue;
            double eta = TransFunc::transfer_sliding(ti, nL, y, phi, hpsi, *adj);
            if (season.period != 0) eta += arma::dot(season.X.col(t), season.val);
            const double d = dloglik_deta(eta, y[t], rho, obs_code, link_code);
            g[0] += d * TransFunc::transfer_sliding(ti, nL, y, g0, hpsi, *adj);
            g[1] += d * TransFunc::transfer_sliding(ti, nL, y, g1, hpsi, *adj);
            continue;
        }
        double eta = TransFunc::transfer_sliding(ti, nL, y, phi, hpsi);
        if (season.period != 0) eta += arma::dot(season.X.col(t), season.val);
        const double d = dloglik_deta(eta, y[t], rho, obs_code, link_code);
        g[0] += d * TransFunc::transfer_sliding(ti, nL, y, g0, hpsi);
        g[1] += d * TransFunc::transfer_sliding(ti, nL, y, g1, hpsi);
    }
    return g;
}
