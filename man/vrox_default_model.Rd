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
}
\examples{
s <- vrox_default_model()
s$model$obs_dist <- "poisson"
str(s)
}
