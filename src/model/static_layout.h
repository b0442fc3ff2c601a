#ifndef VROX_MODEL_STATIC_LAYOUT_H
#define VROX_MODEL_STATIC_LAYOUT_H

// The layout of the inferred static parameters, resolved once per fit.
//
// An engine that moves static parameters sees them as one vector: "eta" on
// the natural scale, "tilde" on the unconstrained scale it moves. Which
// parameters are selected, which slots each takes, their priors and the
// transform of each slot are fixed for the whole fit, so they are resolved
// here once (names to codes, prior families to codes, the transform of every
// slot) and the loops read only codes.
//
// Every transform is a constrain/free pair: constrain maps a tilde value to
// its natural value, unconstrain (the "free" side) maps it back.
//
//   kind      free (natural -> tilde)            constrain (tilde -> natural)
//   Ident     x                                  u
//   Log       ln(|x| + EPS)                      exp(min(u, 700))
//   NegLog    -ln(|x| + EPS)                     exp(min(-u, 700))
//   LogHuge   ln(|x| + EPS)                      exp(u), the largest double from ln(DBL_MAX) up
//   LogWhole  ln(|x| + EPS)                      max(ceil(exp(min(u, 700))), 1)
//   Logit     ln(|x| + EPS) - ln(|1 - x| + EPS)  e^v / (1 + e^v), v = min(u, 700)
//   NoFree    (refused: the prior has no         u
//              unconstrained scale)
//   Refused   (refused)                          (refused)
//
// Per parameter:
//   W          NegLog under an inverse-gamma prior; Log under the gamma,
//              half-t and half-normal; NoFree under any other family (the
//              half-Cauchy, whose value is moved as it is, among them)
//   rho        Log
//   par2       Log; LogWhole for the negative-binomial lag, whose size r is a
//              whole number >= 1
//   par1       Ident (gaussian prior), Log (inverse gamma, gamma), Logit
//              (beta); Refused otherwise
//   seas       LogHuge for the "nbinom" observation (the coefficients are
//              then positive), Ident otherwise; p = season.period slots.
//              With the seasonal-skip flag (season.in_state) the slots are
//              carried through unchanged (Ident): they are still consumed,
//              so that the parameters after "seas" keep their own slots.
//   zintercept, zzcoef   Ident

#include "common.h"
#include "model/model.h"
#include "model/prior.h"

#include <string>
#include <vector>

namespace Static {

enum class Transform { Ident, Log, NegLog, LogHuge, LogWhole, Logit, NoFree, Refused };

struct Slot {
    AVAIL::Param code;
    arma::uword offset, size;
    Transform kind;
};

struct Layout {
    std::string who;                 // the engine named in messages
    std::vector<std::string> names;  // the selection, in slot order, as given
    std::vector<Slot> slots;
    arma::uword size = 0;            // number of entries of eta and tilde
    Prior W, seas, rho, par1, par2;  // the priors (with their infer flags)
    // Prior families, resolved from the priors' names.
    AVAIL::Dist W_family = AVAIL::lognorm, seas_family = AVAIL::lognorm, rho_family = AVAIL::lognorm;
    AVAIL::Dist par1_family = AVAIL::lognorm, par2_family = AVAIL::lognorm;
    AVAIL::Dist lag = AVAIL::lognorm;
    unsigned int period = 0;
    bool seas_log = false;           // the seasonal slots are on the log scale
    bool lag_moves = false;          // par1 or par2 is selected

    bool has(AVAIL::Param code) const;
};

// Resolves a selection. Names are matched case-insensitively through the
// static-parameter registry (aliases included); an unknown name is refused
// with a message naming `who`.
Layout make_layout(const std::vector<std::string> &names, const Prior &W, const Prior &seas, const Prior &rho,
                   const Prior &par1, const Prior &par2, const Model &model, const std::string &who);

// The same from family names alone (the priors' parameters unset), for a
// caller that holds only the names of the prior families and the model's
// keywords.
Layout make_layout(const std::vector<std::string> &names, const std::string &W_family,
                   const std::string &par1_family, const std::string &lag, const std::string &obs, unsigned int p,
                   bool skip_season, const std::string &who);

// Natural-scale vector of the selected parameters (zeros unless fill).
arma::vec init_eta(const Layout &L, const Model &model, bool fill);

// Writes W into the model: the state variance, and the whole covariance (W
// times the identity) when the state error is full rank.
void set_W(Model &model, double W);

// Writes eta into the model. With "par1" or "par2" the lag record (nL, Fphi)
// and the state dimension are refreshed afterwards.
void update_params(Model &model, const Layout &L, const arma::vec &eta);

// tilde -> eta and eta -> tilde, slot by slot (see the table above).
arma::vec constrain(const Layout &L, const arma::vec &tilde);
arma::vec unconstrain(const Layout &L, const arma::vec &eta);

} // namespace Static

#endif
