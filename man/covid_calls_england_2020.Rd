\name{covid_calls_england_2020}
\alias{covid_calls_england_2020}
\docType{data}
\title{COVID-19 in England, 2020: daily NHS telephone triages}
\description{
Daily number of potential COVID-19 cases triaged through the NHS 111 and 999 telephone services in
England, from 18 March to 20 September 2020: a long series of large counts covering the first wave,
the summer trough and the start of the autumn rise, with marked day-of-week effects.
}
\usage{data(covid_calls_england_2020)}
\format{A data frame with 187 rows (18 March to 20 September 2020, one row per day) and columns
\describe{
  \item{\code{date}}{calendar date (\code{Date}) of the call.}
  \item{\code{cases}}{number of potential COVID-19 triages that day, all of England.}
}}
\details{
Triages are a proxy for symptomatic infections, counted by date of contact rather than of onset. A
serial interval with mean 4.7 days and standard deviation 2.9 days (Nishiura, Linton and
Akhmetzhanov, 2020) is a common choice: use \code{serial_interval(mean = 4.7, sd = 2.9)}; the weekly
pattern is strong, and the default \code{day_of_week = "auto"} finds it within a few weeks.
}
\source{
Data set \code{covid19_england_nhscalls_2020} of the R package \pkg{outbreaks} (version 1.9.0,
licence GPL (>= 2)), from the NHS Pathways data published by NHS Digital (Open Government Licence),
cleaned by Q. Leclerc. The 111 online assessments are left out; calls are summed over sex, age and area by
\code{data-raw/outbreak_series.R} of this package's sources.
}
\references{
Nishiura, H., Linton, N. M. and Akhmetzhanov, A. R. (2020). Serial interval of novel coronavirus
(COVID-19) infections. \emph{International Journal of Infectious Diseases} 93, 284-286.
}
\examples{
fit <- estimate_rt(covid_calls_england_2020, serial_interval(mean = 4.7, sd = 2.9), scores = FALSE)
tail(fit$rt)
}
