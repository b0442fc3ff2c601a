#ifndef VROX_MODEL_TRANSFER_H
#define VROX_MODEL_TRANSFER_H

// Transfer functions (past counts -> linear predictor) and system equations
// (state transition) of the state-space model.
//
// State layouts (the seasonal block, when carried in the state, comes last):
//   "shift"    (psi_t, psi_{t-1}, ..., psi_{t-nL+1})
//   "nbinom"   (psi_t, f_t, f_{t-1}, ..., f_{t-r+1})
//   "identity" (a_{1,t}, ..., a_{nL,t}), one autoregressive coefficient per lag
//
// Every operation has the keyword-taking signature and a code-taking (or
// Model-taking) overload for the hot loops; both give identical results, an
// unregistered keyword behaving as its registry's code 0.

#include "common.h"
#include "model/dist.h"
#include "model/model.h"
#include "model/registry.h"

namespace TransFunc {

// sum_{l=1}^{min(t, nL)} phi_l y_{t-l} hpsi_{t-l+1}; requires t >= 1.
double transfer_sliding(unsigned int t, unsigned int nL, const arma::vec &y, const arma::vec &phi,
                        const arma::vec &hpsi);

// s_t sum_{l=1}^{min(t, nL)} phi_l (ytilde_{t-l} + x_{t-l}) hpsi_{t-l+1} with the
// record's scale, extra infectors and missing times (TransferAdjust).
double transfer_sliding(unsigned int t, unsigned int nL, const arma::vec &y, const arma::vec &phi,
                        const arma::vec &hpsi, const TransferAdjust &adj);

// hv * yv * a0 + sum_k c_k F[k-1], F = (f_{t-1}, ..., f_{t-r}) of length trunc(r).
double transfer_iterative(const arma::vec &F, double hv, double yv, double kappa, double r);
// Same with precomputed coefficients (LagDist::nbinom_coef / nbinom_a0).
double transfer_iterative(const arma::vec &F, double hv, double yv, const arma::vec &coef, double a0);

// Transfer value from the state theta_t, times the record's scale s_t (with
// its extra infectors), plus the seasonal term.
double func_ft(const std::string &ftrans, const std::string &fgain, const LagDist &dlag,
               const Season &season, int t, const arma::vec &theta, const arma::vec &y);
double func_ft(Transfer trans, AVAIL::Func gain, const LagDist &dlag, const Season &season, int t,
               const double *theta, arma::uword len, const arma::vec &y);
double func_ft(const Model &model, int t, const arma::vec &theta, const arma::vec &y);

// Transfer value at time t along a path: f holds f_0 .. f_{t-1}, hpsi = h(psi).
// The sliding form includes the record's extra infectors (and zero counts at
// missing times) but NOT its scale s_t: the iterative form feeds its own
// recursion, so both forms return the unscaled value and the callers that
// need the observation mean multiply by dlag.adj.s(t).
double func_ft(unsigned int t, const arma::vec &y, const arma::vec &f, const arma::vec &hpsi,
               const LagDist &dlag, const std::string &ftrans);
double func_ft(unsigned int t, const arma::vec &y, const arma::vec &f, const arma::vec &hpsi,
               const LagDist &dlag, Transfer trans, AVAIL::Dist lag_code);
double func_ft(const Model &model, unsigned int t, const arma::vec &y, const arma::vec &f,
               const arma::vec &hpsi);

// d f_t / d theta_t (length of theta), with the same scale and infectors as
// the state form of func_ft.
arma::vec func_Ft(const std::string &ftrans, const std::string &fgain, const LagDist &dlag, int t,
                  const arma::vec &theta, const arma::vec &y, unsigned int p, bool in_state);
arma::vec func_Ft(Transfer trans, AVAIL::Func gain, const LagDist &dlag, int t,
                  const arma::vec &theta, const arma::vec &y, unsigned int p, bool in_state);
arma::vec func_Ft(const Model &model, int t, const arma::vec &theta, const arma::vec &y);
// Core: writes the len values of d f_t / d theta_t into F (zeros first).
void func_Ft(double *F, Transfer trans, AVAIL::Func gain, const LagDist &dlag, int t, const double *theta,
             arma::uword len, const arma::vec &y, unsigned int p, bool in_state);

arma::vec init_Ft(unsigned int nP, const std::string &ftrans, unsigned int p, bool in_state);
arma::vec init_Ft(unsigned int nP, Transfer trans, unsigned int p, bool in_state);

// State vector at time t built from a psi path and a transfer-value series.
arma::vec psi2theta(unsigned int t, const arma::vec &psi, const arma::vec &f,
                    const std::string &ftrans, const LagDist &dlag, bool shift);
// One state column per time point along a psi path.
arma::mat psi2theta(const arma::vec &psi, const arma::vec &y, const std::string &ftrans,
                    const std::string &fgain, const LagDist &dlag);

// Instantaneous reproduction number of the sliding transfer. With the shift
// state theta_t = (psi_t, psi_{t-1}, ..., psi_{t-nL+1}) the transfer value is
// (before the scale s_t and any seasonal term)
//   f_t = sum_{l=1}^{L_t} c_{t,l} h(theta_t[l]),  c_{t,l} = phi_l x_{t-l},
// x the infectors (the counts, zero on missing days, plus the extra
// infectors) and L_t = min(nP, nL, t). Divided by the infectiousness
// Lambda_t = sum_l c_{t,l} it is the reproduction number of day t, the
// infectiousness-weighted mean of the cohorts' h(psi):
//   R_t = sum_l w_{t,l} h(theta_t[l]),  w_{t,l} = c_{t,l} / Lambda_t,
// and R_t = h(theta_t[1]) where Lambda_t = 0 (time 0 has no infectors).
// The weights depend on t alone, so they are computed once per time point
// and applied to every particle.

// Whether the model's state and transfer define R_t this way: the "shift"
// system with the sliding transfer.
bool inst_rt_defined(const Model &model);

// The weights of time t: w[l - 1] = w_{t,l} for l = 1 .. L_t (w must hold
// min(nP, nL) values). Returns L_t, or 0 when Lambda_t = 0.
arma::uword inst_rt_weights(double *w, const Model &model, arma::uword t, const arma::vec &y);

// R_t of N states with the weights of inst_rt_weights (L their number):
// state j is column j of the nP x N block X, or column cols[j] when cols is
// given, and its R_t goes to out[j * stride]. Lags of weight zero (no
// infectors that day) are skipped. With cols, several states are often one
// column (copies made by resampling): memo, when given, holds one value per
// column of X, NaN where not yet known, and each column's R_t is computed
// once and kept there.
void inst_rt(double *out, arma::uword stride, const double *X, arma::uword nP, arma::uword N,
             const arma::uword *cols, const double *w, arma::uword L, AVAIL::Func gain,
             double *memo = nullptr);

} // namespace TransFunc

namespace SysEq {

arma::mat init_Gt(unsigned int nP, const LagDist &dlag, const std::string &fsys, unsigned int p,
                  bool in_state);
arma::mat init_Gt(unsigned int nP, const LagDist &dlag, Evolution sys, unsigned int p, bool in_state);

// Deterministic transition theta_{t-1} -> theta_t (no noise).
arma::vec func_gt(const std::string &fsys, const std::string &fgain, const LagDist &dlag,
                  const arma::vec &theta, double y_prev, unsigned int p, bool in_state);
// Core: writes len values into out, which must not overlap theta.
void func_gt(double *out, const double *theta, arma::uword len, Evolution sys, AVAIL::Func gain,
             const LagDist &dlag, double y_prev, unsigned int p, bool in_state);
// With the model's own codes and seasonality.
arma::vec func_gt(const Model &model, const arma::vec &theta, double y_prev);

// Jacobian update of the transition ("nbinom" only).
void func_Gt(arma::mat &G, const std::string &fsys, const std::string &fgain, const LagDist &dlag,
             const arma::vec &theta, double y_prev);
void func_Gt(arma::mat &G, Evolution sys, AVAIL::Func gain, const LagDist &dlag,
             const arma::vec &theta, double y_prev);

// Time-reversed transition theta_{t+1} -> theta_t given the disturbance e.
arma::vec func_backward_gt(const std::string &fsys, const std::string &fgain, const LagDist &dlag,
                           const arma::vec &theta_next, double y_t, double e, unsigned int p,
                           bool in_state);
arma::vec func_backward_gt(Evolution sys, AVAIL::Func gain, const LagDist &dlag,
                           const arma::vec &theta_next, double y_t, double e, unsigned int p,
                           bool in_state);

} // namespace SysEq

#endif
