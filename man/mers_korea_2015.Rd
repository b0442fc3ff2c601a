\name{mers_korea_2015}
\alias{mers_korea_2015}
\docType{data}
\title{MERS in South Korea, 2015: daily incidence}
\description{
Daily number of cases of Middle East respiratory syndrome by date of symptom onset during the
2015 hospital outbreak in South Korea, which began with one traveller returning from the Middle
East and spread through several hospitals.
}
\usage{data(mers_korea_2015)}
\format{A data frame with 36 rows (11 May to 15 June 2015, one row per day) and columns
\describe{
  \item{\code{date}}{calendar date (\code{Date}).}
  \item{\code{cases}}{number of locally infected cases whose symptoms began that day.}
  \item{\code{imported}}{number of cases infected abroad whose symptoms began that day (only the
    index case), not counted in \code{cases}.}
}}
\details{
The line list has 162 cases; the 27 without a recorded onset date are left out, so the series
holds 135 cases (134 local, 1 imported). The serial interval of this outbreak was estimated at 12.6 days on average with a
standard deviation of 2.8 days (Cowling et al., 2015): use
\code{serial_interval(mean = 12.6, sd = 2.8)}.
}
\source{
Line list \code{mers_korea_2015} of the R package \pkg{outbreaks} (version 1.9.0, licence GPL (>= 2)),
compiled by the Epidemic Intelligence group of the European Centre for Disease Prevention and
Control from public information during the first weeks of the outbreak. The daily counts were aggregated from it by the script \code{data-raw/outbreak_series.R} of
this package's sources.
}
\references{
Cowling, B. J., Park, M., Fang, V. J., Wu, P., Leung, G. M. and Wu, J. T. (2015). Preliminary
epidemiological assessment of MERS-CoV outbreak in South Korea, May to June 2015.
\emph{Eurosurveillance} 20(25), 21163.
}
\examples{
fit <- estimate_rt(mers_korea_2015, serial_interval(mean = 12.6, sd = 2.8), scores = FALSE)
tail(fit$rt)
}
