#ifndef VROX_FIT_FORMAT_H
#define VROX_FIT_FORMAT_H

// The common fit format.
//
// Every engine returns its own result list (the raw entries, kept as they
// are: "psi_stored", "W", "log_marginal_likelihood", ...). Next to them the
// driver adds one entry, "posterior", with the same keys and shapes for
// every engine. With n time points (time 0 included) and S draws:
//
//   method        character(1)  the canonical method name ("" when the list
//                               was built from an older fit that lacks it)
//   n_draws       integer(1)    S
//   psi           n x S         psi paths, one row per time, one column per
//                               draw (n x 0 for "lba", unless its setting
//                               num_paths asked for jointly sampled paths);
//                               the same R object as the raw "psi_stored"
//                               wherever there is one (no copy)
//   psi_band      n x 3         2.5%, 50% and 97.5% points of psi: the
//                               smoothed band where the engine smoothed, the
//                               filtered band otherwise (the engine's "psi",
//                               else its "psi_filter")
//   state_paths   nP x n x S    whole state vectors along each path, where
//                               the engine keeps them in time order (the
//                               hybrid engine under the identity system);
//                               NULL otherwise
//   state_band    nP x n x 3    mean -/+ 2 sd of the state from the moments
//                               "mt", "Ct" of a fit that holds them; NULL
//                               otherwise (a band is no set of paths: the
//                               predictive summary reads it, the forecaster
//                               does not)
//   params        S x K         the static parameters each draw carries, one
//                               row per draw, on their natural scale (W, rho,
//                               par1, par2, seas1 .. seasp, zintercept,
//                               zzcoef; the columns are named). Parameters
//                               kept as logarithms by the engine (listed in
//                               its "log_scale") are exponentiated here. A
//                               parameter an engine does not carry per draw
//                               has no column (the model's value applies).
//   learned       character     the columns of params that the engine
//                               inferred (the others were carried fixed)
//   log_evidence  numeric(1)    log p(y_1:nT), where the engine estimates
//                               it ("log_marginal_likelihood"); NA otherwise
//   W_forecast    numeric(1)    the state variance for forecasting that a
//                               discounting engine derived; NA otherwise
//   diagnostics   list          the engine's diagnostics, named as in its raw
//                               entries: eff_forward, eff_backward,
//                               flat_lookahead_steps, failed_steps (particle
//                               engines), wt_accept, hmc (mcmc), marglik
//                               (hva); empty when it has none
//   capabilities  list          what the engine's fits hold (engines.h:
//                               draws, rt_store, band, chains, fast,
//                               paths_setting, more_draws, smoothing)
//   draw_ess      numeric(n)    the effective number of draws of psi at each
//                               time (chains: by their autocorrelation;
//                               populations of particles or paths: by the
//                               copies of each distinct draw); NULL without
//                               draws
//   particle_states nP x S x n  every stored particle's whole state at
//                               every time ("Theta_stored"; NULL without it)
//   rt_draws      n x S         the instantaneous Rt of every stored state
//                               ("Rt_stored"; NULL without it)
//   last_state    nP x S        the joint states of the last time
//                               ("Theta_last", or the last time of
//                               "Theta_stored"; NULL without them)
// (the entries from capabilities on only in a fit as an engine wrote it)
//
// The raw stored draws of the particle engines ("ffbs", "tfs", "mcs")
// follow their "store" setting. All three keep "psi_stored" (n x S), which
// is the common psi. With "full" (the default) they add "Theta_stored", the
// nP x S x n cube of every stored particle's whole state; with "minimal"
// "Theta_last" (nP x S, the joint state of the last time point) instead; with
// "rt" also "Rt_stored" (n x S, the columns of "psi_stored"): the
// instantaneous reproduction number of each particle's state,
//   R_t = sum_{l <= min(nL, t)} phi_l x_{t-l} h(theta_t[l]) / Lambda_t,
// x the infectors (counts plus extra infectors), Lambda_t = sum_l phi_l x_{t-l}
// and R_t = h(psi_t) where Lambda_t = 0; the reporting scale is not in it.
// The cube is no state path (its slices are not joined in time), so none of
// these enters state_paths.
//
// Readers of fits (the predictive summary, the forecaster, the R layer) read
// these keys. The routines that take a fit read them through view(), which
// builds the list from the fit's raw entries whenever it has them (so that
// older fits, and fits whose raw entries a caller edited, are read the same
// way) and takes the "posterior" entry as it is otherwise.

#include "common.h"
#include "engines.h"

#include <string>

namespace fitformat {

// The common entries of a fit from its raw entries. An engine declares what
// its fit holds (caps, the key of its band of psi and the entries it adds
// after its own, extra); without a declaration (caps null: a fit read back)
// the band is the fit's "psi", else its "psi_filter".
Rcpp::List build(const Rcpp::List &raw, const std::string &method, const engines::Capabilities *caps,
                 const char *band_key, const Rcpp::List &extra);

// The common entries of a fit: built from its raw entries when it has any,
// else its "posterior" entry.
Rcpp::List view(const Rcpp::List &fit);

// A column of params (true when present); values receives the first S rows.
// A column with fewer than S rows is refused, naming the parameter.
bool param_column(const Rcpp::List &post, const char *name, arma::uword S, arma::vec &values);

// The seasonal columns seas1 .. seasp as a p x S matrix (false when absent).
bool seas_columns(const Rcpp::List &post, arma::uword S, arma::mat &seas);

} // namespace fitformat

#endif
