\name{split_rhat_cpp}
\alias{split_rhat_cpp}
\alias{ess_cpp}
\title{Convergence diagnostics: split R-hat and effective sample size}
\description{
\code{split_rhat_cpp} computes the split potential scale reduction factor: each chain is cut
into its first and last halves (the middle draw of an odd length is dropped), rows with a
non-finite value in any half are removed, and the between- and within-chain variances of the
halves are compared. Values near 1 indicate agreement.
\code{ess_cpp} computes the effective sample size of one chain from its autocovariances
(computed by FFT), summing consecutive pairs of autocorrelations until a pair turns negative.
Non-finite values are dropped first; a constant chain returns its length.
}
\usage{
split_rhat_cpp(draws)
ess_cpp(x)
}
\arguments{
  \item{draws}{numeric matrix, one row per iteration and one column per chain (at least 4 rows).}
  \item{x}{numeric vector, one chain.}
}
\value{A single number.}
\examples{
set.seed(1)
d <- matrix(rnorm(400), 100)
split_rhat_cpp(d)
ess_cpp(cumsum(rnorm(500)))
}
