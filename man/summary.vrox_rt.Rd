\name{summary.vrox_rt}
\alias{summary.vrox_rt}
\alias{print.vrox_rt}
\alias{print.summary.vrox_rt}
\alias{as.data.frame.vrox_rt}
\alias{plot.vrox_rt}
\title{Print, summarise, tabulate and plot an Rt estimate}
\description{
Methods for the \code{"vrox_rt"} objects of \code{\link{estimate_rt}}.
}
\usage{
\method{print}{vrox_rt}(x, ...)
\method{summary}{vrox_rt}(object, last = 7, ...)
\method{print}{summary.vrox_rt}(x, ...)
\method{as.data.frame}{vrox_rt}(x, row.names = NULL, optional = FALSE, ..., draws = FALSE)
\method{plot}{vrox_rt}(x, forecast = NULL, main = NULL, which = c("both", "rt", "incidence"),
     si = FALSE, ...)
}
\arguments{
  \item{x, object}{a \code{"vrox_rt"} object (or its summary).}
  \item{last}{number of latest days shown in the summary table.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}; \code{optional} is ignored.}
  \item{draws}{\code{TRUE} gives the long table of Rt draws instead of the summary table (see Value).}
  \item{forecast}{optionally a \code{"vrox_forecast"} from \code{\link{predict.vrox_rt}}, drawn as a fan on
  the incidence panel.}
  \item{main}{title of the incidence panel (of the Rt panel with \code{which = "rt"}).}
  \item{which}{\code{"both"} panels, only \code{"rt"}, or only \code{"incidence"}.}
  \item{si}{\code{TRUE} adds a panel of the serial interval's daily weights (and its candidates, for a
  set).}
  \item{...}{ignored.}
}
\value{
\code{print} and \code{plot} return \code{x} invisibly. \code{summary} returns an object of class
\code{"summary.vrox_rt"}: the latest days' Rt with bands and \eqn{P(R_t > 1)}, the probability that Rt
exceeds 1 on the last day, the headline, the fit's alerts, the diagnostics, the posterior predictive scores
and the elapsed time.
\code{as.data.frame} returns one row per day: \code{date}, \code{cases}, \code{Rt_median},
\code{Rt_lower_50}, \code{Rt_upper_50}, \code{Rt_lower_95}, \code{Rt_upper_95}, \code{prob_above_1},
\code{informed} and the growth columns. With \code{draws = TRUE} it returns one row per day and draw:
\code{date}, \code{draw}, \code{Rt} and \code{informed}. On the days the data do not inform, the draws
are the prior's (its quantiles at \eqn{(k - 1/2)/S} for \eqn{S} draws), so that each day's draws give
that day's row of the summary table; a fit whose engine holds no draws is an error.
}
\details{
\strong{The headline.} \code{print} gives the series' span, its cases (days with a missing count are
left out of the total and counted), the serial interval and the latest Rt. Where the data do not inform
the latest Rt (the last row of the table has \code{informed = FALSE}, for example weeks after the last
case), it says so: the band printed is the prior's, not an estimate, and the last Rt the data do inform
is printed beside it. The remarks a fit makes about itself (its element \code{alerts}, a character
vector, for example a last count far below its one-day-ahead predictive band, a likely incomplete report)
are listed under "Alerts" by \code{print} and \code{summary}. \code{summary} marks the uninformed days
of its table "prior".

The plot has two panels on base graphics: the daily cases on top (with the forecast fan, its median, 50\%
and 95\% bands, and the observed counts as points when the forecast was scored), and Rt below with its
median, 50\% and 95\% bands and a dashed line at 1. The axes are labelled ("Date", "Cases per day",
"Rt"), the date ticks fit the span (days, weeks, months with the year on January, quarters or years),
and each panel has a legend, in rows across its top: the panel's range is raised so that no bar or band
lies under it. Tick labels of counts carry thousands separators and the margin widens to fit them. Days
missing from the data are marked with a cross at 0. When the Rt table has a logical column
\code{informed}, the days on which it is \code{FALSE} are shaded in grey on every panel, with a legend
entry, and no Rt is drawn on them: their band is the equal mixture of the prior and the fit's interpolation between informed days, which would look like an estimate.

With ggplot2 installed, \code{ggplot2::autoplot()} draws the same as a ggplot object; see
\code{\link{autoplot.vrox_rt}}.
}
\examples{
data(hagelloch)
fit <- estimate_rt(hagelloch, serial_interval(11.7, 2))
summary(fit, last = 3)
plot(fit)
}
