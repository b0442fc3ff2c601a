\name{mers_saudi_2014}
\alias{mers_saudi_2014}
\docType{data}
\title{MERS in Saudi Arabia, 2014-2015: daily local and imported incidence}
\description{
Daily number of laboratory-confirmed human infections with MERS coronavirus in Saudi Arabia by date
of symptom onset, from August 2014 to December 2015, split into cases acquired locally and cases
imported (acquired outside the chains of human transmission followed here).
}
\usage{data(mers_saudi_2014)}
\format{A data frame with 495 rows (11 August 2014 to 18 December 2015, one row per day) and columns
\describe{
  \item{\code{date}}{calendar date (\code{Date}).}
  \item{\code{cases}}{number of locally acquired cases whose symptoms began that day.}
  \item{\code{imported}}{number of imported cases whose symptoms began that day (not counted in
    \code{cases}: \code{estimate_rt} reads the count column beside an \code{imported} column as
    the local cases).}
}}
\details{
A long series of small counts, many days without a case. The serial interval estimated by
Cauchemez et al. (2016) has a mean of 6.8 days and a standard deviation of 4.1 days: use
\code{serial_interval(mean = 6.8, sd = 4.1)}. The source changed the single case of the first day
from local to imported, so that the series starts from an imported case.
}
\source{
Data set \code{mers_2014_15} of the R package \pkg{EpiEstim} (version 2.2-4, licence GPL (>= 2)),
extracted from the EMPRES-i system of the Food and Agriculture Organization of the United Nations
(2017). Rebuilt by \code{data-raw/outbreak_series.R} of this package's sources.
}
\references{
Cauchemez, S., Nouvellet, P., Cori, A. et al. (2016). Unraveling the drivers of MERS-CoV
transmission. \emph{Proceedings of the National Academy of Sciences} 113(32), 9081-9086.
}
\examples{
fit <- estimate_rt(mers_saudi_2014, serial_interval(mean = 6.8, sd = 4.1), scores = FALSE)
tail(fit$rt)
}
