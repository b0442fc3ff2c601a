\name{vrox_forecast}
\alias{vrox_forecast}
\title{Forecast a count series from a fit}
\description{
Continues every posterior sample of the latent state beyond the last observed time as a random
walk, transfers past (and forecast) counts into the mean, and draws \code{nrep} paths of future
counts per sample. Summarises the draws by their 2.5\%, 50\% and 97.5\% quantiles and, given the
realised values, scores them.
}
\usage{
vrox_forecast(fit, model_settings, y, nrep, k, y_true, last_only, return_samples, verbose)
}
\arguments{
  \item{fit}{the \code{fit} element returned by \code{\link{vrox_infer}}.}
  \item{model_settings}{the model settings the fit was made with.}
  \item{y}{the observed series, time 0 first.}
  \item{nrep}{number of forecast paths per posterior sample (at least 1).}
  \item{k}{horizon in steps (at least 1).}
  \item{y_true}{\code{NULL} or the realised values; its last \code{k} (or last, with \code{last_only})
  elements are compared with the forecast.}
  \item{last_only}{logical; summarise only step \code{k}.}
  \item{return_samples}{logical; also return the draws.}
  \item{verbose}{logical; show a progress bar.}
}
\value{
A list with \code{yqt} (one row per summarised time, columns the 2.5\%, 50\% and 97.5\% quantiles),
\code{ypred_samples} when asked, and with \code{y_true}: \code{ypred_true}, \code{coverage}, \code{chi}
(mean absolute error relative to the predictive variance) and \code{crps}.
}
