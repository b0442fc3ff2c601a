\name{ebola_sierraleone_2014}
\alias{ebola_sierraleone_2014}
\docType{data}
\title{Ebola in Sierra Leone, 2014-2015: daily incidence}
\description{
Daily number of confirmed and suspected cases of Ebola virus disease by date of symptom onset in Sierra
Leone, over the whole country, during the West African epidemic.
}
\usage{data(ebola_sierraleone_2014)}
\format{A data frame with 483 rows (18 May 2014 to 12 September 2015, one row per day) and columns
\describe{
  \item{\code{date}}{calendar date (\code{Date}).}
  \item{\code{cases}}{number of cases whose symptoms began that day (11,903 in all).}
}}
\details{
The serial interval of Ebola virus disease was estimated at 15.3 days on average with a standard
deviation of 9.3 days from this epidemic (WHO Ebola Response Team, 2014): use
\code{serial_interval(mean = 15.3, sd = 9.3)}. Onset dates of a national line list come late and are
revised; the most recent weeks of any cut of such a series are incomplete.
}
\source{
Data set \code{ebola_sierraleone_2014} of the R package \pkg{outbreaks} (version 1.9.0, licence GPL
(>= 2)), a line list of 11,903 cases published by Fang et al. (2016), counted here by onset date. Rebuilt
by \code{data-raw/outbreak_series.R} of this package's sources.
}
\references{
Fang, L.-Q., Yang, Y., Jiang, J.-F. et al. (2016). Transmission dynamics of Ebola virus disease and
intervention effectiveness in Sierra Leone. \emph{Proceedings of the National Academy of Sciences}
113(16), 4488-4493.

WHO Ebola Response Team (2014). Ebola virus disease in West Africa - the first 9 months of the
epidemic and forward projections. \emph{New England Journal of Medicine} 371(16), 1481-1495.
}
\examples{
fit <- estimate_rt(ebola_sierraleone_2014, serial_interval(mean = 15.3, sd = 9.3), scores = FALSE)
tail(fit$rt)
}
