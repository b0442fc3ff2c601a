\name{estimate_rt_many}
\alias{estimate_rt_many}
\alias{print.vrox_rt_many}
\alias{summary.vrox_rt_many}
\alias{print.summary.vrox_rt_many}
\alias{as.data.frame.vrox_rt_many}
\alias{plot.vrox_rt_many}
\alias{predict.vrox_rt_many}
\alias{print.vrox_forecast_many}
\alias{as.data.frame.vrox_forecast_many}
\alias{plot.vrox_forecast_many}
\title{Estimate Rt for many regions at once}
\description{
Runs \code{\link{estimate_rt}} on every region's series on the \pkg{future} back end of your choice and
returns one combined table together with the per-region fits. A region whose fit fails is reported with
its error; the others still finish.
}
\usage{
estimate_rt_many(data, by = "region", ...)

\method{print}{vrox_rt_many}(x, ...)
\method{summary}{vrox_rt_many}(object, ...)
\method{print}{summary.vrox_rt_many}(x, ...)
\method{as.data.frame}{vrox_rt_many}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{vrox_rt_many}(x, main = "Latest Rt by region", ...)
\method{predict}{vrox_rt_many}(object, horizon = 7, ndraws = 2000, ...)
\method{print}{vrox_forecast_many}(x, ...)
\method{as.data.frame}{vrox_forecast_many}(x, row.names = NULL, optional = FALSE, ...)
\method{plot}{vrox_forecast_many}(x, regions = NULL, max_panels = 12, ...)
}
\arguments{
  \item{data}{a data frame with a region column (\code{by}) besides the date and count columns, a named
  list of series (numeric vectors or data frames), whose names become the regions, or a grouped
  \pkg{incidence2} object, whose groups become the regions (several group columns are joined as
  \code{"a / b"}). The groups of an incidence2 object all run over the same days, from its first to its
  last date, and a day a group has no row for counts 0 (incidence2 leaves out the days without cases), so
  that every region's latest Rt is that of the same day.}
  \item{by}{name of the region column of a data frame \code{data}.}
  \item{...}{arguments of \code{\link{estimate_rt}}, given by name: \code{serial_interval} (required),
  \code{method}, \code{settings}, \code{model}, \code{day_of_week}, \code{date_col}, \code{count_col},
  \code{scores}, \code{fill_gaps}, \code{date_format}, \code{delays} and the others. They are checked once,
  before any region is fitted: an unknown argument name, method, setting or model entry is one error that
  suggests the nearest valid name. \code{delays} is one \code{\link{delays}} object for every region, or a
  list of them named by region (for example a reporting delay estimated from each region's own line list).
  For \code{predict}, passed on to
  \code{\link{predict.vrox_rt}}; for \code{plot} and the other methods, ignored.}
  \item{horizon, ndraws}{for \code{predict}: days ahead and forecast draws per day, for every region (see
  \code{\link{predict.vrox_rt}}).}
  \item{x, object}{a \code{"vrox_rt_many"} object.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}; \code{optional} is ignored.}
  \item{main}{plot title.}
  \item{regions, max_panels}{for the plot of forecasts: the regions to show (by default all) and at most how
  many panels, one per region, each with its recent counts and the forecast fan.}
}
\details{
The regions run through \code{future.apply::future_lapply} with \code{future.seed = TRUE}, so you choose
where they run with \code{future::plan()}: \code{plan(sequential)}, \code{plan(multisession, workers = 2)}
on this machine, or a cluster scheduler through \pkg{future.batchtools}. Each region gets its own
random-number stream derived from the current seed, so for the same \code{set.seed} the results are
identical whatever the plan and the number of workers.

When \pkg{progressr} is installed, progress is reported one step per region; wrap the call in
\code{progressr::with_progress()} (or set \code{progressr::handlers(global = TRUE)}) to see it.
}
\value{
\code{predict} forecasts every fitted region and returns an object of class \code{"vrox_forecast_many"}:
\code{forecast}, one long data frame (\code{region}, \code{date}, \code{median}, \code{lower_50},
\code{upper_50}, \code{lower_95}, \code{upper_95}, \code{mean}); \code{failed}, the regions whose fit
or forecast failed (\code{region}, \code{stage}, \code{message}); and \code{forecasts}, the per-region
forecasts. The plot of the regions' latest Rt states the date whose Rt it shows, lists the failed regions
below the axis, and draws in grey, marked "(prior)", a region whose latest Rt the data do not inform;
\code{print} and \code{summary} name those regions too, and list the alerts of the fits.
An object of class \code{"vrox_rt_many"}: a list with \code{table} (data frame: \code{region} and the
columns of \code{\link{as.data.frame.vrox_rt}}), \code{fits} (named list of \code{"vrox_rt"} objects of
the regions that succeeded), \code{errors} (data frame of \code{region} and \code{message}),
\code{elapsed} (seconds), \code{plan} and \code{workers}. \code{summary} gives the latest Rt of every
region; \code{as.data.frame} the combined table; \code{plot} the latest Rt of every region with its 50\%
and 95\% bands.
}
\examples{
data(hagelloch)
two <- rbind(data.frame(region = "A", hagelloch),
             data.frame(region = "B", date = hagelloch$date, cases = rev(hagelloch$cases)))
# future::plan(future::multisession, workers = 2)   # to run the regions in parallel
set.seed(1)
res <- estimate_rt_many(two, by = "region", serial_interval = serial_interval(11.7, 2))
res
summary(res)
head(as.data.frame(res))
}
