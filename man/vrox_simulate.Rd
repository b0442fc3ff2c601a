\name{vrox_simulate}
\alias{vrox_simulate}
\title{Simulate a Count Series from a Model}
\description{
Draws one synthetic series of counts from the state-space model described by a
model settings list: a latent state path, the transfer of past counts into the
expected count, the link, optional zero inflation and the observation
distribution. All random numbers come from R's generator, so
\code{set.seed} reproduces the result.
}
\usage{
vrox_simulate(model_settings, ntime, y0, z = NULL)
}
\arguments{
  \item{model_settings}{a model settings list, as returned (and possibly
    modified) by \code{vrox_default_model()}.}
  \item{ntime}{number of time steps after time 0: a single finite,
    non-negative number, truncated toward zero (2.9 simulates 2 steps); at
    most 2147483646.}
  \item{y0}{the value of the series at time 0 (a finite number).}
  \item{z}{\code{NULL}, or a numeric vector of zero-inflation indicators
    (1: the count process is active, any other value: structural zero)
    filling the last \code{length(z)} of the \code{ntime + 1} time points;
    time 0 and any time not covered are 0 and 1 respectively. It may not be
    longer than \code{ntime + 1} nor contain missing or infinite values.
    When some time after 0 is a structural zero, zero inflation is switched
    on. When \code{NULL}, the indicators are drawn from the model's indicator
    chain (all active when zero inflation is off).}
}
\details{
The latent state psi is a Gaussian random walk started at the state error's
\code{w0} with variance \code{W} (the element \code{[1, 1]} of
\code{param$err$var}); with \code{W} below 2.220446e-16 there is no
disturbance and psi is 0 throughout. With \code{param$err$full_rank = TRUE}
every element of the state vector receives noise with the full covariance.

Seasonality: the effect at time t is \code{val[t mod p + 1]}, for the
regression form (\code{season$in_state = FALSE}) as well as for effects carried
in the state (\code{in_state = TRUE}), where the seasonal block of the initial
state holds the coefficients and the system equation rotates it one position
per step.

With the system equation \code{"nbinom"} the lag distribution is not truncated
(\code{nlag} equals \code{ntime}); with \code{"identity"} the initial state holds
the autoregressive coefficients given in \code{param$lag}.

Random draws are made in this order: the seasonal coefficients not given by
\code{season$init}, the indicator chain, the state disturbances, then, for each
time in turn, the full-rank state noise and one observation draw (none at a
structural zero).

If no finite count can be drawn at some time (a mean outside the range of the
observation distribution, such as a negative Poisson mean, or a series that
grows until it overflows), that count is \code{NaN}, as with R's own random
generators; the \code{NaN} carries over to the later means, and a warning
names the first such time.
}
\value{
A named list, in this order:
  \item{y}{1 x (ntime + 1) matrix of the simulated counts, \code{y[1] = y0}.}
  \item{nlag}{the number of lags used.}
  \item{psi}{1 x (ntime + 1) matrix, the latent state path.}
  \item{Rt}{1 x (ntime + 1) matrix, the gain h(psi); absent for the system
    equation \code{"identity"}.}
  \item{Theta}{state dimension x (ntime + 1) matrix of the state vectors.}
  \item{ft}{1 x (ntime + 1) matrix, the linear predictor; \code{ft[1] = y0}.}
  \item{lambda}{1 x (ntime + 1) matrix, the mean after the link;
    \code{lambda[1] = y0}.}
  \item{prob}{1 x (ntime + 1) matrix of the probabilities that the count
    process is active; only when zero inflation is on.}
  \item{z}{1 x (ntime + 1) matrix of the indicators; only when zero inflation
    is on.}
}
\examples{
set.seed(1)
sim <- vrox_simulate(vrox_default_model(), ntime = 50, y0 = 10)
plot(sim$y[1, ], type = "h")

# weekly seasonality carried in the state, no state noise
m <- vrox_default_model()
m$season <- list(in_state = TRUE, period = 7, init = c(2, 2, 3, 4, 4, 3, 1))
m$param$err$var <- matrix(0)
m$zero$inflated <- FALSE
sim <- vrox_simulate(m, 28, 5)
}
