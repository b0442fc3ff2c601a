\name{predict.vrox_rt}
\alias{predict.vrox_rt}
\alias{print.vrox_forecast}
\alias{as.data.frame.vrox_forecast}
\alias{plot.vrox_forecast}
\title{Forecast the coming days from an Rt estimate, and score the forecast}
\description{
Continues the latent state of every posterior draw beyond the last day, draws future counts through the
renewal equation (feeding each drawn count back as a past count) and summarises them by date. Given the
counts that really came, scores the forecast.
}
\details{
With the default \code{projection = "instantaneous"}, every posterior path starts from its own
instantaneous Rt of the last day, given to every cohort still infectious, and moves as a damped random
walk: each day the state takes the fitted random walk's step, then log Rt is shrunk towards 0, by the
\code{damping} \eqn{\phi} above 1 and by \eqn{\phi^{1/3}}{phi^(1/3)} below,
\eqn{R_{T+h} = R'^\phi}{R[T+h] = R'^phi} where \eqn{R' = h(\psi_{T+h-1} + e_h) > 1}{R' = h(psi[T+h-1] + e[h]) > 1}
and \eqn{R'^{\phi^{1/3}}}{R'^(phi^(1/3))} otherwise, with
\eqn{e_h \sim N(0, W v_h)}{e[h] ~ N(0, W v[h])}, \eqn{W} the path's learned random-walk variance and \eqn{h} the gain.
The share \eqn{v_h}{v[h]} reflects that the instantaneous Rt is the infectiousness-weighted mean of the
reproduction numbers of the cohorts of the last serial interval, so it moves more slowly than any one of
them: with \eqn{F} the distribution function of the lag weights, its variance after \eqn{k} days is
\eqn{W V(k)}, \eqn{V(k) = \sum_u (F(u + k) - F(u))^2}{V(k) = sum_u (F(u + k) - F(u))^2}, and
\eqn{v_h = V(h) - V(h - 1)}{v[h] = V(h) - V(h - 1)} (from \eqn{\sum_l w_l^2}{sum_l w_l^2} on day 1 up to 1 once
the horizon passes the serial interval; 1 throughout for \code{type = "case"} fits). With the
default 0.7, log Rt above 0 falls to about a quarter in four days, below 0 to about a half in six; the
spread grows with the horizon but stays bounded. The Rt of the last serial interval rests on few
offspring, and on real outbreaks growth often stalls within days (depletion, behaviour, control), while a
decline under control persists for weeks: returning Rt to 1 within days would send the projection back
up towards the infectiousness of a serial interval ago. On rolling-origin forecasts of
outbreak series, the damped projection scored markedly better than a trend
held for two weeks. \code{damping = 1} gives the undamped random walk. Counts are negative binomial with
each path's learned size, and the weekday reporting factors of the fit continue over the forecast days.

The projection is then pooled with a persistence forecast (\code{blend}, by default 70\% of the draws): a
local level at the mean of the last seven observed days, with a damped trend (the growth rate of the last
week against the week before, shrunk towards 0 by its own noise, continues with a damping of 0.8 a day, so
that at most about four days' worth of growth is added; a decline is damped by \eqn{0.8^{1/3}}{0.8^(1/3)}, at
most about 13 days' worth), which drifts on the log scale as fast as the
trailing weekly mean moved over the last four weeks (a Laplace drift, whose heavier tails and sharper centre
match the week-to-week changes of outbreak curves better than a normal one), with negative binomial counts whose size matches
the spread of those weeks around their centred 7-day mean (and the weekday factors, where the fit has
them). Half of the persistence draws take instead the level and growth rate of the last day from
damped-trend exponential smoothing of the last eight weeks, its weights chosen by the series' own
one-day-ahead errors (on the square-root scale), with the same drift and count noise: how many days a
level should average over depends on the series (a week lags a fast turn in large counts and is too
short to tell a level from noise in a handful of cases). On rolling-origin forecasts the even pool of
the two levels scored as well as the better one on each panel, and 4\% better than the weekly level alone
on outbreak series. The renewal projection and persistence fail at different times (the renewal equation at turning
points it cannot foresee, persistence in sustained growth or decline), and the CRPS of a pool is at most
the mean of its members' CRPS. On rolling-origin forecasts of outbreak series and of independently
simulated renewal series the pool scored better than the renewal projection alone at 1-7 and 8-14 days;
the renewal projection alone scored worse than persistence on the outbreak series, so it takes the smaller
share. The renewal draws come first in \code{draws}, then the persistence draws (weekly level, then
smoothed level); \code{blend = 0} gives
the renewal projection alone. A last week without any observed count leaves persistence out.

\code{projection = "cohort"} runs the library's own forecaster (\code{\link{vrox_forecast}}): every
cohort keeps the reproduction number the fit gave it, and the state moves as the undamped random walk.
Models the damped projection does not cover (a link other than the identity, a seasonal term, the
\code{"nbinomp"} family) are also forecast this way.

Count quantiles are whole numbers: the smallest draw at which the empirical distribution of the draws
reaches the probability.
}
\usage{
\method{predict}{vrox_rt}(object, horizon = 7, observed = NULL, ndraws = 2000,
        projection = c("instantaneous", "cohort"), damping = 0.7, blend = 0.7, ...)
\method{print}{vrox_forecast}(x, ...)
\method{as.data.frame}{vrox_forecast}(x, row.names = NULL, optional = FALSE, ..., draws = FALSE)
\method{plot}{vrox_forecast}(x, main = NULL, ...)
}
\arguments{
  \item{object}{a \code{"vrox_rt"} object from \code{\link{estimate_rt}}.}
  \item{horizon}{number of days ahead, a positive whole number, at most 365.}
  \item{observed}{optionally, the counts that came: a numeric vector with one value per forecast day
  (\code{NA} where not yet known), or a data frame with the fit's date and count columns (matched by date).}
  \item{ndraws}{about how many forecast draws per day (a forecast that would keep more than about 4 GB
  of draws is refused).}
  \item{projection}{\code{"instantaneous"} (the default) or \code{"cohort"}; see Details.}
  \item{damping}{the daily damping factor \eqn{\phi} of log Rt above 0 in the instantaneous projection
  (below 0 it is \eqn{\phi^{1/3}}{phi^(1/3)}), from 0 (Rt returns to 1 at once) to 1 (the undamped
  random walk).}
  \item{blend}{the share of the draws, from 0 to 1, that come from the persistence forecast in the
  instantaneous projection (0: none, 1: persistence alone).}
  \item{x}{a \code{"vrox_forecast"} object.}
  \item{draws}{\code{TRUE} gives the long table of every draw instead of the summary table.}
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
\code{as.data.frame} gives the forecast table with the observed counts and daily scores when present;
with \code{draws = TRUE}, the long table that scoring tools read: \code{date}, \code{horizon} (days
ahead), \code{draw}, \code{predicted} and, when observed counts were given, \code{observed}.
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
head(as.data.frame(fc, draws = TRUE))
plot(fit, forecast = fc)
}
