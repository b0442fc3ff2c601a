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
// exactly in O(log N) expected work per path:
//
// 1. Once a day: sort the particles by psi_t-1 and form the cumulative sums
//    C of the prior weights pi in that order.
// 2. Per path, with m = psi_t,k: cut the line into cells of width s,
//    [m + j s, m + (j + 1) s) for j = -D-1 .. D, plus the two tails. In a
//    cell whose nearest point lies d whole widths from m the Gaussian factor
//    is at most e^{-d^2/2}; in the tails at most e^{-(D+1)^2/2}. The
//    envelope "pi_i times the bound of its cell" has cell masses
//    (C[end] - C[begin]) e^{-d^2/2}, found by binary search in the sorted
//    values.
// 3. Rejection: draw a cell by its envelope mass, a particle in it by pi
//    (the same uniform, rescaled, searched in C), accept with probability
//    e^{-(psi_i - m)^2 / (2 s^2)} / e^{-d^2/2}. With particles spread evenly
//    about m an attempt succeeds with probability about 0.7.
// 4. After a fixed number of rejections the exact scan over all N is made.
//    Every attempt is independent, so the mixture of "accepted at attempt r"
//    and "scanned" is still exactly p_k.
// A standard deviation that is zero or not finite, prior weights that are
// all zero, or a value that is not a number skip to the exact scan.

#include <utility>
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
    static constexpr int D = 3;          // cells each side of m before the tails
    static constexpr int max_tries = 32; // rejections before the exact scan
    arma::uword n = 0;
    const double *v = nullptr, *lp = nullptr;
    double s = 0.0, c = 0.0; // c = -1 / (2 s^2)
    bool fast = false;       // rejection usable this day
    std::vector<std::pair<double, arma::uword>> sorted; // (value, index) by value
    std::vector<double> sv;  // sorted values
    std::vector<double> C;   // C[r] = prior mass of the r smallest values
    std::vector<double> l;   // work space of the exact scan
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
