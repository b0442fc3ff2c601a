#ifndef VROX_SMC_SUMMARY_H
#define VROX_SMC_SUMMARY_H

// Summaries of particle stores shared by the particle engines.

#include "common.h"
#include "model/model.h"

#include <memory>
#include <vector>

namespace SMC {

// Quantiles (definition 5, as every summary of the package) of element 0
// (psi) over the columns of each slice: one row per slice, one column per
// probability. Fails on NaN.
arma::mat psi_quantiles(const arma::cube &C, const arma::vec &probs);

// The same quantiles of element 0 over the columns of one particle matrix X,
// written into row t of out; buf (at least X.n_cols values) is work space.
// With cols, particle j is column cols[j] of X. Fails on NaN.
void psi_row_quantiles(const arma::mat &X, const arma::vec &probs, arma::mat &out, arma::uword t,
                       std::vector<double> &buf, const arma::uword *cols = nullptr);

// Quantile (definition 5) of the n values in buf, by selection instead of a
// full sort; the order of buf is changed. Equal to the quantile of the
// sorted values.
double select_quantile(double *buf, arma::uword n, double p);

// Element 0 (psi) of every column of slices 0 .. n - 1 of C: one row per
// slice, one column per particle.
arma::mat psi_rows(const arma::cube &C, arma::uword n);

// Mean of each column of a particles x time matrix of indicators, as a
// column vector (one value per time point).
arma::vec column_means(const arma::mat &Z);

// The instantaneous reproduction number R_t (model/transfer.h) of every
// particle at every time point, taken slice by slice as an engine finalises
// its particles. The model must define R_t (TransFunc::inst_rt_defined);
// the model and the series must outlive the record.
struct RtRecord {
    arma::mat rt_t; // N x n: column t holds R_t of every particle at t
    const Model *model;
    const arma::vec *y;
    std::vector<double> w;    // the weights of one time point
    std::vector<double> memo; // R_t of each column of a slice, with a column map

    RtRecord(arma::uword n, arma::uword N, const Model &model_, const arma::vec &y_);
    // Records R_t of the states in X (nP x columns) as time t: particle j is
    // column j of X, or column cols[j] when cols is given (each column's R_t
    // is then computed once however many particles share it).
    void take(arma::uword t, const arma::mat &X, const arma::uword *cols = nullptr);
    // The same from gains the engine already holds: row l of G is the gain
    // h(theta[l]) of lag l (at least min(nP, nL) rows), particle j's in
    // column j of G, or column cols[j] when cols is given. The weighted sum
    // without a gain evaluation per lag.
    void take_gains(arma::uword t, const arma::mat &G, const arma::uword *cols = nullptr);
    // n x N, one row per time point.
    arma::mat rt() const { return rt_t.t(); }
};

// R_t of every column of slices 0 .. n - 1 of C: one row per slice.
arma::mat rt_rows(const arma::cube &C, arma::uword n, const Model &model, const arma::vec &y);

// psi of every particle at every time point and its quantiles, taken slice
// by slice as an engine finalises its particles: an engine that keeps only a
// window of its particle store records what its summaries and stored draws
// need from each slice before the slice is overwritten. After record_rt it
// also records R_t of every particle, from the same slice.
struct PsiRecord {
    arma::mat psi_t;     // N x n: column t holds psi of every particle at t (contiguous writes)
    arma::mat quantiles; // n x K: the quantiles of psi_row_quantiles at each t
    arma::vec probs;
    std::vector<double> buf;
    std::unique_ptr<RtRecord> rt_record; // null unless R_t is recorded

    PsiRecord(arma::uword n, arma::uword N, const arma::vec &probs_);
    // Records R_t as well, with the model's weights on the series y (both
    // must outlive the record).
    void record_rt(const Model &model, const arma::vec &y);
    // Records row 0 of X (nP x N) as time t; with cols, particle j is
    // column cols[j] of X. R_t comes from the cached gains when given
    // (particle j's in column gcols[j] of gains, or column j without gcols),
    // else from the states.
    void take(arma::uword t, const arma::mat &X, const arma::uword *cols = nullptr, const arma::mat *gains = nullptr,
              const arma::uword *gcols = nullptr);
    // psi as the engines report it: n x N, one row per time point.
    arma::mat psi() const { return psi_t.t(); }
    // R_t in the same layout.
    arma::mat rt() const { return rt_record->rt(); }
};

} // namespace SMC

#endif
