\name{vrox_report}
\alias{vrox_report}
\title{A self-contained HTML report of an Rt estimate, to share}
\description{
Writes one HTML file for a fit of \code{\link{estimate_rt}} or a many-regions result of
\code{\link{estimate_rt_many}}: the latest Rt of every region in a sorted table (with \eqn{P(R_t > 1)},
the growth rate and the doubling or halving time), an index of the regions, per region a figure of the
daily cases with the forecast fan and of Rt, the latest days, the forecast and the nowcast where the fit
made one, the methods and settings needed to reproduce the result, and the warnings and alerts the fits
raised. Everything is inside the file (styles, figures as base64 PNG, a few lines of script that sort
the table and filter the index), so it opens in any browser without a server or a network.
}
\usage{
vrox_report(x, file = "report.html", title = NULL, forecast = TRUE, horizon = 14, ndraws = 1000,
            width = 720, height = 520)
}
\arguments{
  \item{x}{a \code{"vrox_rt"} or \code{"vrox_rt_many"} object.}
  \item{file}{the file to write (its folder must exist); an existing file is replaced.}
  \item{title}{the page's title; by default "Rt report" or "Rt report by region". For a single fit it
  also names the series.}
  \item{forecast}{\code{TRUE} forecasts every region with \code{\link{predict.vrox_rt}} (\code{horizon},
  \code{ndraws}); \code{FALSE} shows no forecast; or a forecast already made: a \code{"vrox_forecast"} of
  the fit, or a \code{"vrox_forecast_many"} of the regions.}
  \item{horizon, ndraws}{days ahead and draws per day of the forecasts the report makes.}
  \item{width, height}{size of each region's figure in pixels.}
}
\details{
Every string that comes from the user (region names, column names, alerts, settings) is escaped before
it enters the page. A region whose latest Rt the data do not inform is marked "prior" in the table, and
its section says so. A doubling or halving time is shown only where the growth rate's 95\% band excludes
0. The figures are small PNGs that load lazily, so a report of 100 regions is a few megabytes and opens
at once. The forecasts draw random numbers from R's generator: \code{set.seed()} before the call
reproduces them. With \code{fit$nowcast} (a data frame of \code{date}, \code{reported}, \code{median},
\code{lower_50}, \code{upper_50}, \code{lower_95}, \code{upper_95}) the region's section shows the
nowcast, and \code{fit$delays} the delays it used.
}
\value{The normalised path of the file, invisibly.}
\seealso{\code{\link{estimate_rt}}, \code{\link{estimate_rt_many}}}
\examples{
data(hagelloch)
fit <- estimate_rt(hagelloch, serial_interval(11.7, 2))
f <- tempfile(fileext = ".html")
vrox_report(fit, f, title = "Measles, Hagelloch 1861", horizon = 7)
}
