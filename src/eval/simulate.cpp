#include "eval/simulate.h"
#include "memory.h"
#include "model/gain.h"
#include "model/model.h"
#include "model/noise.h"
#include "model/obs.h"
#include "model/transfer.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace simulation {

namespace {

// One observation with mean parameter lambda and dispersion rho. An
// unregistered observation keyword draws a Poisson count.
inline double draw_obs(AVAIL::Dist code, double lambda, double rho) {
    switch (code) {
    case AVAIL::nbinomp:
        return R::rnbinom(rho, 1.0 - lambda);
    case AVAIL::gaussian:
        return R::rnorm(lambda, std::sqrt(rho));
    case AVAIL::nbinomm:
        return R::rnbinom(rho, rho / (lambda + rho));
    default:
        return R::rpois(lambda);
    }
}

// A mean outside the range of the observation distribution (a negative
// Poisson mean, say) or an exploding series (a gain above 1 sustained over
// thousands of steps overflows the doubles) gives no count. As R's own random
// generators do, the count is then NaN and a warning is raised; the NaN
// carries over into the later means.
void warn_bad_draw(arma::uword t, double lambda, double rho) {
    char buf[320];
    std::snprintf(buf, sizeof(buf),
                  "vrox_simulate: no finite count could be drawn at time %llu (lambda = %g, rho = %g): "
                  "the mean left the range of the observation distribution or the series overflowed; "
                  "the count is NaN from there on wherever it depends on that time.",
                  static_cast<unsigned long long>(t), lambda, rho);
    r_warning(buf);
}

// An uninitialised nrow x ncol R matrix. R reports a failed allocation (a
// huge ntime) with its own error, which must not jump over C++ frames: the
// allocation runs under unwind protection, so the error becomes a C++
// exception first and reaches R after the frames have been cleaned up.
Rcpp::NumericMatrix alloc_matrix(arma::uword nrow, arma::uword ncol) {
    const int nr = static_cast<int>(nrow), nc = static_cast<int>(ncol);
    return Rcpp::NumericMatrix(Rcpp::unwindProtect([nr, nc]() { return Rf_allocMatrix(REALSXP, nr, nc); }));
}

// A 1 x n R matrix holding a copy of v.
Rcpp::NumericMatrix as_row(const arma::vec &v) {
    Rcpp::NumericMatrix out = alloc_matrix(1, v.n_elem);
    std::copy(v.begin(), v.end(), out.begin());
    return out;
}

} // namespace

static Rcpp::List simulate_series(const Rcpp::List &model_settings, unsigned int ntime, double y0,
                           const Rcpp::Nullable<Rcpp::NumericVector> &z) {
    // Every series becomes a 1 x (ntime + 1) R matrix, whose dimensions are
    // R integers.
    if (static_cast<unsigned long long>(ntime) + 1ULL > static_cast<unsigned long long>(INT_MAX))
        throw std::invalid_argument("vrox_simulate: 'ntime' is too large (at most 2147483646 steps).");
    if (!std::isfinite(y0)) throw std::invalid_argument("vrox_simulate: 'y0' must be a finite number.");

    const unsigned int n = ntime;
    const arma::uword n1 = static_cast<arma::uword>(n) + 1;

    // 1. The model (may draw the seasonal coefficients).
    Model model(model_settings);
    const unsigned int nP = model.nP;

    // States, five series and the indicator chain with its probabilities,
    // plus the psi path drawn before the states.
    memory::require((static_cast<double>(nP) + 9.0) * static_cast<double>(n1), "vrox_simulate",
                    "ntime = " + std::to_string(n) + ", state dimension " + std::to_string(nP));

    // The returned series, allocated first and the largest first, so that a
    // request beyond the machine's memory fails here, before anything else
    // has been built. They are written straight into these R objects (the
    // armadillo views below alias their memory), which saves a copy of every
    // series; each element is written before it is read.
    Rcpp::NumericMatrix Theta_r = alloc_matrix(nP, n1);
    Rcpp::NumericMatrix y_r = alloc_matrix(1, n1), ft_r = alloc_matrix(1, n1), lambda_r = alloc_matrix(1, n1),
                        psi_r = alloc_matrix(1, n1);
    Rcpp::NumericMatrix Rt_r;
    if (model.sys_code != SysEq::identity) Rt_r = alloc_matrix(1, n1);

    // 2. Given indicators.
    if (z.isNotNull()) {
        const arma::vec zv = Rcpp::as<arma::vec>(z.get());
        if (!zv.is_finite())
            throw std::invalid_argument("vrox_simulate: 'z' must not contain missing or infinite values.");
        if (zv.n_elem > n1)
            throw std::invalid_argument("vrox_simulate: 'z' has more values than ntime + 1.");
        model.zero.setZ(zv, n);
    }

    // 3. Initial state. The autoregressive system starts from the given
    // coefficients; seasonal effects carried in the state start from the
    // seasonal coefficients, so that the effect at time t is val[t mod p].
    const unsigned int period = model.season.period;
    const bool in_state = model.season.in_state && period > 0;
    const arma::uword nblock = in_state ? nP - period : nP;
    arma::vec theta0(nP, arma::fill::zeros);
    if (model.sys_code == SysEq::identity) {
        const Rcpp::List param = model_settings["param"];
        const arma::vec lag = Rcpp::as<arma::vec>(param["lag"]);
        if (lag.n_elem != nblock)
            throw std::invalid_argument("vrox_simulate: the number of autoregressive coefficients does not match the state.");
        theta0.head(nblock) = lag;
    }
    if (in_state) theta0.tail(period) = model.season.val;

    // 4. Lags: the iterative transfer has no truncation, every past count
    // counts. Its transfer runs on the recursion coefficients, so only the
    // truncated (sliding) lag needs its weights.
    LagDist &dlag = model.dlag;
    if (!dlag.truncated) dlag.nL = n;
    if (dlag.nL == 0) throw std::invalid_argument("LagDist::get_Fphi: dlag.nL must be a positive integer.");
    if (dlag.truncated) dlag.Fphi = LagDist::get_Fphi(dlag);
    // Every simulated count is observed: "missing" is not read here, while the
    // scale and the extra infectors shape the simulated series.
    dlag.adj.miss.reset();
    dlag.adj.active = dlag.adj.scale.n_elem > 0 || dlag.adj.extra.n_elem > 0;

    // 5. Seasonal design.
    if (period != 0) model.season.X = build_season_X(period, n, model.season.P);

    // 6. Indicator chain.
    if (model.zero.z.n_elem == 0) model.zero.simulateZ(n);

    // 7. psi path (random walk from w0). A NaN variance would silently give
    // a NaN path, so it is refused; a negative one means no disturbance.
    if (std::isnan(model.derr.par1))
        throw std::invalid_argument("vrox_simulate: the state error variance must not be NaN.");
    const arma::vec psi_path = ErrDist::sample(model.derr, n, true);

    // 8.-9. States and series (memory allocated above).
    const bool iterative = model.trans_code == TransFunc::iterative;
    arma::mat Theta(Theta_r.begin(), nP, n1, false, true);
    arma::vec y(y_r.begin(), n1, false, true), ft(ft_r.begin(), n1, false, true),
        lambda(lambda_r.begin(), n1, false, true), psi(psi_r.begin(), n1, false, true);
    psi = psi_path;

    Theta.col(0) = theta0;
    if (iterative) Theta(0, 0) = psi[1];
    y[0] = y0;
    ft[0] = y0;
    lambda[0] = y0;

    const double W = model.derr.par1;
    const bool full_rank = model.derr.full_rank;
    arma::mat Rt; // lower Cholesky factor R' of the full-rank covariance
    arma::vec u;
    if (full_rank) {
        if (model.derr.var.n_rows != nP || model.derr.var.n_cols != nP)
            throw std::invalid_argument("vrox_simulate: the state error covariance does not match the state.");
        Rt = arma::chol(model.derr.var).t();
        u.set_size(nP);
    }

    const AVAIL::Dist obs_code = model.obs_code;
    const double rho = model.dobs.par2;
    const arma::vec &zz = model.zero.z;
    arma::uword first_bad = 0;

    // 10. Forward pass.
    for (arma::uword t = 1; t < n1; t++) {
        if ((t & 1023u) == 0) interrupts::poll();
        const arma::uword s = (iterative && t < n) ? t + 1 : t;
        double *col = Theta.colptr(t);
        SysEq::func_gt(col, Theta.colptr(t - 1), nP, model.sys_code, model.gain_code, dlag, y[t - 1],
                       period, in_state);

        if (full_rank) {
            u.randn();
            for (arma::uword i = 0; i < nP; i++) {
                double acc = 0.0;
                for (arma::uword j = 0; j <= i; j++) acc += Rt(i, j) * u[j];
                col[i] += acc;
            }
            psi[s] = col[0];
        } else if (W > EPS) {
            col[0] = psi[s];
        }

        ft[t] = TransFunc::func_ft(model.trans_code, model.gain_code, dlag, model.season,
                                   static_cast<int>(t), col, nP, y);
        lambda[t] = LinkFunc::ft2mu(ft[t], model.link_code, 0.0, 1.0);

        if (std::fabs(zz[t] - 1.0) < EPS) {
            y[t] = draw_obs(obs_code, lambda[t], rho);
            if (!std::isfinite(y[t])) {
                y[t] = R_NaN;
                if (first_bad == 0) first_bad = t;
            }
        } else {
            y[t] = 0.0;
        }
    }

    if (first_bad > 0) warn_bad_draw(first_bad, lambda[first_bad], rho);

    // 11. Result.
    Rcpp::List out;
    out["y"] = y_r;
    out["nlag"] = static_cast<double>(dlag.nL);
    out["psi"] = psi_r;
    if (model.sys_code != SysEq::identity) {
        for (arma::uword i = 0; i < n1; i++) Rt_r[i] = GainFunc::hpsi_elem(psi[i], model.gain_code);
        out["Rt"] = Rt_r;
    }
    out["Theta"] = Theta_r;
    out["ft"] = ft_r;
    out["lambda"] = lambda_r;
    if (model.zero.inflated) {
        out["prob"] = as_row(model.zero.prob);
        out["z"] = as_row(model.zero.z);
    }
    return out;
}

Rcpp::List simulate(const Rcpp::List &model_settings, unsigned int ntime, double y0,
                    const Rcpp::Nullable<Rcpp::NumericVector> &z) {
    try {
        return simulate_series(model_settings, ntime, y0, z);
    } catch (const std::bad_alloc &) {
        throw std::runtime_error("vrox_simulate: not enough memory to simulate " + std::to_string(ntime) +
                                 " time steps.");
    }
}

} // namespace simulation
