\name{sars_hongkong_2003}
\alias{sars_hongkong_2003}
\docType{data}
\title{SARS in Hong Kong, 2003: daily incidence}
\description{
Daily number of cases of severe acute respiratory syndrome by date of symptom onset in Hong Kong in
2003, including the large cluster at Amoy Gardens.
}
\usage{data(sars_hongkong_2003)}
\format{A data frame with 107 rows (one row per day) and columns
\describe{
  \item{\code{date}}{day number, from 1 (the source gives no calendar dates).}
  \item{\code{cases}}{number of cases whose symptoms began that day (1,467 in all).}
}}
\details{
The serial interval of SARS was estimated at 8.4 days on average with a standard deviation of 3.8 days
(Lipsitch et al., 2003): use \code{serial_interval(mean = 8.4, sd = 3.8)}.
}
\source{
Data set \code{SARS2003} of the R package \pkg{EpiEstim} (version 2.2-4, licence GPL (>= 2)), from
Cori et al. (2009). Rebuilt by \code{data-raw/outbreak_series.R} of this package's sources.
}
\references{
Cori, A., Boelle, P. Y., Thomas, G., Leung, G. M. and Valleron, A. J. (2009). Temporal variability and
social heterogeneity in disease transmission: the case of SARS in Hong Kong. \emph{PLoS Computational
Biology} 5(8), e1000471.

Lipsitch, M., Cohen, T., Cooper, B. et al. (2003). Transmission dynamics and control of severe acute
respiratory syndrome. \emph{Science} 300(5627), 1966-1970.
}
\examples{
fit <- estimate_rt(sars_hongkong_2003, serial_interval(mean = 8.4, sd = 3.8), scores = FALSE)
tail(fit$rt)
}
