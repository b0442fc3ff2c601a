\name{smallpox_kosovo_1972}
\alias{smallpox_kosovo_1972}
\docType{data}
\title{Smallpox in Kosovo, 1972: daily incidence}
\description{
Daily number of cases of smallpox by date of onset of symptoms in the 1972 outbreak in Kosovo
(then Yugoslavia), which followed one imported case: a small outbreak with a long serial interval,
two generations of cases and an abrupt end after mass vaccination and isolation.
}
\usage{data(smallpox_kosovo_1972)}
\format{A data frame with 57 rows (one row per day) and columns
\describe{
  \item{\code{date}}{day number, from 1 (the source gives no calendar dates).}
  \item{\code{cases}}{number of cases whose symptoms began that day (124 in all).}
}}
\details{
The serial interval of smallpox is long: a mean of 22.4 days with a standard deviation of 6.1 days
(Riley and Ferguson, 2006): use \code{serial_interval(mean = 22.4, sd = 6.1)}.
}
\source{
Data set \code{Smallpox1972} of the R package \pkg{EpiEstim} (version 2.2-4, licence GPL (>= 2)), from
Fenner et al. (1988). Rebuilt by \code{data-raw/outbreak_series.R} of this package's sources.
}
\references{
Fenner, F., Henderson, D. A., Arita, I., Jezek, Z. and Ladnyi, I. D. (1988). \emph{Smallpox and its
Eradication}. World Health Organization, Geneva.

Riley, S. and Ferguson, N. M. (2006). Smallpox transmission and control: spatial dynamics in Great
Britain. \emph{Proceedings of the National Academy of Sciences} 103(33), 12637-12642.
}
\examples{
fit <- estimate_rt(smallpox_kosovo_1972, serial_interval(mean = 22.4, sd = 6.1), scores = FALSE)
tail(fit$rt)
}
