\name{vrox_infer}
\alias{vrox_infer}
\alias{vrox_default_algo_settings}
\title{Infer the latent state (and Rt) of a count series}
\description{
Fits the state-space model given by \code{model_settings} to the counts \code{y} with the inference
method named by \code{method}, and returns the fit. \code{vrox_default_algo_settings} returns the
default algorithm settings of a method.
}
\usage{
vrox_infer(model_settings, y, method, algo_settings, X, prepend_zero)
vrox_default_algo_settings(method)
}
\arguments{
  \item{model_settings}{model settings list, see \code{\link{vrox_default_model}}.}
  \item{y}{numeric vector of counts, time 0 first (non-negative and finite, except for the Gaussian
  observation model, which allows negative values).}
  \item{method}{inference method keyword, case-insensitive: \code{"lba"} (also \code{"lbe"},
  \code{"linearbayes"}, \code{"linear_bayes"}) runs the linear Bayes filter and smoother. The keywords of the
  particle, MCMC and variational engines are recognised; an engine that is not available yet gives an error.}
  \item{algo_settings}{list of algorithm settings; see \code{vrox_default_algo_settings(method)}.
  For \code{"lba"}: \code{use_discount}, \code{discount_type} (\code{"first_elem"}, \code{"all_elems"},
  \code{"all_lag_elems"}), \code{discount_factor}, \code{do_reference_analysis}. A logical \code{verbose}
  entry turns progress output on.}
  \item{X}{\code{NULL}, or a numeric matrix of zero-inflation covariates (one row per covariate, one column
  per time point); giving it turns zero inflation on.}
  \item{prepend_zero}{logical; put a 0 in front of \code{y} to serve as time 0.}
}
\value{
A list with one element, \code{fit}. For \code{"lba"} the fit holds \code{psi} and \code{psi_filter}
(n x 3 matrices: mean minus two standard deviations, mean, mean plus two standard deviations of the
smoothed and filtered latent state; for the autoregressive \code{"identity"} system \code{mt} and \code{Ct}
instead), \code{nlag}, \code{seasonal_period} and \code{seasonality}. Rt is the gain applied to psi, see
\code{\link{vrox_posterior_predictive}}.
}
\examples{
data(hagelloch)
s <- vrox_default_model()
s$param$lag <- serial2lognorm(11.7, 2^2)
fit <- vrox_infer(s, hagelloch$cases, "lba", vrox_default_algo_settings("lba"), NULL, TRUE)
head(fit$fit$psi)
}
