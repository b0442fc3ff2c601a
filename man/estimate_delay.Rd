\name{estimate_delay}
\alias{estimate_delay}
\title{A reporting delay estimated from a line list, a reporting triangle or snapshots}
\description{
Estimates the delay from a reference date (such as symptom onset) to the report from the data that
show it, corrected for right truncation, with posterior draws that carry its uncertainty into the
nowcast. The result goes to \code{\link{delays}} as \code{reporting}.
}
\usage{
estimate_delay(linelist = NULL, triangle = NULL, snapshots = NULL, from = "onset", to = "report",
               count_col = "cases", date_col = "date", as_of = NULL, window = NULL,
               half_life = 14, max_delay = 60, draws = 200)
}
\arguments{
  \item{linelist}{a data frame with one row per case and two date columns, named by \code{from} and
  \code{to}. Cases without both dates are left out with a message, and so are cases whose second date
  comes first; cases reported after \code{as_of} are not known at that day and are left out.}
  \item{triangle}{counts by reference date and delay: a matrix (rows: reference dates, as dates in the
  row names or consecutive days; columns: delays 0, 1, ...; \code{NA} or 0 where not observed yet), a
  data frame whose first column holds the reference dates and the others the delays, or a data frame in
  long form with the columns \code{from}, \code{to} and \code{count_col}.}
  \item{snapshots}{the series as known on several days: a list of series (data frames with the columns
  \code{date_col} and \code{count_col}, or vectors of counts of days 1, 2, ...) named by the day each was
  known, or a data frame with the columns \code{as_of}, \code{date_col} and \code{count_col}. What was
  added between two snapshots was reported in between; counts that went down are read as no new
  report.}
  \item{from, to}{the column names of the reference date and of the report date.}
  \item{count_col, date_col}{the column names of the counts and of their dates (triangle in long form,
  snapshots).}
  \item{as_of}{the day the data were known (a date or a day number). By default the last report
  (line list, long triangle), the last reference date (wide triangle), or the last snapshot.}
  \item{window}{how many days of recent reference dates the estimate uses. By default the last 4 weeks
  (at least twice the 95th percentile of the delays seen), widened a week at a time until they hold 200
  cases: reporting speeds up and slows down over an epidemic, and the delay of the last days is that
  of recent cases.}
  \item{half_life}{within the window, the counts of a reference date \eqn{T - a} days old weigh
  \eqn{2^{-a / \code{half\_life}}} (a discounted likelihood), so that a recent change of the delay shows
  at once; \code{Inf} weighs every date the same.}
  \item{max_delay}{the longest delay in days (at most 60); longer delays are counted at it.}
  \item{draws}{the number of posterior draws kept as candidates (at most 10000).}
}
\details{
At the day \eqn{T} the data are known, a case of reference date \eqn{s} with delay \eqn{d} is seen only if
\eqn{s + d \le T}, so the delays seen among recent cases are the short ones and their plain distribution
is too short exactly where a nowcast needs it. The likelihood of the cases seen factorises over the
reverse hazards \eqn{r_d = F(d-1)/F(d)}, each a binomial among the reference dates that could show a
delay of \eqn{d}; its maximum is the nonparametric (Lynden-Bell) estimate. With a
Beta(1/2, 1/(2D)) prior on each (\eqn{D} the longest delay seen) the posterior is a product of
independent betas, and the delay's uncertainty is drawn exactly. Snapshots taken less often than daily
only bound each case's delay to an interval; the delay is then estimated by EM (self-consistency with
truncation) and the reverse hazards are drawn from the completed counts.

The series to fit is the one known at \code{as_of}: the counts by reference date of the cases of the line
list reported by then, the row sums of the triangle, or the latest snapshot; give it to
\code{\link{estimate_rt}} with \code{delays = delays(..., reporting = <this estimate>)}.

From a line list or a daily triangle the estimate also measures how much the share of a day's cases
reported by a given delay varies from day to day beyond the binomial (\code{concentration}
\eqn{\kappa}: a day's share is Beta(\eqn{\kappa F}, \eqn{\kappa(1 - F)})), by moments over the days of
the last 13 weeks whose cases are nearly all in; the nowcast uses it.
}
\value{
An object of class \code{"vrox_delay"} (see \code{\link{delay}}) whose \code{pmf} is the posterior mean
and \code{set} the posterior draws, with \code{source}, \code{cases} (the cases used), \code{as_of},
\code{window} and \code{concentration}.
}
\seealso{\code{\link{delays}}, \code{\link{estimate_rt}}.}
\examples{
set.seed(1)
onset <- rep(1:40, each = 20)
report <- onset + rpois(length(onset), 4)
known <- data.frame(onset, report)[report <= 40, ]
mean(known$report - known$onset)        # too short: the long delays of late cases are missing
est <- estimate_delay(linelist = known, as_of = 40)
est$mean
}
