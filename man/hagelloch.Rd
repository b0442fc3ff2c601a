\name{hagelloch}
\alias{hagelloch}
\docType{data}
\title{Measles in Hagelloch, 1861: daily incidence}
\description{
Daily number of measles cases by date of onset of prodromal symptoms during the 1861-1862
outbreak in the village of Hagelloch near Tübingen, Germany, in which 188 children fell ill.
}
\usage{data(hagelloch)}
\format{A data frame with 87 rows (30 October 1861 to 24 January 1862, one row per day) and columns
\describe{
  \item{\code{date}}{calendar date (\code{Date}).}
  \item{\code{cases}}{number of cases whose prodrome began that day.}
}}
\details{
The serial interval of measles has a mean of about 11.7 days (Vink, Bootsma and Wallinga, 2014);
the examples use a lognormal serial interval with that mean and a standard deviation of 2 days.
}
\source{
Pfeilsticker, A. (1863). \emph{Beiträge zur Pathologie der Masern mit besonderer Berücksichtigung der
statistischen Verhältnisse}. M.D. thesis, Eberhard-Karls-Universität Tübingen. The individual
records were transcribed by Oesterle, H. (1992), \emph{Statistische Reanalyse einer Masernepidemie 1861 in
Hagelloch}, M.D. thesis, Tübingen. The historical data are in the public domain; the daily counts
here were aggregated from the individual onset dates.
}
\references{
Vink, M. A., Bootsma, M. C. J. and Wallinga, J. (2014). Serial intervals of respiratory infectious
diseases: a systematic review and analysis. \emph{American Journal of Epidemiology} 180(9), 865-875.
}
\examples{
data(hagelloch)
plot(hagelloch$date, hagelloch$cases, type = "h")
}
