\name{ebola_kikwit_1995}
\alias{ebola_kikwit_1995}
\docType{data}
\title{Ebola in Kikwit, 1995: daily incidence}
\description{
Daily number of cases of Ebola virus disease by date of symptom onset during the 1995 outbreak in
Kikwit, Democratic Republic of the Congo. The first case fell ill on 6 January; daily reporting
covers March to July, when the outbreak was brought under control.
}
\usage{data(ebola_kikwit_1995)}
\format{A data frame with 192 rows (6 January to 16 July 1995, one row per day) and columns
\describe{
  \item{\code{date}}{calendar date (\code{Date}).}
  \item{\code{cases}}{number of cases whose symptoms began that day (292 in all).}
}}
\details{
The serial interval of Ebola virus disease was estimated at 15.3 days on average with a standard
deviation of 9.3 days from the 2014 West African epidemic (WHO Ebola Response Team, 2014): use
\code{serial_interval(mean = 15.3, sd = 9.3)}.
}
\source{
Data set \code{ebola_kikwit_1995} of the R package \pkg{outbreaks} (version 1.9.0, licence GPL (>= 2)),
from Khan et al. (1999), transcribed by T. J. McKinley and S. Frost. Onset dates are missing for 24 of
the 316 cases. Rebuilt by
\code{data-raw/outbreak_series.R} of this package's sources.
}
\references{
Khan, A. S., Tshioko, F. K., Heymann, D. L. et al. (1999). The reemergence of Ebola hemorrhagic
fever, Democratic Republic of the Congo, 1995. \emph{Journal of Infectious Diseases} 179(Suppl. 1), S76-S86.

WHO Ebola Response Team (2014). Ebola virus disease in West Africa - the first 9 months of the
epidemic and forward projections. \emph{New England Journal of Medicine} 371(16), 1481-1495.
}
\examples{
fit <- estimate_rt(ebola_kikwit_1995, serial_interval(mean = 15.3, sd = 9.3), scores = FALSE)
tail(fit$rt)
}
