\name{vrox-package}
\alias{vrox-package}
\alias{vrox}
\docType{package}
\title{Bayesian inference of the time-varying reproduction number from count series}
\description{
State-space models for an epidemic count series in which past counts, weighted by a
discretised serial-interval distribution and multiplied by a gain \eqn{h(\psi_t)} of a
latent state, give the expected count. The gain series \eqn{R_t = h(\psi_t)} is the
time-varying reproduction number. The package simulates such series, infers the latent
state with several engines, forecasts, scores fits and computes convergence diagnostics.
}
\seealso{\code{\link{estimate_rt}} (the front door: Rt from daily counts in one call), \code{\link{estimate_rt_many}},
\code{\link{vrox_default_model}}, \code{\link{dlognorm0}}, \code{\link{serial2lognorm}},
\code{\link{split_rhat_cpp}}}
