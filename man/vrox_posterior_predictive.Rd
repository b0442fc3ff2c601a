\name{vrox_posterior_predictive}
\alias{vrox_posterior_predictive}
\title{Posterior predictive summary and scores of a fit}
\description{
Summarises what the states of a fit imply for the observed series: fitted means and variances,
the mean series lambda, optional replicate draws with their band, coverage, width, interval score
and CRPS, and the gain series Rt = h(psi) with its band; when the true Rt is known (simulation
studies) its errors, coverage and interval score.
}
\usage{
vrox_posterior_predictive(fit, model_settings, y, nrep, Rt_true, level, verbose)
}
\arguments{
  \item{fit}{the \code{fit} element returned by \code{\link{vrox_infer}}.}
  \item{model_settings}{the model settings the fit was made with.}
  \item{y}{the series the fit was made on, time 0 first (as prepared by the fit, i.e. with the
  leading 0 when \code{prepend_zero} was used).}
  \item{nrep}{number of replicate draws of y per posterior sample (0 skips them).}
  \item{Rt_true}{\code{NULL} or the true gain series, one value per element of \code{y}.}
  \item{level}{probability of the central intervals, in (0, 1).}
  \item{verbose}{logical; show a progress bar.}
}
\value{
A list with \code{chi}, \code{fitted_mean}, \code{fitted_var}, \code{fitted_qt}, \code{lambda_mean},
\code{lambda_qt}, and when \code{nrep > 0} \code{crps}, \code{yhat} (n x 3 band), \code{coverage_yhat},
\code{width_yhat}, \code{interval_score_yhat}; then \code{Rt} (n x 3 band), \code{width_Rt}, and with
\code{Rt_true} and a psi-path fit \code{rmse_Rt}, \code{mae_Rt}, \code{coverage_Rt},
\code{interval_score_Rt}; finally \code{level}. Quantiles follow Hyndman and Fan's definition 5.
}
