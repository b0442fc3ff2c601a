#ifndef VROX_SMC_WEIGHTS_H
#define VROX_SMC_WEIGHTS_H

// Weights of a particle population, in one place for every particle engine.
//
// A population carries log-weights lw_1 .. lw_N. They become weights
// w_i = exp(lw_i - max_j lw_j) (the shift cancels in every ratio and keeps the
// exponentials finite), and the log of their unnormalised mean,
//
//   log (1/N) sum_i exp(lw_i) = max_j lw_j + log sum_i w_i - log N,
//
// is the step's factor of the evidence. A zero-probability event (a count
// that the particle cannot produce, such as a positive count from a
// structural zero) has log-weight -Inf and weight exactly 0. When every
// particle has weight 0 the step's evidence is -Inf and the weights are set
// equal, so that the population carries on without a NaN; a NaN or +Inf
// log-weight is a fault and an error.
//
// Resampling is systematic: one uniform u ~ U(0, s/N), s = sum w, and the
// N points u + k s/N picked out of the cumulative weights. It keeps every
// particle whose weight exceeds s/N and adds the least noise of the usual
// schemes. The effective sample size is (sum w)^2 / sum w^2.

#include "common.h"

namespace SMC {

// Largest of the log-weights lw[0 .. N-1] (-Inf when every one is -Inf).
// A NaN or +Inf is an error: "<who>: the <what> are NaN (+Inf) at time <t>."
double max_log_weight(const double *lw, arma::uword N, const char *who, const char *what, unsigned int t);

// Log-weights lw[0 .. N-1] into weights w (lw and w may be the same memory);
// returns the log mean of exp(lw) (logN = log N), -Inf when every weight is
// zero (then w is all ones). Fails on a NaN log-weight, naming `who` and t.
double normalise_log_weights(const double *lw, double *w, arma::uword N, double logN, const char *who,
                             unsigned int t);

// First-stage (look-ahead) log-weights l[0 .. N-1] centred on their largest
// value, their exponentials written to lam (l and lam may not alias). A NaN
// or +Inf is an error naming `who`, `what` and t. When every value is -Inf
// no particle can reach the observation by the look-ahead, which is only a
// proposal: the weights become flat (l = 0, lam = 1) and false is returned,
// for the caller to count.
bool center_first_stage(double *l, double *lam, arma::uword N, const char *who, const char *what, unsigned int t);

// log(sum_i w_i lambda_i / sum_i w_i), the look-ahead factor of the evidence
// of an auxiliary step, given the carried weights w and the look-ahead
// weights lambda; fills lamw = lambda * w, the first-stage resampling
// weights, and (when given) the two sums.
double first_stage_normaliser(const double *w, const double *lam, double *lamw, arma::uword N,
                              double *sum_w = nullptr, double *sum_lamw = nullptr);

// (sum w)^2 / (sum w^2 + EPS).
double effective_sample_size(const double *w, arma::uword N);

// Systematic resampling of n indices by the weights w (one uniform draw);
// the indices are non-decreasing. A total weight <= EPS or a non-finite
// total gives the identity and draws nothing.
void systematic_resample(const double *w, arma::uword n, arma::uword *idx);

// One index drawn with probability proportional to exp(l[i]) (one uniform);
// l is overwritten by the shifted weights. Equal probabilities when the
// shifted weights sum below EPS or every l is -Inf.
arma::uword draw_from_log(double *l, arma::uword n);

// Columns of X reordered by idx (column m becomes column idx[m]) through
// buf (sized to X when it differs); X may be a cube slice.
void reorder_cols(arma::mat &X, const arma::uword *idx, arma::mat &buf);
// Row `row` of X reordered by idx through buf (X.n_cols values).
void reorder_row(arma::mat &X, arma::uword row, const arma::uword *idx, double *buf);
// Column `col` of X reordered by idx through buf (X.n_rows values).
void reorder_col(arma::mat &X, arma::uword col, const arma::uword *idx, double *buf);

} // namespace SMC

#endif
