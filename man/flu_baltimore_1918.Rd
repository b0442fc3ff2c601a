\name{flu_baltimore_1918}
\alias{flu_baltimore_1918}
\docType{data}
\title{Pandemic influenza in Baltimore, 1918: daily incidence}
\description{
Daily number of new cases of influenza by date of onset in Baltimore, Maryland, during the autumn wave
of the 1918 pandemic: a single steep wave of about three months.
}
\usage{data(flu_baltimore_1918)}
\format{A data frame with 92 rows (one row per day) and columns
\describe{
  \item{\code{date}}{day number, from 1 (the source gives no calendar dates).}
  \item{\code{cases}}{number of cases whose illness began that day (6,202 in all).}
}}
\details{
The serial interval of pandemic influenza is short: a mean of 2.6 days with a standard deviation of
1.5 days is a common choice (Ferguson et al., 2005): use \code{serial_interval(mean = 2.6, sd = 1.5)}.
}
\source{
Data set \code{Flu1918} of the R package \pkg{EpiEstim} (version 2.2-4, licence GPL (>= 2)), from
Frost and Sydenstricker (1919). Rebuilt by \code{data-raw/outbreak_series.R} of this package's sources.
}
\references{
Frost, W. H. and Sydenstricker, E. (1919). Influenza in Maryland: preliminary statistics of certain
localities. \emph{Public Health Reports} 34(11), 491-504.

Ferguson, N. M., Cummings, D. A. T., Cauchemez, S. et al. (2005). Strategies for containing an emerging
influenza pandemic in Southeast Asia. \emph{Nature} 437(7056), 209-214.
}
\examples{
fit <- estimate_rt(flu_baltimore_1918, serial_interval(mean = 2.6, sd = 1.5), scores = FALSE)
tail(fit$rt)
}
