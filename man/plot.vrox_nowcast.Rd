\name{plot.vrox_nowcast}
\alias{plot.vrox_nowcast}
\alias{print.vrox_nowcast}
\title{The counts as reported beside their nowcast}
\description{
Plots the last days of the \code{nowcast} of a fit with \code{\link{delays}}: the counts as reported
(points) and the nowcast of the complete counts (median with 50\% and 95\% bands).
}
\usage{
\method{plot}{vrox_nowcast}(x, days = 42, main = "Nowcast of the last days", ...)
\method{print}{vrox_nowcast}(x, ...)
}
\arguments{
  \item{x}{the \code{nowcast} of a fit from \code{\link{estimate_rt}} with \code{delays}.}
  \item{days}{how many of the last days to show.}
  \item{main}{plot title.}
  \item{...}{ignored by \code{plot}; passed to \code{print.data.frame} by \code{print}.}
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{delays}}.}
