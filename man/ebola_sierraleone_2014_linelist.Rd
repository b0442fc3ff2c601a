\name{ebola_sierraleone_2014_linelist}
\alias{ebola_sierraleone_2014_linelist}
\docType{data}
\title{Ebola in Sierra Leone, 2014-2015: line list with two dates per case}
\description{
The 11,903 confirmed and suspected cases of Ebola virus disease of the national line list of Sierra
Leone during the West African epidemic, each with its date of symptom onset, the date its sample was
taken, and its district. The sample date is when a case became known to the surveillance system, so the
delay from onset to sample is the reporting delay of a series counted by onset.
}
\usage{data(ebola_sierraleone_2014_linelist)}
\format{A data frame with 11,903 rows, one per case, and columns
\describe{
  \item{\code{onset}}{date of symptom onset (\code{Date}).}
  \item{\code{sample}}{date the sample was taken (\code{Date}); never before the onset.}
  \item{\code{district}}{district (14 districts), as text.}
}}
\details{
Cut at a past date (keeping the cases with \code{sample} up to it), the line list shows the series by
onset as it was known that day, with its last weeks incomplete; the whole line list shows what later
arrived. The reporting delay (mean about 5.7 days, longer in late 2014) can be estimated from the cut
with \code{\link{estimate_delay}}. Serial interval: \code{serial_interval(15.3, 9.3)}; incubation
period about 10 days on average (WHO Ebola Response Team, 2014).
}
\source{
Data set \code{ebola_sierraleone_2014} of the R package \pkg{outbreaks} (version 1.9.0, licence GPL
(>= 2)), published by Fang et al. (2016). Rebuilt by \code{data-raw/outbreak_series.R}.
}
\references{
Fang, L.-Q., Yang, Y., Jiang, J.-F. et al. (2016). Transmission dynamics of Ebola virus disease and
intervention effectiveness in Sierra Leone. \emph{Proceedings of the National Academy of Sciences}
113(16), 4488-4493.

WHO Ebola Response Team (2014). Ebola virus disease in West Africa - the first 9 months of the
epidemic and forward projections. \emph{New England Journal of Medicine} 371(16), 1481-1495.
}
\examples{
ll <- ebola_sierraleone_2014_linelist
cut <- as.Date("2014-10-15")
known <- ll[ll$sample <= cut, ]
est <- estimate_delay(linelist = known, from = "onset", to = "sample", as_of = cut)
est
}
