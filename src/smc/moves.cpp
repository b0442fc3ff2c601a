/*
 * Prepares the state-noise factor S and the look-ahead results that the inline move reads for each
 * new particle. In every step begin_step must run before lookahead, since it clears the flag that
 * lookahead sets.
 */
#include "smc/moves.h"

#include "smc/smc.h"

namespace SMC {

SharedMoves::SharedMoves(ForwardPass &pass_, Model &model_, bool use_discount_, double discount_factor_,
                         const arma::cube &Wcube_, bool with_proposal)
    : pass(pass_), model(model_), use_discount(use_discount_), full_rank(model_.derr.full_rank),
      proposal(with_proposal && model_.derr.full_rank), discount_factor(discount_factor_), Wcube(Wcube_) {
    check_state_error(model, pass.who);
    // Written as a negated range test so that a NaN factor is refused too.
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument(std::string(pass.who) + ": the discount factor must lie in (0, 1].");
    if (use_discount && Wcube.n_slices < pass.y.n_elem)
        throw std::invalid_argument(std::string(pass.who) + ": the evolution variances do not cover the series.");
    const arma::uword nP = model.nP;
    // With discounting S is only a zero placeholder until begin_step fills it for the step.
    S = use_discount ? arma::mat(nP, nP, arma::fill::zeros) : noise_factor(model.derr, nP);
    g.set_size(nP);
    z.set_size(nP);
    dbuf.set_size(nP);
}

void SharedMoves::begin_step(unsigned int t) {
    looked = false;
    if (use_discount) apply_discount(model.derr, S, Wcube, t, full_rank);
}

void SharedMoves::lookahead(unsigned int t, const arma::mat &Xprev) {
    ForwardStep &step = pass.step;
    if (proposal) {
        const arma::vec no_W;
        const arma::mat no_par;
        SequentialMonteCarlo::first_stage_proposal(step.qs, prop_mean, prop_factor, model, t, Xprev, no_W, no_par,
                                                   pass.y, false, false, false, use_discount, discount_factor);
    } else {
        step.lookahead_all(Xprev, nullptr);
    }
    // Without this flag, move computes the parent's transfer_rest itself on the fast path, and
    // draws from the plain transition under full-rank noise.
    looked = true;
}

} // namespace SMC
