\name{predict.vrox_rt}
\alias{predict.vrox_rt}
\alias{print.vrox_forecast}
\alias{as.data.frame.vrox_forecast}
\alias{plot.vrox_forecast}
\title{Forecast the coming days from an Rt estimate, and score the forecast}
\description{
Continues the latent state of every posterior draw beyond the last day, draws future counts through the
model (feeding each drawn count back as a past count) and summarises them by date. Given the counts that
really came, scores the forecast.
}
\usage{
\method{predict}{vrox_rt}(object, horizon = 7, observed = NULL, ndraws = 2000, ...)
\method{print}{vrox_forecast}(x, ...)
\method{as.data.frame}{vrox_forecast}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{vrox_forecast}(x, main = NULL, ...)
}
\arguments{
  \item{object}{a \code{"vrox_rt"} object from \code{\link{estimate_rt}}.}
  \item{horizon}{number of days ahead, a positive whole number, at most 365.}
  \item{observed}{optionally, the counts that came: a numeric vector with one value per forecast day
  (\code{NA} where not yet known), or a data frame with the fit's date and count columns (matched by date).}
  \item{ndraws}{about how many forecast draws per day (a forecast that would keep more than about 4 GB
  of draws is refused).}
  \item{x}{a \code{"vrox_forecast"} object.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}; \code{optional} is ignored.}
  \item{main}{plot title.}
  \item{...}{ignored.}
}
\value{
An object of class \code{"vrox_forecast"}, a list with \code{forecast} (data frame: \code{date},
\code{median}, \code{lower_50}, \code{upper_50}, \code{lower_95}, \code{upper_95}, \code{mean}),
\code{draws} (one row per day), \code{observed}, and when observed counts are given \code{daily_scores}
(per day: CRPS, whether the 50\% and 95\% bands cover the count, and the interval scores of both bands)
and \code{scores} (their means over the observed days, and the number of such days). The CRPS is the
sample CRPS, \eqn{E|X - y| - E|X - X'|/2}; the interval score of a central \eqn{1 - \alpha} band
\eqn{[l, u]} is \eqn{(u - l) + (2/\alpha)(l - y)_+ + (2/\alpha)(y - u)_+}.
\code{as.data.frame} gives the forecast table with the observed counts and daily scores when present.
}
\seealso{\code{\link{plot.vrox_rt}} draws the forecast as a fan above the Rt panel;
\code{\link{vrox_forecast}} is the underlying routine.}
\examples{
data(hagelloch)
cut <- hagelloch[hagelloch$date <= as.Date("1861-11-28"), ]
fit <- estimate_rt(cut, serial_interval(11.7, 2))
set.seed(1)
fc <- predict(fit, horizon = 7, observed = hagelloch)
fc
plot(fit, forecast = fc)
}
