\name{estimate_rt_many}
\alias{estimate_rt_many}
\alias{print.vrox_rt_many}
\alias{summary.vrox_rt_many}
\alias{print.summary.vrox_rt_many}
\alias{as.data.frame.vrox_rt_many}
\alias{plot.vrox_rt_many}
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
}
\arguments{
  \item{data}{a data frame with a region column (\code{by}) besides the date and count columns, or a named
  list of series (numeric vectors or data frames), whose names become the regions.}
  \item{by}{name of the region column of a data frame \code{data}.}
  \item{...}{arguments of \code{\link{estimate_rt}}, given by name: \code{serial_interval} (required),
  \code{method}, \code{settings}, \code{model}, \code{day_of_week}, \code{date_col}, \code{count_col},
  \code{scores}. For \code{plot} and the other methods, ignored.}
  \item{x, object}{a \code{"vrox_rt_many"} object.}
  \item{row.names, optional}{as in \code{\link{as.data.frame}}; \code{optional} is ignored.}
  \item{main}{plot title.}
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
