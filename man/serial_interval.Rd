\name{serial_interval}
\alias{serial_interval}
\alias{print.vrox_si}
\title{A serial interval from its mean and standard deviation}
\description{
Builds the serial-interval (lag) distribution of the model from the mean and the standard deviation of
the serial interval in days, for \code{\link{estimate_rt}} and \code{\link{estimate_rt_many}}.
}
\usage{
serial_interval(mean, sd, family = c("lognorm", "nbinom"))

\method{print}{vrox_si}(x, ...)
}
\arguments{
  \item{mean}{mean of the serial interval in days, a single positive number.}
  \item{sd}{standard deviation of the serial interval in days, a single positive number.}
  \item{family}{the lag family. \code{"lognorm"} (the default): a lognormal with this mean and standard
  deviation, discretised so that day \eqn{d} carries the probability of \eqn{(d-1, d]}.
  \code{"nbinom"}: day \eqn{l} carries the probability of \eqn{l - 1} failures of a negative binomial
  with a whole-number size \eqn{r} and failure probability \eqn{\kappa}; its mean is matched exactly and
  its standard deviation approximately (the size is rounded). It needs \code{mean} > 1 and
  \code{sd}^2 > \code{mean} - 1. The uniform lag family of the model has no serial-interval reading and
  is not offered.}
  \item{x}{a \code{"vrox_si"} object.}
  \item{...}{ignored.}
}
\details{
The model cuts the lag distribution at the number of days that holds 99.5\% of its probability
(at least 2 and at most 50 days) and does not renormalise the weights. A serial interval so long that
50 days hold less than 95\% of it gives a warning, since Rt would then be biased upwards; one of which
they hold less than half is refused.
}
\value{
An object of class \code{"vrox_si"}: a list with the \code{mean}, \code{sd} and \code{family} asked for,
the lag parameters \code{lag} (lognormal: mean and variance of the log; negative binomial:
\eqn{\kappa} and \eqn{r}), the number of daily lags \code{nlag}, the probability \code{mass} they hold,
and the \code{implied} mean and standard deviation of the discretised family.
}
\seealso{\code{\link{estimate_rt}}, \code{\link{serial2lognorm}}, \code{\link{dlognorm0}}}
\examples{
serial_interval(mean = 11.7, sd = 2)          # measles
serial_interval(mean = 5.2, sd = 2.8, family = "nbinom")
}
