#include "lba/linear_bayes.h"
#include "interrupts.h"
#include "lba/shift.h"
#include "linalg.h"
#include "memory.h"
#include "model/transfer.h"

namespace LBA {

LinearBayes::LinearBayes(bool use_discount_, double discount_factor_)
    : use_discount(use_discount_), discount_factor(discount_factor_) {}

Rcpp::List LinearBayes::default_settings() {
    return Rcpp::List::create(Rcpp::Named("use_discount") = false,
                              Rcpp::Named("discount_type") = "first_elem",
                              Rcpp::Named("discount_factor") = 0.95,
                              Rcpp::Named("do_reference_analysis") = false);
}

void LinearBayes::init(const Rcpp::List &s) {
    use_discount = settings::has(s, "use_discount") ? Rcpp::as<bool>(s["use_discount"]) : false;
    discount_type = settings::has(s, "discount_type") ? Rcpp::as<std::string>(s["discount_type"]) : "first_elem";
    discount_factor = settings::has(s, "discount_factor") ? Rcpp::as<double>(s["discount_factor"]) : 0.95;
    do_reference_analysis =
        settings::has(s, "do_reference_analysis") ? Rcpp::as<bool>(s["do_reference_analysis"]) : false;
    mode_update = settings::has(s, "mode_update") ? Rcpp::as<bool>(s["mode_update"]) : false;
    filter_days.clear();
    if (settings::has(s, "filter_days") && !Rf_isNull(s["filter_days"])) {
        SEXP v = s["filter_days"];
        if (TYPEOF(v) != REALSXP && TYPEOF(v) != INTSXP)
            throw std::invalid_argument("LinearBayes: \"filter_days\" must be a numeric vector of time indices.");
        filter_days = Rcpp::as<std::vector<double>>(v);
    }
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("LinearBayes: \"discount_factor\" must lie in (0, 1].");
}

arma::vec LinearBayes::prepare_series(const arma::vec &y, unsigned int nP) {
    if (y.n_elem == 0) throw std::logic_error("Mat::max(): object has no elements");
    // Counts are floored at 0.01 / nP so that the log-scale conjugate updates
    // never see a zero. A series without a single positive count has nothing
    // to scale the floor against: say so instead of letting the clamp fail.
    const double lo = 0.01 / static_cast<double>(nP);
    const double hi = y.max();
    if (!(hi > 0.0))
        throw std::invalid_argument("vrox_infer: the series has no positive count, so the linear Bayes "
                                    "preparation cannot scale it; use a particle engine (for example "
                                    "\"ffbs\") for an all-zero series.");
    if (!(lo < hi))
        throw std::invalid_argument("vrox_infer: the largest value of the series is below the linear Bayes "
                                    "floor 0.01 / nP = " + std::to_string(lo) + ", so the preparation cannot scale it.");
    return arma::clamp(y, lo, hi);
}

// Update of the linear predictor lambda at the posterior mode. The conjugate
// update is, to first order, a Kalman step whose count variance
// s(lambda) = lambda + lambda^2 / V is taken at the forecast mean f:
//   fpost = f + q (y - f) / (q + s(f)).
// A count far below the forecast (an outbreak dying out) is then weighed as
// if it were as noisy as a count at f, which is far noisier, and a count far
// above (a sudden rise) as if it were as precise as one at f: the filter
// follows rises too fast and falls too slowly, and over a decline the lag
// builds up (Rt held at several times its value for weeks). The score of the
// negative binomial in its mean is exactly (y - lambda) / s(lambda), so the
// mode of N(lambda; f, q) p(y | lambda) solves
//   lambda = f + q (y - lambda) / s(lambda),  i.e.
//   lambda = (f s(lambda) + q y) / (s(lambda) + q),
// a weighted mean of f and y whose weight rises monotonically with lambda:
// the iteration from lambda = f moves monotonically to the fixed point and
// stays between f and y (so lambda stays positive). The posterior variance
// is that of the Gaussian step at the mode, q s / (q + s). V = Inf gives the
// Poisson count (s(lambda) = lambda).
static void mode_update_identity(double y, double f, double q, double V, double &fpost, double &qpost) {
    auto s_of = [V](double lam) { return std::isfinite(V) ? lam + lam * lam / V : lam; };
    double lam = f;
    for (int it = 0; it < 200; it++) {
        const double s = s_of(lam);
        const double next = (f * s + q * y) / (s + q);
        const bool done = std::abs(next - lam) <= 1e-10 * (1.0 + lam);
        lam = next;
        if (done) break;
    }
    const double s = s_of(lam);
    fpost = lam;
    qpost = q * s / (q + s);
}

void conjugate_update(const Model &model, double y, double f, double &q, double &fpost, double &qpost, bool mode) {
    const double V = model.dobs.par2;
    if (mode && model.link_code == LinkFunc::identity && f > 0.0 && q > 0.0 && std::isfinite(f) && std::isfinite(q) &&
        (model.obs_code == AVAIL::poisson || (model.obs_code == AVAIL::nbinomm && V > 0.0))) {
        mode_update_identity(y, f, q, model.obs_code == AVAIL::poisson ? R_PosInf : V, fpost, qpost);
        return;
    }
    switch (model.obs_code) {
    case AVAIL::gaussian:
        // Kalman update of the linear predictor with observation variance V.
        q += V;
        fpost = y;
        qpost = 0.0;
        return;
    case AVAIL::nbinomm: {
        if (model.link_code != LinkFunc::identity)
            throw std::invalid_argument("Unknown link function for negative-binomial observation distribution.");
        // Beta-prime conjugate for lambda / V.
        const double a0 = f * (f + V) / q + 2.0;
        const double b0 = (a0 - 1.0) * f / V;
        const double a1 = a0 + V;
        const double b1 = b0 + y;
        fpost = V * b1 / (a1 - 1.0);
        qpost = V * V * b1 * (b1 + a1 - 1.0) / ((a1 - 2.0) * (a1 - 1.0) * (a1 - 1.0));
        return;
    }
    case AVAIL::poisson: {
        if (model.link_code == LinkFunc::identity) {
            // Gamma conjugate on lambda.
            const double a1 = f * f / q + y;
            const double b1 = f / q + 1.0;
            fpost = a1 / b1;
            qpost = a1 / (b1 * b1);
        } else if (model.link_code == LinkFunc::exponential) {
            // Gamma conjugate on exp(eta), moments of its log.
            const double a1 = 1.0 / q + y;
            const double b1 = std::exp(-f) / q + 1.0;
            fpost = R::digamma(a1) - std::log(b1);
            qpost = R::trigamma(a1);
        } else {
            throw std::invalid_argument("Unknown link function for Poisson observation distribution.");
        }
        return;
    }
    default:
        throw std::invalid_argument("Unknown observation distribution.");
    }
}

double predictive_logdensity(const Model &model, double y, double f, double q) {
    const double V = model.dobs.par2;
    double out = NA_REAL;
    switch (model.obs_code) {
    case AVAIL::gaussian:
        out = R::dnorm4(y, f, std::sqrt(q + V), true);
        break;
    case AVAIL::nbinomm: {
        // With p = V / (V + lambda) ~ Beta(a0, b0) the count is beta negative
        // binomial: C(y + V - 1, y) B(a0 + V, b0 + y) / B(a0, b0).
        const double a0 = f * (f + V) / q + 2.0;
        const double b0 = (a0 - 1.0) * f / V;
        out = R::lgammafn(y + V) - R::lgammafn(V) - R::lgammafn(y + 1.0) + R::lbeta(a0 + V, b0 + y) -
              R::lbeta(a0, b0);
        break;
    }
    case AVAIL::poisson: {
        // A gamma(a0, rate b0) mean gives a negative binomial count.
        double a0, b0;
        if (model.link_code == LinkFunc::identity) {
            a0 = f * f / q;
            b0 = f / q;
        } else {
            a0 = 1.0 / q;
            b0 = std::exp(-f) / q;
        }
        out = R::lgammafn(y + a0) - R::lgammafn(a0) - R::lgammafn(y + 1.0) + a0 * std::log(b0 / (1.0 + b0)) -
              y * std::log1p(b0);
        break;
    }
    default:
        break;
    }
    // A degenerate forecast (q = 0 before any count can inform the predictor)
    // carries no evidence either way.
    return std::isfinite(out) ? out : 0.0;
}

void LinearBayes::filter_single_iter(unsigned int t, const arma::vec &y, const Model &model,
                                     const arma::vec &m_prev, const arma::mat &C_prev, arma::mat &G,
                                     arma::vec &m, arma::mat &C, arma::vec &a, arma::mat &R, double &f,
                                     double &q, double &fpost, double &qpost, bool update) const {
    const unsigned int p = model.season.period;
    const bool in_state = model.season.in_state;
    a = SysEq::func_gt(model, m_prev, y[t - 1]);
    SysEq::func_Gt(G, model.sys_code, model.gain_code, model.dlag, m_prev, y[t - 1]);

    R = G * C_prev * G.t();
    if (!use_discount) {
        R(0, 0) += model.derr.par1;
    } else if (dcode == first_elem) {
        R(0, 0) /= discount_factor;
    } else {
        R /= discount_factor;
    }

    f = TransFunc::func_ft(model, static_cast<int>(t), a, y);
    const arma::vec F = TransFunc::func_Ft(model, static_cast<int>(t), a, y);
    q = arma::as_scalar(F.t() * R * F);

    if (!update) {
        // Evolution only: the observation at t is not used.
        fpost = f;
        qpost = q;
        m = a;
        C = R;
        return;
    }
    conjugate_update(model, y[t], f, q, fpost, qpost, mode_update);
    const arma::vec A = R * F / q;
    m = a + A * (fpost - f);
    C = R + A * A.t() * (qpost - q);
}

namespace {

// Where a forward pass keeps its moments: every time point, in the members.
struct KeepAll {
    LinearBayes &lb;
    const double *m_prev(arma::uword t) const { return lb.mt.colptr(t - 1); }
    const double *C_prev(arma::uword t) const { return lb.Ct.slice_memptr(t - 1); }
    double *a(arma::uword t) { return lb.at.colptr(t); }
    double *R(arma::uword t) { return lb.Rt.slice_memptr(t); }
    double *m(arma::uword t) { return lb.mt.colptr(t); }
    double *C(arma::uword t) { return lb.Ct.slice_memptr(t); }
    void record(arma::uword t, double f, double q, double fp, double qp, double ll) {
        lb.ft[t] = f;
        lb.qt[t] = q;
        lb.ft_post[t] = fp;
        lb.qt_post[t] = qp;
        lb.loglik[t] = ll;
    }
};

// Only the running moments, in two alternating buffers (time t in buffer
// t mod 2), and the log predictive densities into lp.
struct KeepLast {
    arma::mat M;
    arma::cube C2;
    arma::vec A;
    arma::mat Rb;
    double *lp;
    KeepLast(const arma::vec &m0, const arma::mat &C0, double *lp_)
        : M(m0.n_elem, 2), C2(m0.n_elem, m0.n_elem, 2), A(m0.n_elem), Rb(m0.n_elem, m0.n_elem), lp(lp_) {
        M.col(0) = m0;
        C2.slice(0) = C0;
    }
    const double *m_prev(arma::uword t) const { return M.colptr((t - 1) & 1u); }
    const double *C_prev(arma::uword t) const { return C2.slice_memptr((t - 1) & 1u); }
    double *a(arma::uword) { return A.memptr(); }
    double *R(arma::uword) { return Rb.memptr(); }
    double *m(arma::uword t) { return M.colptr(t & 1u); }
    double *C(arma::uword t) { return C2.slice_memptr(t & 1u); }
    void record(arma::uword t, double, double, double, double, double ll) { lp[t] = ll; }
};

} // namespace

void LinearBayes::shift_step(unsigned int t, const arma::vec &y, const Model &model, const double *m_prev,
                             const double *C_prev, double *a, double *R, double *m, double *C, double *F, double *RF,
                             double &f, double &q, double &fpost, double &qpost, bool update) const {
    const arma::uword L = model.nP, LL = L * L;
    shift_predict(m_prev, C_prev, L, a, R);
    if (!use_discount) {
        R[0] += model.derr.par1;
    } else if (dcode == first_elem) {
        R[0] /= discount_factor;
    } else {
        for (arma::uword i = 0; i < LL; i++) R[i] /= discount_factor;
    }

    f = TransFunc::func_ft(model.trans_code, model.gain_code, model.dlag, model.season, static_cast<int>(t), a, L, y);
    TransFunc::func_Ft(F, model.trans_code, model.gain_code, model.dlag, static_cast<int>(t), a, L, y,
                       model.season.period, model.season.in_state);
    // R is symmetric: (R F)_j is column j of R against F.
    q = 0.0;
    for (arma::uword j = 0; j < L; j++) {
        const double *r = R + j * L;
        double s = 0.0;
        for (arma::uword i = 0; i < L; i++) s += r[i] * F[i];
        RF[j] = s;
        q += F[j] * s;
    }

    if (!update) {
        fpost = f;
        qpost = q;
        std::copy(a, a + L, m);
        std::copy(R, R + LL, C);
        return;
    }
    conjugate_update(model, y[t], f, q, fpost, qpost, mode_update);
    // A = R F / q; m = a + A (f* - f); C = R + A A' (q* - q), symmetric as
    // computed (A_i A_j = A_j A_i).
    const double df = fpost - f, dq = qpost - q;
    for (arma::uword i = 0; i < L; i++) {
        RF[i] /= q;
        m[i] = a[i] + RF[i] * df;
    }
    for (arma::uword j = 0; j < L; j++) {
        const double *r = R + j * L;
        double *c = C + j * L;
        const double aj = RF[j];
        for (arma::uword i = 0; i < L; i++) c[i] = r[i] + (RF[i] * aj) * dq;
    }
}

template <class Out> void LinearBayes::forward(const Model &model, const arma::vec &y, Out &out) const {
    const unsigned int nP = model.nP;
    const arma::uword nT = y.n_elem - 1;
    // Reference analysis: the first observation updates the state once, and
    // the rest of the warm-start block (t = 2 .. nL) only evolves the state
    // without using its observations. Evolving (rather than copying the
    // first step's moments) keeps a_t, R_t consistent with m_{t-1}, C_{t-1},
    // which the smoother relies on; psi's mean stays that of t = 1.
    const bool warm = do_reference_analysis && model.dlag.nL < nT;
    const arma::uword warm_end = warm ? model.dlag.nL : 0;
    const bool fast = structured && plain_shift(model);
    const double dP = static_cast<double>(nP);
    const unsigned int poll = poll_stride(fast ? 8.0 * dP * dP : 4.0 * dP * dP * dP);
    arma::mat G;
    if (!fast) G = SysEq::init_Gt(nP, model.dlag, model.sys_code, model.season.period, model.season.in_state);
    arma::vec F(nP), RF(nP); // scratch of the structured step
    arma::vec m, a;          // results of the general step
    arma::mat C, R;
    const bool gauss = model.obs_code == AVAIL::gaussian;
    for (arma::uword t = 1; t <= nT; t++) {
        if (t % poll == 0) interrupts::poll();
        // A missing observation gives no conjugate update: the state evolves.
        const bool update = !(warm && t >= 2 && t <= warm_end) && !model.missing(t);
        const unsigned int ti = static_cast<unsigned int>(t);
        double f, q, fp, qp;
        if (fast) {
            shift_step(ti, y, model, out.m_prev(t), out.C_prev(t), out.a(t), out.R(t), out.m(t), out.C(t), F.memptr(),
                       RF.memptr(), f, q, fp, qp, update);
        } else {
            const arma::vec mp(const_cast<double *>(out.m_prev(t)), nP, false, true);
            const arma::mat Cp(const_cast<double *>(out.C_prev(t)), nP, nP, false, true);
            filter_single_iter(ti, y, model, mp, Cp, G, m, C, a, R, f, q, fp, qp, update);
            std::copy(a.begin(), a.end(), out.a(t));
            std::copy(m.begin(), m.end(), out.m(t));
            arma::mat Rv(out.R(t), nP, nP, false, true), Cv(out.C(t), nP, nP, false, true);
            Rv = arma::symmatu(R);
            Cv = arma::symmatu(C);
        }
        // The gaussian update adds V to q in place; the density takes the
        // predictor's own variance and adds V itself.
        const double ll = update ? predictive_logdensity(model, y[t], f, gauss ? q - model.dobs.par2 : q) : 0.0;
        out.record(t, f, q, fp, qp, ll);
    }
}

void LinearBayes::start(const Model &model, double c0) {
    const unsigned int nP = model.nP;
    at.col(0).zeros();
    Rt.slice(0).zeros();
    if (model.season.in_state && model.season.period > 0) {
        const unsigned int p = model.season.period;
        for (unsigned int k = 0; k < p; k++) at(nP - p + k, 0) = R::runif(0.0, 10.0);
    }
    mt.col(0) = at.col(0);
    Ct.slice(0) = c0 * arma::eye<arma::mat>(nP, nP);
    if (model.has_psi0() && nP > 0) {
        // psi_0 and the lags before it (which no infector reaches) alike.
        const arma::uword L = model.sys_code == SysEq::shift ? std::min<arma::uword>(nP, model.dlag.nL) : 1;
        for (arma::uword l = 0; l < L; l++) {
            mt(l, 0) = model.psi0_mean;
            Ct(l, l, 0) = model.psi0_var;
        }
    }
}

void LinearBayes::filter(const Model &model, const arma::vec &y, double c0) {
    const unsigned int nP = model.nP;
    const arma::uword n = y.n_elem;
    if (n < 2) throw std::invalid_argument("LinearBayes::filter: the series needs at least two values (time 0 and one observation).");
    // The filtered and predicted moments, and room for what usually follows
    // the filter: the smoothed moments (or the discounted evolution
    // variances) and the copies returned to R.
    const double dn = static_cast<double>(n), dP = static_cast<double>(nP);
    memory::require((4.0 * dP * dP + 4.0 * dP + 8.0) * dn, "LinearBayes::filter",
                    std::to_string(n) + " time points, state dimension " + std::to_string(nP));
    dcode = AVAIL::lookup(map_discount_type(), tolower_str(discount_type));

    // Every column and slice is written below (time 0 by start, the others
    // by the recursion), so the stores need no clearing first.
    mt.set_size(nP, n);
    at.set_size(nP, n);
    Ct.set_size(nP, nP, n);
    Rt.set_size(nP, nP, n);
    ft.zeros(n);
    qt.zeros(n);
    ft_post.zeros(n);
    qt_post.zeros(n);
    loglik.zeros(n);
    mt_smooth.reset();
    Ct_smooth.reset();

    start(model, c0);
    KeepAll out{*this};
    forward(model, y, out);
}

double LinearBayes::evidence(const Model &model, const arma::vec &y, double *lp) const {
    const arma::uword n = y.n_elem;
    if (n < 2 || mt.n_cols != n || Ct.n_slices != n || mt.n_rows != model.nP)
        throw std::invalid_argument("LinearBayes::evidence: needs a completed filter of the same model on a series "
                                    "of the same length.");
    KeepLast out(mt.col(0), Ct.slice(0), lp);
    lp[0] = 0.0;
    forward(model, y, out);
    const arma::uword last = (n - 1) & 1u;
    if (!out.M.col(last).is_finite() || !out.C2.slice(last).is_finite()) return NAN;
    // Summed as get_output sums the filter's own densities.
    return arma::accu(arma::vec(lp, n, false, true));
}

void LinearBayes::smooth_general(const Model &model, const arma::vec &y, arma::mat &G, arma::uword k) {
    const arma::mat Rinv = spd_inverse(arma::symmatu(Rt.slice(k + 1)));
    SysEq::func_Gt(G, model.sys_code, model.gain_code, model.dlag, mt.col(k), y[k]);
    const arma::mat B = Ct.slice(k) * (G.t() * Rinv);
    mt_smooth.col(k) = mt.col(k) + B * (mt_smooth.col(k + 1) - at.col(k + 1));
    Ct_smooth.slice(k) = Ct.slice(k) + B * (Ct_smooth.slice(k + 1) - Rt.slice(k + 1)) * B.t();
}

void LinearBayes::smoother(const Model &model, const arma::vec &y) {
    const unsigned int nP = model.nP;
    const arma::uword n = mt.n_cols;
    const arma::uword nT = n - 1;
    arma::mat G = SysEq::init_Gt(nP, model.dlag, model.sys_code, model.season.period, model.season.in_state);
    const bool discount_form = use_discount && model.trans_code == TransFunc::sliding;
    // The discount form leaves everything but psi's moments at zero; every
    // other step writes its whole column and slice.
    if (discount_form) {
        mt_smooth.zeros(nP, n);
        Ct_smooth.zeros(nP, nP, n);
    } else {
        mt_smooth.set_size(nP, n);
        Ct_smooth.set_size(nP, nP, n);
    }
    mt_smooth.col(nT) = mt.col(nT);
    Ct_smooth.slice(nT) = Ct.slice(nT);

    // The structured step needs R_{k+1} = G C_k G' + W e_0 e_0' positive
    // definite, i.e. C_oo positive definite (checked by its factorisation)
    // and W > 0 (its Schur complement in R_{k+1}, checked as computed). Where
    // either fails the general step decides, with its own failure.
    const double W = model.derr.par1;
    const bool fast = structured && !use_discount && nP >= 2 && plain_shift(model) && W > 0.0 && std::isfinite(W);
    arma::vec c(fast ? nP - 1 : 0), work(fast ? (nP - 1) * (nP - 1) : 0);

    const double d = discount_factor;
    const double dP = static_cast<double>(nP);
    const unsigned int poll = poll_stride(fast ? dP * dP * dP / 3.0 + 4.0 * dP * dP : 8.0 * dP * dP * dP);
    for (arma::uword k = nT; k-- > 0;) {
        if (k % poll == 0) interrupts::poll();
        if (discount_form) {
            mt_smooth(0, k) = (1.0 - d) * mt(0, k) + d * mt_smooth(0, k + 1);
            Ct_smooth(0, 0, k) = (1.0 - d) * Ct(0, 0, k) + d * d * Ct_smooth(0, 0, k + 1);
            continue;
        }
        double v = 0.0;
        if (fast && oldest_lag_regression(Ct.slice_memptr(k), nP, c.memptr(), v, work.memptr()) &&
            Rt(0, 0, k + 1) - work[0] * work[0] > 0.0) {
            shift_smooth_step(mt.colptr(k), c.memptr(), v, mt_smooth.colptr(k + 1), Ct_smooth.slice_memptr(k + 1), nP,
                              mt_smooth.colptr(k), Ct_smooth.slice_memptr(k));
            continue;
        }
        smooth_general(model, y, G, k);
    }
}

arma::cube LinearBayes::get_Wt(const Model &model, const arma::vec &y, double delta) const {
    const unsigned int nP = model.nP;
    const arma::uword n = mt.n_cols;
    arma::cube Wt(nP, nP, n, arma::fill::zeros);
    arma::mat G = SysEq::init_Gt(nP, model.dlag, model.sys_code, model.season.period, model.season.in_state);
    if (model.derr.full_rank) {
        Wt.slice(0) = arma::symmatu(Ct.slice(0));
    } else {
        Wt(0, 0, 0) = std::abs(Ct(0, 0, 0)) + EPS;
    }
    const double dP = static_cast<double>(nP);
    const unsigned int poll = poll_stride(4.0 * dP * dP * dP);
    for (arma::uword t = 1; t < n; t++) {
        if (t % poll == 0) interrupts::poll();
        SysEq::func_Gt(G, model.sys_code, model.gain_code, model.dlag, mt.col(t - 1), y[t - 1]);
        arma::mat W = (1.0 / delta - 1.0) * (G * Ct.slice(t - 1) * G.t());
        W.diag() += 1e-8;
        if (model.derr.full_rank) {
            Wt.slice(t) = arma::symmatu(W);
        } else {
            Wt(0, 0, t) = std::abs(W(0, 0)) + EPS;
        }
    }
    return Wt;
}

arma::mat psi_band(const arma::mat &M, const arma::cube &C) {
    const arma::uword n = M.n_cols;
    arma::mat out(n, 3);
    for (arma::uword t = 0; t < n; t++) {
        const double sd = std::sqrt(std::abs(C(0, 0, t)) + EPS);
        out(t, 1) = M(0, t);
        out(t, 0) = M(0, t) - 2.0 * sd;
        out(t, 2) = M(0, t) + 2.0 * sd;
    }
    return out;
}

Rcpp::List LinearBayes::get_output(const Model &model) const {
    Rcpp::List out;
    // Without the smoother the filtered moments stand in for the smoothed.
    const bool smoothed = mt_smooth.n_cols == mt.n_cols;
    const arma::mat &ms = smoothed ? mt_smooth : mt;
    if (model.sys_code == SysEq::shift || model.sys_code == SysEq::nbinom) {
        out["psi"] = psi_band(ms, smoothed ? Ct_smooth : Ct);
        out["psi_filter"] = psi_band(mt, Ct);
    } else {
        out["mt"] = mt;
        out["Ct"] = Ct;
    }
    out["nlag"] = static_cast<double>(model.dlag.nL);
    out["seasonal_period"] = static_cast<double>(model.season.period);
    const unsigned int p = model.season.period;
    if (p != 0 && model.season.in_state) {
        out["seasonality"] = arma::mat(ms.rows(model.nP - p, model.nP - 1));
    } else {
        out["seasonality"] = Rcpp::NumericVector(model.season.val.begin(), model.season.val.end());
    }
    // A later addition: it follows the entries the routine always returned.
    // A recursion that broke down (moments no longer finite: a non-finite
    // value stays in every later step) has no evidence to report; the
    // densities of the days after it would read as "no information".
    const arma::uword last = mt.n_cols - 1;
    const bool sound = mt.n_cols > 0 && mt.col(last).is_finite() && Ct.slice(last).is_finite();
    if (loglik.n_elem == mt.n_cols) out["log_marginal_likelihood"] = sound ? arma::accu(loglik) : NAN;
    // The one-step-ahead predictive log density of every time (0 where the
    // observation gave no update), whose sum is the log marginal likelihood:
    // it says where in the series one setting of the scales predicts better
    // than another.
    if (loglik.n_elem == mt.n_cols) out["log_predictive"] = loglik;
    if (!filter_days.empty()) {
        const arma::uword k = filter_days.size();
        arma::mat fm(mt.n_rows, k);
        arma::cube fc(Ct.n_rows, Ct.n_cols, k);
        for (arma::uword i = 0; i < k; i++) {
            const double d = filter_days[i];
            if (!std::isfinite(d) || d < 0.0 || d != std::floor(d) || d >= static_cast<double>(mt.n_cols))
                throw std::invalid_argument("LinearBayes: \"filter_days\" must hold whole time indices from 0 to " +
                                            std::to_string(mt.n_cols - 1) + ".");
            fm.col(i) = mt.col(static_cast<arma::uword>(d));
            fc.slice(i) = Ct.slice(static_cast<arma::uword>(d));
        }
        out["filter_mean"] = fm;
        out["filter_cov"] = fc;
    }
    return out;
}

} // namespace LBA
