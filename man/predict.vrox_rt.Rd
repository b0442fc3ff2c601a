\name{predict.vrox_rt}
\alias{predict.vrox_rt}
\alias{print.vrox_forecast}
\alias{summary.vrox_forecast}
\alias{print.summary.vrox_forecast}
\alias{as.data.frame.vrox_forecast}
\alias{plot.vrox_forecast}
\title{Forecast the coming days from an Rt estimate, and score the forecast}
\description{
Draws the coming counts from a fit and summarises them by date. The core of the forecast is the renewal
projection from every posterior path's own state on the last day: Rt carries on as the fit says and moves
at the pace of change the fit learned, and each drawn count becomes an infector of the days after it. It is
pooled with other members whose weights the series' own past earns. Given the counts that really came,
the forecast scores itself.
}
\details{
With the default \code{projection = "instantaneous"} the forecast pools the members named in
\code{\link{forecast_opts}}: the renewal projection (every cohort still infectious starts at the path's
instantaneous Rt of the last day, and each new cohort's reproduction number takes a step of the fitted
random walk with the path's \eqn{W}; counts are negative binomial with the path's size and the fit's
weekday factors), the same projection damped towards Rt = 1, and two persistence forecasts (a local level
with a damped trend, from the last week's mean or from exponential smoothing). Each member's share of the
draws is earned by stacking: at past origins every member forecasts from what was known then, and the
weights minimise the CRPS of the pool against the counts that came, pulled towards a prior (see
\code{\link{forecast_opts}} for the members, the stacking and the reasons for every default). Where the
series' past shows growth or decline that persists, the renewal projection earns the weight and the
forecast follows the fit; where the outbreak has turned before, the damped and persistence members do.
Each draw is a whole path of one member, so sums over days keep their joint spread.

\code{summary()} shows the weights, what earned them (each member's CRPS at the past origins, scaled by
the members' mean CRPS at each origin), the last day's P(Rt > 1) and the forecast's own probability that
the next 7 days' count exceeds the last 7 days'.

\code{projection = "cohort"} runs the library's own forecaster (\code{\link{vrox_forecast}}): every
cohort keeps the reproduction number the fit gave it, and the state moves as the undamped random walk.
Models the renewal members do not cover (a link other than the identity, a seasonal term, the
\code{"nbinomp"} family) are also forecast this way, starting every cohort of the last serial interval at
the path's instantaneous Rt of the last day.

The arguments \code{damping} and \code{blend} of earlier versions still work, with a warning: they give
fixed weights, \code{blend} to the persistence members (split evenly) and the rest to the renewal
projection, damped by \code{damping} where it is below 1.

Count quantiles are whole numbers: the smallest draw at which the empirical distribution of the draws
reaches the probability. For small counts a central band then holds more than its nominal share (the
band's ends are atoms); the randomised PIT is the calibration check for counts.
}
\usage{
\method{predict}{vrox_rt}(object, horizon = 7, observed = NULL, ndraws = 2000,
        projection = c("instantaneous", "cohort"), damping, blend, opts = forecast_opts(), ...)
\method{print}{vrox_forecast}(x, ...)
\method{summary}{vrox_forecast}(object, ...)
\method{as.data.frame}{vrox_forecast}(x, row.names = NULL, optional = FALSE, ..., draws = FALSE)
\method{plot}{vrox_forecast}(x, main = NULL, ...)
}
\arguments{
  \item{object}{a \code{"vrox_rt"} object from \code{\link{estimate_rt}} (for \code{summary}, a
  \code{"vrox_forecast"}).}
  \item{horizon}{number of days ahead, a positive whole number, at most 365.}
  \item{observed}{optionally, the counts that came: a numeric vector with one value per forecast day
  (\code{NA} where not yet known), or a data frame with the fit's date and count columns (matched by date).}
  \item{ndraws}{about how many forecast draws per day (a forecast that would keep more than
  \code{opts$max_gb} GB of draws is refused).}
  \item{projection}{\code{"instantaneous"} (the default) or \code{"cohort"}; see Details.}
  \item{damping, blend}{deprecated: use \code{opts}. \code{damping} (0 to 1) is the daily damping of log
  Rt of the renewal projection, \code{blend} (0 to 1) the share of the persistence members.}
  \item{opts}{the forecaster's settings, from \code{\link{forecast_opts}}.}
  \item{x}{a \code{"vrox_forecast"} object.}
  \item{draws}{\code{TRUE} gives the long table of every draw instead of the summary table.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}; \code{optional} is ignored.}
  \item{main}{plot title.}
  \item{...}{ignored.}
}
\value{
An object of class \code{"vrox_forecast"}, a list with \code{forecast} (data frame: \code{date},
\code{median}, \code{lower_50}, \code{upper_50}, \code{lower_95}, \code{upper_95}, \code{mean}),
\code{draws} (one row per day, one column per path), \code{member} (the member of each column),
\code{weights} (the members' shares), \code{stacking} (what earned them: the stacked and prior weights,
each past origin's scores; \code{NULL} for fixed weights), \code{opts}, \code{observed}, and when observed
counts are given \code{daily_scores} (per day: CRPS, whether the 50\% and 95\% bands cover the count, and
the interval scores of both bands) and \code{scores} (their means over the observed days, and the number
of such days). The CRPS is the sample CRPS, \eqn{E|X - y| - E|X - X'|/2}; the interval score of a
central \eqn{1 - \alpha} band \eqn{[l, u]} is \eqn{(u - l) + (2/\alpha)(l - y)_+ + (2/\alpha)(y - u)_+}.
\code{as.data.frame} gives the forecast table with the observed counts and daily scores when present;
with \code{draws = TRUE}, the long table that scoring tools read: \code{date}, \code{horizon} (days
ahead), \code{draw}, \code{predicted} and, when observed counts were given, \code{observed}.
}
\seealso{\code{\link{forecast_opts}} for every setting of the forecaster; \code{\link{plot.vrox_rt}} draws
the forecast as a fan above the Rt panel; \code{\link{vrox_forecast}} is the library's forecaster.}
\examples{
data(hagelloch)
cut <- hagelloch[hagelloch$date <= as.Date("1861-11-28"), ]
fit <- estimate_rt(cut, serial_interval(11.7, 2))
set.seed(1)
fc <- predict(fit, horizon = 7, observed = hagelloch)
fc
summary(fc)
head(as.data.frame(fc, draws = TRUE))
plot(fit, forecast = fc)
# the fit's own random walk alone
predict(fit, horizon = 7, opts = forecast_opts(members = "renewal", weights = c(renewal = 1)))
}
