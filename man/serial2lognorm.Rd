\name{serial2lognorm}
\alias{serial2lognorm}
\alias{lognorm2serial}
\title{Convert between a serial interval's moments and lognormal parameters}
\description{
\code{serial2lognorm} gives the mean and variance of the log of a lognormal variable whose mean
is \code{m} and variance \code{v}; \code{lognorm2serial} is its inverse.
}
\usage{
serial2lognorm(m, v)
lognorm2serial(mu, sigma2)
}
\arguments{
  \item{m, v}{mean and variance of the serial interval (in days and days squared).}
  \item{mu, sigma2}{mean and variance of the log serial interval.}
}
\value{A numeric vector of length 2: \code{c(mu, sigma2)} for \code{serial2lognorm},
\code{c(mean, variance)} for \code{lognorm2serial}.}
\examples{
p <- serial2lognorm(2.6, 1.5^2)   # influenza: mean 2.6 days, sd 1.5 days
lognorm2serial(p[1], p[2])
}
