\name{vrox_default_model}
\alias{vrox_default_model}
\title{Default model settings}
\description{
Returns the default model settings list, to be modified and passed to the simulation,
inference, forecasting and scoring functions. Draws no random numbers.
}
\usage{vrox_default_model()}
\value{
A named list with elements
\describe{
  \item{\code{model}}{component keywords: \code{obs_dist} (\code{"nbinom"}), \code{link_func}
  (\code{"identity"}), \code{gain_func} (\code{"softplus"}), \code{lag_dist} (\code{"lognorm"}),
  \code{sys_eq} (\code{"shift"}), \code{err_dist} (\code{"gaussian"}). Keywords are case-insensitive.}
  \item{\code{param}}{\code{obs} = c(0, rho) with rho the dispersion (30); \code{zero};
  \code{lag} = lag parameters (lognormal mean and variance of the log serial interval, c(1.4, 0.3));
  \code{err} = list(name, par1, par2, var, full_rank), where \code{var} (a matrix) holds the variance
  W of the random walk of the latent state. Optional keys read when present: \code{lag_prob_thres}
  (probability mass the truncated lags must cover, default 0.995) and \code{err$w0} (initial state, default 0).}
  \item{\code{season}}{\code{in_state}, \code{period}, \code{lobnd}, \code{hibnd}; optional \code{init}
  gives the leading seasonal coefficients, the others are drawn uniformly on (lobnd, hibnd).}
  \item{\code{zero}}{zero inflation: \code{inflated}, \code{intercept}, \code{coef}, \code{beta}.}
}
When a parameter vector in \code{param} is too short, a warning is raised and the missing element
takes its default value (\code{obs}: 0 and 30; \code{lag}: 1.386262 and 0.3226017).
A \code{season} with \code{period = 0} means no seasonality.

Optional adjustments, read when present at the top level of the settings list (none is in the
defaults). The time-indexed ones are indexed like the series the engine sees: element 1 is time 0,
and with \code{prepend_zero = TRUE} in \code{\link{vrox_infer}} time 0 is the prepended 0, so element
2 goes with the first count given. \code{\link{vrox_forecast}} and \code{\link{vrox_posterior_predictive}}
read them with the same indexing; beyond the end of a vector (for example in the forecast horizon)
the scale is 1, the extra infectors are 0 and no observation is missing.
\describe{
  \item{\code{lag_weights}}{lag weights w_1, ..., w_L used as given (not renormalised) in place of
  the lag distribution's; the number of lags becomes L. Non-negative, finite, with a positive sum;
  only for the \code{"shift"} system, and the lag parameters cannot then be inferred.}
  \item{\code{obs_scale}}{factors s_t multiplying the transfer value at time t (reporting effects,
  for instance exp of weekday log-effects); the seasonal term is not scaled. Non-negative, finite.}
  \item{\code{extra_infectors}}{counts x_t added to the count at time t inside the transfer sums
  only (imported cases, or imputed infectors on missing days); sliding transfer only.}
  \item{\code{missing}}{logical (or 0/1): the observation at time t is missing. Its likelihood term
  is skipped by every engine and it is not scored; the count stored there is not read at all by the
  sliding transfer (its infectors are \code{extra_infectors} alone). \code{vrox_simulate} ignores it.}
}
With them the sliding transfer reads f_t = s_t sum_l w_l (y_{t-l} + x_{t-l}) h(psi_{t-l+1}), with
y_u taken as 0 when u is missing.
}
\examples{
s <- vrox_default_model()
s$model$obs_dist <- "poisson"
str(s)
}
