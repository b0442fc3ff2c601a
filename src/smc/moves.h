#ifndef VROX_SMC_MOVES_H
#define VROX_SMC_MOVES_H

// The look-ahead and the moves of the engines whose particles share the
// model's parameters ("ffbs", "tfs", "mcs" and the hybrid engine's filter),
// written once for the forward loop (forward.h).
//
// The state noise is S' z (z standard normal, S the upper factor of the
// state variance, or sqrt(W) on psi with univariate noise); with discounting
// the variance of each step comes from the linear Bayes filter.
//
// - Univariate noise: the move is the transition, one normal draw on psi
//   (none when W <= EPS); on the fast path (kernel.h) the gains of the
//   parent are carried into the new particle.
// - Full-rank noise: the proposal is the linearised optimal one,
//   N(m_i, P_i^-1) with P_i = F F' / V + W^-1 (first_stage_proposal), and the
//   weight carries log N(x; g(x_i), W) - log proposal; with discounting the
//   move is the transition itself.
// - An engine without a look-ahead (the bootstrap filter) moves by the
//   transition at every step.

#include "common.h"
#include "model/model.h"
#include "smc/forward.h"

namespace SMC {

class SharedMoves {
  public:
    // Wcube (the discounted variances, nP x nP x n) is read only with
    // use_discount; with_proposal selects the optimal proposal for a
    // full-rank state error.
    SharedMoves(ForwardPass &pass, Model &model, bool use_discount, double discount_factor, const arma::cube &Wcube,
                bool with_proposal);

    // The discounted noise of step t.
    void begin_step(unsigned int t);
    // Log look-ahead of the particles at t - 1 (columns of Xprev) into the
    // step's qs, with the proposal of each when it is the optimal one.
    void lookahead(unsigned int t, const arma::mat &Xprev);
    // Moves parent x (look-ahead index i; its gains in column c of the
    // step's gains) into xn as new particle m; returns the mean of y_t and
    // writes log prior - log proposal into ladj.
    double move(const double *x, double *xn, arma::uword m, arma::uword i, arma::uword c, double &ladj);

  private:
    ForwardPass &pass;
    Model &model;
    const bool use_discount, full_rank, proposal;
    const double discount_factor;
    const arma::cube &Wcube;
    arma::mat S;
    bool looked = false;
    arma::mat prop_mean;
    arma::cube prop_factor;
    arma::vec g, z, dbuf;
};

inline double SharedMoves::move(const double *x, double *xn, arma::uword m, arma::uword i, arma::uword c, double &ladj) {
    ForwardStep &step = pass.step;
    const double S00 = S.at(0, 0);
    double f;
    if (step.fast) {
        if (!looked) step.transfer_rest(i, c);
        const double e = (S00 > EPS) ? S00 * R::norm_rand() : 0.0;
        f = step.move_fast(x, xn, c, m, i, e);
    } else if (!full_rank) {
        f = step.move(x, xn, (S00 > EPS) ? S00 : 0.0);
    } else {
        for (arma::uword r = 0; r < model.nP; r++) z[r] = R::norm_rand();
        if (proposal && looked && !use_discount) {
            ladj = step.move_proposal(x, xn, prop_mean.colptr(i), prop_factor.slice(i), z.memptr(), S,
                                      dbuf.memptr());
        } else {
            step.transition(x, g.memptr());
            gauss_chol_draw(xn, g.memptr(), S, z.memptr());
        }
        f = step.transfer(xn);
    }
    return mean_of(f, model.link_code);
}

} // namespace SMC

#endif
