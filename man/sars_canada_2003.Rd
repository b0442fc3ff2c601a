\name{sars_canada_2003}
\alias{sars_canada_2003}
\docType{data}
\title{SARS in Toronto, Canada, 2003: daily incidence}
\description{
Daily number of cases of severe acute respiratory syndrome by date of symptom onset in the 2003
outbreak in Toronto, Canada, with the cases infected while travelling marked as imported. The outbreak
came in two waves, the second after control measures had been relaxed.
}
\usage{data(sars_canada_2003)}
\format{A data frame with 110 rows (23 February to 12 June 2003, one row per day) and columns
\describe{
  \item{\code{date}}{calendar date (\code{Date}).}
  \item{\code{cases}}{number of locally infected cases whose symptoms began that day (245 in all).}
  \item{\code{imported}}{cases infected while travelling whose symptoms began that day (5 in all),
    not counted in \code{cases}.}
}}
\details{
The serial interval of SARS was estimated at 8.4 days on average with a standard deviation of 3.8 days
(Lipsitch et al., 2003): use \code{serial_interval(mean = 8.4, sd = 3.8)}. The imported cases are
infectors that local transmission does not explain; \code{estimate_rt} takes them from the
\code{imported} column.
}
\source{
Data set \code{sars_canada_2003} of the R package \pkg{outbreaks} (version 1.9.0, licence GPL (>= 2)),
which gives the cases of each day by setting of infection (travel, household, health care, other),
from Varia et al. (2003). \code{cases} is the sum of the local settings. Rebuilt by \code{data-raw/outbreak_series.R} of
this package's sources.
}
\references{
Varia, M., Wilson, S., Sarwal, S. et al. (2003). Investigation of a nosocomial outbreak of severe acute
respiratory syndrome (SARS) in Toronto, Canada. \emph{Canadian Medical Association Journal} 169(4),
285-292.

Lipsitch, M., Cohen, T., Cooper, B. et al. (2003). Transmission dynamics and control of severe acute
respiratory syndrome. \emph{Science} 300(5627), 1966-1970.
}
\examples{
fit <- estimate_rt(sars_canada_2003, serial_interval(mean = 8.4, sd = 3.8), scores = FALSE)
tail(fit$rt)
}
