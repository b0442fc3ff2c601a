\name{dlognorm0}
\alias{dlognorm0}
\alias{dnbinom0}
\title{Discretised lag (serial-interval) weights}
\description{
\code{dlognorm0} gives the weights of a lognormal lag discretised on days 1, ..., nL:
\eqn{\phi_1 = F(1)} and \eqn{\phi_d = F(d) - F(d - 1)}, with \eqn{F} the lognormal distribution
function. The weights are not renormalised: they sum to \eqn{F(nL)}.
\code{dnbinom0} gives negative-binomial weights, \eqn{\phi_l} being the probability of
\eqn{l - 1} failures with failure probability \code{kappa} and size \code{r}.
}
\usage{
dlognorm0(nL, mu, sigma2)
dnbinom0(nL, kappa, r)
}
\arguments{
  \item{nL}{number of lags (a non-negative whole number; fractions are dropped).}
  \item{mu, sigma2}{mean and variance of the log of the lag.}
  \item{kappa}{failure probability, in (0, 1).}
  \item{r}{size, positive.}
}
\value{An \code{nL} x 1 numeric matrix of weights, lag 1 first.}
\examples{
p <- serial2lognorm(2.6, 1.5^2)
dlognorm0(10, p[1], p[2])
dnbinom0(3, 0.5, 2)
}
