\name{zika_girardot_2015}
\alias{zika_girardot_2015}
\docType{data}
\title{Zika in Girardot, Colombia, 2015-2016: daily incidence}
\description{
Daily number of cases of Zika virus disease reported to the health authorities of Girardot, Colombia
(about 102,000 inhabitants), from October 2015 to January 2016: a fast rise, then a long plateau and
decline.
}
\usage{data(zika_girardot_2015)}
\format{A data frame with 96 rows (19 October 2015 to 22 January 2016, one row per day) and columns
\describe{
  \item{\code{date}}{calendar date (\code{Date}).}
  \item{\code{cases}}{number of cases reported that day (1,936 in all). The source has no row for 20 and
    21 October 2015; they count as days without a case.}
}}
\details{
Zika spreads through mosquitoes, so the serial interval spans two incubation periods, in the human and
in the mosquito: a mean of about 20 days with a standard deviation of about 7.4 days (Ferguson et al.,
2016) is a common choice: use \code{serial_interval(mean = 20, sd = 7.4)}.
}
\source{
Data set \code{zika_girardot_2015} of the R package \pkg{outbreaks} (version 1.9.0, licence GPL (>= 2)),
from Rojas et al. (2016). Rebuilt by \code{data-raw/outbreak_series.R} of this package's sources.
}
\references{
Rojas, D. P., Dean, N. E., Yang, Y. et al. (2016). The epidemiology and transmissibility of Zika virus in
Girardot and San Andres island, Colombia, September 2015 to January 2016. \emph{Eurosurveillance}
21(28), 30283.

Ferguson, N. M., Cucunuba, Z. M., Dorigatti, I. et al. (2016). Countering the Zika epidemic in Latin
America. \emph{Science} 353(6297), 353-354.
}
\examples{
fit <- estimate_rt(zika_girardot_2015, serial_interval(mean = 20, sd = 7.4), scores = FALSE)
tail(fit$rt)
}
