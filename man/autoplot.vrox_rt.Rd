\name{autoplot.vrox_rt}
\alias{autoplot.vrox_rt}
\alias{autoplot.vrox_forecast}
\alias{autoplot.vrox_rt_many}
\title{ggplot2 plots of fits, forecasts and many regions}
\description{
Methods for ggplot2's \code{autoplot()} generic, available when ggplot2 is installed (they are registered
when ggplot2 is loaded). Each returns a ggplot object, to print or to extend with more layers.
}
\usage{
autoplot.vrox_rt(object, which = c("both", "rt", "incidence"), forecast = NULL, ...)
autoplot.vrox_forecast(object, ...)
autoplot.vrox_rt_many(object, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{estimate_rt}}, a forecast from \code{\link{predict.vrox_rt}}, or
  the result of \code{\link{estimate_rt_many}}.}
  \item{which}{\code{"both"} panels (daily cases above Rt), only \code{"rt"}, or only
  \code{"incidence"}.}
  \item{forecast}{optionally a forecast of the fit, drawn as a fan on the incidence panel.}
  \item{...}{ignored.}
}
\details{
For a fit: the daily cases as bars and Rt with its median, 50\% and 95\% bands and a dashed line at 1, in
panels sharing the date axis; days on which the Rt table's \code{informed} column is \code{FALSE} are
shaded. For a forecast: the recent counts, the forecast median with its 50\% and 95\% bands, and the
observed counts when the forecast was scored. For many regions: the latest Rt of every region with its
bands, the date shown in the subtitle and the failed regions in the caption.
}
\value{A ggplot object.}
\seealso{\code{\link{plot.vrox_rt}}}
\examples{
if (requireNamespace("ggplot2", quietly = TRUE)) {
  data(hagelloch)
  fit <- estimate_rt(hagelloch, serial_interval(11.7, 2))
  ggplot2::autoplot(fit)
  ggplot2::autoplot(fit, which = "rt")
}
}
