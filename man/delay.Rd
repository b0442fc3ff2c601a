\name{delay}
\alias{delay}
\alias{delays}
\alias{print.vrox_delay}
\alias{print.vrox_delays}
\title{Delays from infection to the dates of a series: incubation period and reporting delay}
\description{
\code{delay()} builds a delay distribution in whole days (an incubation period, or a reporting delay):
from its mean and standard deviation, from its daily probabilities, or with its uncertainty.
\code{delays()} says what the dates of the counts are and which delays lead to them; given to
\code{\link{estimate_rt}} or \code{\link{estimate_rt_many}} as \code{delays = }, it makes Rt dated by
infection and completes the last days of a series whose reports are still coming in (a nowcast).
}
\usage{
delay(mean, sd, family = c("lognorm", "gamma"), pmf = NULL, n_grid = 3)

delays(dates = c("onset", "report", "infection"), incubation = NULL, reporting = NULL,
       as_of = NULL, imputations = NULL)

\method{print}{vrox_delay}(x, ...)
\method{print}{vrox_delays}(x, ...)
}
\arguments{
  \item{mean, sd}{mean and standard deviation of the delay in days, single positive numbers, or ranges
  \code{c(low, high)} when they are uncertain.}
  \item{family}{\code{"lognorm"} (the default; incubation periods are usually right-skewed) or
  \code{"gamma"}.}
  \item{pmf}{instead of \code{mean} and \code{sd}: the daily probabilities \emph{starting at lag 0}
  (element 1 is the probability of a delay of 0 days, which unlike a serial interval can be positive).
  Renormalised to sum to 1; at most 60 days. A list of vectors, or a matrix with one vector per
  column, makes a set of candidates.}
  \item{n_grid}{when \code{mean} or \code{sd} is a range, the number of evenly spaced values taken in
  it; the candidates are every combination.}
  \item{dates}{what the dates of the counts are: \code{"onset"} (the default; symptom onset or another
  date of the case itself, such as a sample date), \code{"report"} (the day the case was reported), or
  \code{"infection"}.}
  \item{incubation}{the incubation period, from infection to onset (from \code{delay()}); leave it out
  for counts dated by infection. Without it, counts dated by onset give Rt by date of onset.}
  \item{reporting}{the reporting delay, from the date of the counts (onset) to the report, from
  \code{delay()} or \code{\link{estimate_delay}}. For counts dated by onset or infection it completes
  the last days (the cases of those days not reported yet); for counts dated by report it is the second
  step from infection to the date of the counts, and nothing is truncated.}
  \item{as_of}{the day the counts were extracted (a date, or a day number for a plain vector of
  counts). By default the last day of the series. A later day adds the days in between with no case
  reported yet; an earlier one is an error.}
  \item{imputations}{the number of imputed infection series (2 to 200). By default 8 for \code{"lba"}
  and 4 for the sampling engines, whose every imputation is a whole run; at least one per candidate
  serial interval.}
  \item{x}{a \code{"vrox_delay"} or \code{"vrox_delays"} object.}
  \item{...}{ignored.}
}
\details{
\strong{Discretisation.} A continuous delay \eqn{X} between two events known only to the day is recorded
as \eqn{D = \lfloor X + U \rfloor} days, \eqn{U} uniform on (0, 1) the time of day of the first event,
so \eqn{P(D = d) = I(d+1) - 2 I(d) + I(d-1)} with \eqn{I(x) = \int_0^x F(y)\,dy}. Its mean is exactly
that of \eqn{X}. The weights are cut where 99.9\% of the probability is reached and renormalised.

\strong{Rt by date of infection.} The counts of day \eqn{t} are the infections convolved with the delay
\eqn{g} from infection to the date of the counts, and, for the last days, thinned by the share
\eqn{q_t = F(T - t)} already reported by the day \eqn{T} the data were extracted (\eqn{F} the
reporting delay). The fit is a multiple imputation: each imputation draws the delays from their
uncertainty, deconvolves the counts into expected infections (the EM algorithm of back-projection
with a light smoothing; the barely counted last days are drawn towards the renewal continuation of
the earlier ones), gives every count an infection day in proportion to the expected infections and
the delay, and draws the infections not counted yet. The engine then fits each imputed series with
the counted infections of day \eqn{s} observed with the expected counted share \eqn{H_s}, and those
not counted yet entering as infectors only. The Rt draws of the imputations are pooled, so the bands
carry the uncertainty of the delays and of the infection dates; where the last days are barely
counted, the likelihood is weak and the band widens. The scales are learned once, on the first
imputation. Shifting the dates by the mean delay would instead smear every change of Rt over the
delay's spread and leave the truncation in place. Every engine takes delays (each imputation is a run
of it); the \code{"nbinom"} system equation, whose transfer is a recursion of the counts alone, does
not.

\strong{Nowcast.} For each pooled draw, the intensity of the infections of each recent day has a
gamma posterior (its prior mean from the drawn Rt and the infectiousness, updated by the infections
counted so far), and the complete count of day \eqn{t} has the mean \eqn{m_t} that these send to it.
A day's count is also given a gamma effect around \eqn{m_t} (the size by moments of the complete
days: real counts vary from day to day more than Rt alone explains), updated by the cases the day has
reported; where the reporting delay was estimated from a line list or a triangle, the share reported
by now also varies from day to day as a beta around \eqn{q_t}. The cases still to come are then
Poisson. Days missing from the series are nowcast whole. Forecasts (\code{\link{predict.vrox_rt}})
project the infections and send them, with the cases still to come from past infections, to the
dates of the counts: they start from the nowcast.
}
\value{
\code{delay()}: an object of class \code{"vrox_delay"}, a list with \code{pmf} (probabilities of lags
0, 1, ...), \code{mean}, \code{sd}, \code{family}, \code{source} and, for an uncertain delay, \code{set}
(the candidate probability vectors). \code{delays()}: an object of class \code{"vrox_delays"} with the
inputs, \code{truncation} (the delay that truncates the last days, or \code{NULL}) and \code{rt_date}
(what the dates of Rt will be: \code{"infection"}, \code{"onset"} or \code{"report"}).

A fit with delays carries, besides the usual entries: \code{nowcast}, a data frame of \code{date},
\code{reported}, \code{median}, \code{lower_50}, \code{upper_50}, \code{lower_95}, \code{upper_95} for
every day of the series (\code{NULL} when nothing is truncated or missing; it has a \code{plot}
method), \code{delays} (the delays used, with \code{as_of}), \code{rt_date}, and \code{infections}
(the imputed infections by day: mean, median and 95\% band). The Rt table is by date of infection
and starts before the first count; its \code{cases} are the mean imputed infections.
}
\seealso{\code{\link{estimate_delay}} to estimate a reporting delay from data, \code{\link{estimate_rt}}.}
\examples{
inc <- delay(5.2, 2.8)                  # an incubation period
inc
delay(pmf = c(0.1, 0.4, 0.3, 0.2))      # a reporting delay of 0 to 3 days
delay(c(4, 6), 2)                       # uncertain mean: three candidates
dl <- delays("onset", incubation = inc, reporting = delay(3, 2, family = "gamma"))
dl
\donttest{
y <- c(2, 3, 5, 4, 8, 9, 12, 15, 14, 20, 22, 25, 28, 26, 30, 27, 25, 20, 14, 6)
fit <- estimate_rt(y, serial_interval(4.7, 2.9), delays = dl)
fit$nowcast[16:20, ]
plot(fit$nowcast)
}
}
