\name{serial_interval}
\alias{serial_interval}
\alias{print.vrox_si}
\title{A serial interval from its mean and sd, its daily probabilities, or a set of candidates}
\description{
Builds the serial-interval (lag) distribution of the model for \code{\link{estimate_rt}} and
\code{\link{estimate_rt_many}}: from the mean and the standard deviation of the serial interval in days,
from its daily probabilities, or, when it is uncertain, as a set of candidate serial intervals.
}
\usage{
serial_interval(mean, sd, family = c("lognorm", "nbinom"), pmf = NULL, n_grid = 3)

\method{print}{vrox_si}(x, ...)
}
\arguments{
  \item{mean}{mean of the serial interval in days, a single positive number, or a range
  \code{c(low, high)} when it is uncertain.}
  \item{sd}{standard deviation of the serial interval in days, a single positive number, or a range
  \code{c(low, high)}.}
  \item{family}{the lag family. \code{"lognorm"} (the default): a lognormal with this mean and standard
  deviation, discretised so that day \eqn{d} carries the probability of \eqn{(d-1, d]}.
  \code{"nbinom"}: day \eqn{l} carries the probability of \eqn{l - 1} failures of a negative binomial
  with a whole-number size \eqn{r} and failure probability \eqn{\kappa}; its mean is matched exactly and
  its standard deviation approximately (the size is rounded). It needs \code{mean} > 1 and
  \code{sd}^2 > \code{mean} - 1. The uniform lag family of the model has no serial-interval reading and
  is not offered.}
  \item{pmf}{instead of \code{mean} and \code{sd}: the serial interval's daily probabilities as a
  numeric vector \emph{starting at lag 0} (element 1 is the weight of lag 0, element 2 of lag 1, ...).
  The weights must be non-negative and finite. The model has no same-day transmission, so the weight of
  lag 0 must be 0; if it is not, it is dropped with a message. The weights are renormalised to sum to 1,
  trailing zeros are dropped, and at most 50 lags are kept. Several vectors, given as a list or as a
  matrix with one vector per column (lag 0 in the first row), make a set of candidates.}
  \item{n_grid}{when \code{mean} or \code{sd} is a range, the number of evenly spaced values taken in
  it; the candidates are every combination.}
  \item{x}{a \code{"vrox_si"} object.}
  \item{...}{ignored.}
}
\details{
The model cuts the lag distribution at the number of days that holds 99.5\% of its probability
(at least 2 and at most 50 days) and does not renormalise the weights. A serial interval so long that
50 days hold less than 95\% of it gives a warning, since Rt would then be biased upwards; one of which
they hold less than half is refused.

A serial interval given by \code{pmf} has family \code{"discrete"}: its \code{weights} are those of
lags 1 to \code{nlag}, and its mean and sd are computed from them. The fit uses these weights as they
are (the model takes them directly); the lognormal with the same mean and sd, cut at the same number of
lags, is kept only in the model's lag parameters, for code that reads them.

The model counts by day and its shortest lag is one day, so a \code{mean} below 1 day is refused. The
negative binomial family takes a whole-number size, which matches the sd only approximately; where the
nearest it can give is more than 10\% off the sd asked for (a sd far above the mean), it is an error that
points to \code{"lognorm"} or \code{pmf}.

An uncertain serial interval (ranges, or several vectors) is a set of candidates, kept in the field
\code{set} (a list of \code{"vrox_si"} objects); the object itself describes the centre of the set
(the middle of the ranges, or the average of the vectors), which is what a fit uses until the
candidates are pooled.
}
\value{
An object of class \code{"vrox_si"}: a list with the \code{mean}, \code{sd} and \code{family} asked for,
the lag parameters \code{lag} (lognormal: mean and variance of the log; negative binomial:
\eqn{\kappa} and \eqn{r}), the number of daily lags \code{nlag}, the probability \code{mass} they hold,
and the \code{implied} mean and standard deviation of the discretised family; for a discrete serial
interval also its \code{weights}; for a set of candidates also \code{set} (and \code{range} for
ranges).
}
\seealso{\code{\link{estimate_rt}}, \code{\link{serial2lognorm}}, \code{\link{dlognorm0}}}
\examples{
serial_interval(mean = 11.7, sd = 2)          # measles
serial_interval(mean = 5.2, sd = 2.8, family = "nbinom")
# daily probabilities, lag 0 first (its weight must be 0)
serial_interval(pmf = c(0, 0.05, 0.2, 0.3, 0.25, 0.12, 0.08))
# uncertain: ranges of mean and sd, or several probability vectors
serial_interval(mean = c(4, 6), sd = c(1.5, 2.5))
serial_interval(pmf = cbind(c(0, 0.3, 0.5, 0.2), c(0, 0.1, 0.4, 0.5)))
}
