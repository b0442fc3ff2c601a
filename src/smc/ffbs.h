#ifndef VROX_SMC_FFBS_H
#define VROX_SMC_FFBS_H

// Forward filtering, backward sampling: the forward auxiliary particle
// filter, then (with "do_smoothing") M whole state paths drawn backwards
// through the stored particles.
//
// Backward step. Path k holds x_t,k; its state at t - 1 is one of the
// filtered particles x_t-1,i, drawn with probability
//
//   p_k(i)  ~  pi_i f(x_t,k | x_t-1,i),
//
// pi_i the filter weight of particle i (here 1 / lambda_i, the particles
// having been resampled by their look-ahead) and f the transition density.
// With univariate noise f is the density of psi_t given psi_t-1, a Gaussian
// N(psi_t,k; psi_t-1,i, s^2). Scanning all N particles for every path costs
// O(N M) exponentials a day; the ancestor sampler below draws from p_k
// exactly in O(1) expected work per path (plus a search inside one cell):
//
// 1. Once a day: cut the range of psi_t-1 into cells of width h = s (wider
//    only when that would make more than 4 N cells), bucket the particles by
//    cell and form the cumulative prior weights C in that order.
// 2. Per path, with m = psi_t,k in cell km: a particle in cell km + j lies
//    at least (|j| - 1) h from m, so its Gaussian factor is at most
//    b_j = exp(-((|j| - 1) h / s)^2 / 2) (1 for j = 0, +-1). The envelope
//    "pi_i times the bound of its cell" over the cells km - D .. km + D, and
//    over the two tails beyond with the bound b_D+1, has group masses
//    (C[end] - C[begin]) b read straight off the buckets.
// 3. Rejection: draw a group by its envelope mass, a particle in it by pi
//    (the same uniform, rescaled, searched in C), accept with probability
//    N-factor / bound. With particles spread evenly about m an attempt
//    succeeds with probability about 0.55.
// 4. After a fixed number of rejections the exact scan over all N is made.
//    Every attempt is independent, so the mixture of "accepted at attempt r"
//    and "scanned" is still exactly p_k.
// A standard deviation that is zero or not finite, prior weights that are
// all zero, or a value that is not finite skip to the exact scan.

#include <vector>

#include "smc/smc.h"

namespace SMC {

class AncestorSampler {
  public:
    // The day's filtered values v (n of them), their prior log-weights lp
    // (nullptr: equal weights) and the transition's standard deviation s.
    void prepare(const double *v, const double *lp, arma::uword n, double s);
    // One ancestor index (0-based, into v) for a path at m.
    arma::uword draw(double m);

  private:
    static constexpr int D = 4;          // cells each side of the path's cell before the tails
    static constexpr int max_tries = 32; // rejections before the exact scan
    arma::uword n = 0, ncell = 0;
    const double *v = nullptr, *lp = nullptr;
    double s = 0.0, c = 0.0;  // c = -1 / (2 s^2)
    double vmin = 0.0, h = 0.0, ratio = 1.0;
    // -log of the bound of a cell |j| places away (D + 1: the tails), the
    // bound and its inverse.
    double half_d2[D + 2] = {}, bound[D + 2] = {}, inv_bound[D + 2] = {};
    bool fast = false;        // rejection usable this day
    std::vector<arma::uword> cell_of, start, fill, order; // buckets: order[start[k] .. start[k+1]) in cell k
    std::vector<double> sv_ord; // values in bucket order
    std::vector<double> C;      // C[r] = prior mass of the first r particles in bucket order
    std::vector<double> l;      // work space of the exact scan
    arma::uword exact(double m);
};

class FFBS : public SequentialMonteCarlo {
  public:
    arma::cube Wt_cube;    // evolution variances of the linear Bayes filter (use_discount only)
    arma::mat lw_history;  // look-ahead log-weights of the forward pass, row t for step t

    FFBS(const Model &model, const Rcpp::List &settings);

    // Sizes Theta (and z_particles), runs the forward filter, writes
    // "psi_filter", "eff_forward", "log_marginal_likelihood" and, with
    // do_smoothing, runs the smoother.
    void infer(Model &model, const arma::vec &y, bool verbose);
    // Backward sampling of M paths into Theta_smooth; writes "psi".
    void smoother(Model &model, const arma::vec &y, bool verbose);
    Rcpp::List get_output() const { return output; }
};

} // namespace SMC

#endif
