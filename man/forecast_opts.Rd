\name{forecast_opts}
\alias{forecast_opts}
\alias{print.vrox_forecast_opts}
\title{Settings of the forecaster: its members, how they are weighted, and every constant}
\description{
Every constant that \code{\link[=predict.vrox_rt]{predict}} uses to forecast counts from a fit lives here,
checked once. Pass the result as \code{predict(fit, opts = forecast_opts(...))}. The defaults and the
reasons for them are given below.
}
\usage{
forecast_opts(members = c("renewal", "damped", "persistence", "smoothed"),
              weights = "stacked",
              renewal_damping = 1, damping = 0.7, damping_decline = damping^(1/3),
              stack_origins = 8, stack_every = 7, stack_horizon = 14, stack_draws = 50,
              stack_history = 21,
              stack_prior = c(renewal = 0, damped = 0.3, persistence = 0.35, smoothed = 0.35),
              stack_prior_origins = 4, stack_decay = 0.8, stack_scale = c("members", "level"),
              stack_bootstrap = 100,
              weight_step = 0.05,
              level_days = 7, trend_damping = 0.8, trend_damping_decline = trend_damping^(1/3),
              drift_days = 28, drift_cap = 0.7, noise_days = 28,
              smooth_days = 56,
              smooth_alpha = c(0.05, 0.1, 0.15, 0.2, 0.3, 0.4, 0.5, 0.7, 0.9),
              smooth_beta = c(0, 0.02, 0.05, 0.1, 0.2, 0.3),
              smooth_phi = c(0.8, 0.9, 0.95),
              max_gb = 4)
\method{print}{vrox_forecast_opts}(x, ...)
}
\arguments{
  \item{members}{the members of the forecast, any of:
    \describe{
      \item{\code{"renewal"}}{the core: the renewal projection from each posterior path's own state on the
        last day. Every cohort still infectious starts at the path's instantaneous Rt of that day, each new
        cohort's reproduction number takes a step of the fitted random walk (the path's own \eqn{W}), and
        the counts are drawn through the renewal equation with the path's negative binomial size and the
        fit's weekday factors. Growth or decline carries on at the fitted Rt, and the band widens at the
        pace of change the fit learned. It is the model's own predictive distribution.}
      \item{\code{"damped"}}{the same projection with log Rt shrunk towards 0 every day, for every cohort
        still infectious (\code{damping}). Depletion of susceptibles, changes of behaviour and control
        end most growth within days or weeks, and they act on everyone infectious at a date.}
      \item{\code{"persistence"}}{a local level at the mean of the last \code{level_days} days with a
        damped trend, a heavy-tailed drift of the level and negative binomial counts (below). It ignores the
        fit and fails at other times than the renewal members (in sustained growth or decline, not at a
        turn the fit cannot see yet).}
      \item{\code{"smoothed"}}{as \code{"persistence"}, but level and trend of the last day come from
        damped-trend exponential smoothing whose weights the series' own one-day-ahead errors choose.}
    }}
  \item{weights}{\code{"stacked"} (the default): each member's share of the draws is earned by the series'
    own past (see Details). Or a named vector of fixed weights over the members (normalised to sum to 1).}
  \item{renewal_damping}{the daily damping of log Rt in the \code{"renewal"} member: 1, the fit's own
    random walk, so that the core member is the model's predictive distribution; below 1 it shrinks log Rt
    towards 0 as \code{"damped"} does.}
  \item{damping, damping_decline}{the daily factor by which the \code{"damped"} member shrinks log Rt above
    0 (growth) and below 0 (decline). 0.7 gives a half-life of about two days: the Rt of the last serial
    interval rests on few offspring and a growth held for two weeks overshoots at most turns. A decline is
    damped more weakly (\eqn{0.7^{1/3}}{0.7^(1/3)}, a half-life of about six days): a decline under
    control persists for weeks, and returning Rt to 1 within days would send the projection back up
    towards the infectiousness of a serial interval ago.}
  \item{stack_origins, stack_every, stack_horizon}{the weights are earned at up to \code{stack_origins}
    past days, \code{stack_every} days apart before the last day, each scored over the next
    \code{stack_horizon} days (those already observed). Eight weekly origins cover the last two months:
    long enough to see several generations of the epidemic, short enough that what earned the weights is
    still the current phase. The horizon matches the forecasts users ask for (up to two weeks), and
    the weights do not depend on the horizon asked, so a forecast's first days do not change with it.}
  \item{stack_draws}{draws per member at each past origin. The scores need only means of absolute
    differences, and over the many origin-days of a stacking window 50 draws estimate them well enough
    that more change the weights little; the stacking then costs less than the fit.}
  \item{stack_history}{the fewest fitted days an origin must have behind it: with less than three weeks
    the Rt of the origin rests on too few generations to judge the renewal members by.}
  \item{stack_prior, stack_prior_origins}{the weights are pulled towards \code{stack_prior} as if it had
    been earned at \code{stack_prior_origins} origins: \eqn{w = (n \hat w + n_0 w_0) / (n + n_0)}{w = (n w_stacked + n0 w_prior) / (n + n0)},
    \eqn{n} the origins scored. An outbreak's past phases (a growth that has since stalled) are an
    imperfect guide to its next one, and a short series has few origins, so the prior keeps a third of
    the weight even after a full stacking window and most of it on a series with one or two origins. The
    prior is the pool that forecasts outbreak series well when nothing is known about the series: the
    damped projection with the two persistence members, which fail at different times (a pool's CRPS is
    at most the mean of its members'). The undamped projection starts at 0 and earns its weight where the
    series' own past shows growth or decline that persists, as a renewal process with a steady Rt does.
    Members left out of \code{members} are dropped from the prior; a prior without weight on the chosen
    members becomes equal weights.}
  \item{stack_bootstrap}{the stacked weights are averaged over this many Bayesian-bootstrap reweightings
    of the origins (0: the plain minimum). Stacking weights from a handful of origins jump between corners
    of the simplex; averaged over reweightings, a member that wins at every origin keeps its weight, while
    one whose advantage rests on one or two origins keeps only part of it.}
  \item{stack_decay}{each origin's scores count \code{stack_decay} times as much as those of the origin a
    week later: the recent past says most about the next weeks.}
  \item{stack_scale}{how each origin's scores are scaled before they are added up: by the members' mean
    CRPS at that origin (\code{"members"}, the default), so that every origin counts alike whatever the
    size of the epidemic and whatever the phase, or by the level of its last week plus 1 (\code{"level"}).}
  \item{weight_step}{the weights minimise the stacked CRPS over the grid of the simplex with this step
    (it must divide 1). The CRPS of a pool is convex in its weights, so the grid's best point is within a
    step of the optimum.}
  \item{level_days}{the days whose mean is the persistence level (a week holds every weekday once).}
  \item{trend_damping, trend_damping_decline}{the daily damping of the persistence trend in growth and in
    decline. The growth rate of the last week against the week before (shrunk towards 0 by its own noise)
    continues, damped: an epidemic curve keeps some momentum from one week to the next, but a trend held
    for two weeks overshoots at every turn. With 0.8 at most about four days of growth are added, and a
    decline (damped by \eqn{0.8^{1/3}}{0.8^(1/3)}) runs on for about two weeks, for the reason the
    damped member damps declines more weakly.}
  \item{drift_days, drift_cap}{the level drifts on the log scale as fast as the trailing weekly mean moved
    over the last \code{drift_days} days, with Laplace steps: the weekly changes of outbreak curves are
    heavy-tailed (most weeks change little, a few a lot), and a normal drift of the same variance makes
    the central band too wide and the outer band too narrow. The Laplace scale is capped at
    \code{drift_cap} (a log-level sd of about 1), which keeps the drift's mean finite.}
  \item{noise_days}{the days whose spread around their centred 7-day mean sets the persistence members'
    negative binomial size (around the centred mean, so that a trend or a weekly pattern is not taken for
    noise).}
  \item{smooth_days, smooth_alpha, smooth_beta, smooth_phi}{the window and the grid of the damped-trend
    exponential smoothing (level weight \eqn{\alpha}, trend weight \eqn{\beta}, trend damping
    \eqn{\phi}). The point with the least one-day-ahead error on the square-root scale (which steadies
    the variance of counts) is taken: how many days a level should average over depends on the series
    (a week lags a fast turn in large counts, and is too short to tell a level from noise in a handful of
    cases). Eight weeks hold enough days to choose among the grid's 162 points.}
  \item{max_gb}{a forecast that would keep more memory than this for its draws is refused before it
    starts.}
  \item{x}{a \code{"vrox_forecast_opts"} object.}
  \item{...}{ignored.}
}
\details{
\strong{Stacking.} At each past origin \eqn{o} every member forecasts from what was known at \eqn{o}: the
persistence members read the counts up to \eqn{o}; the renewal members start from the Rt of day \eqn{o}
given the counts up to \eqn{o} alone: the linear Bayes filter's state at \eqn{o} with the fit's scales
(the state a fit cut at \eqn{o} ends in; one pass of the filter gives every origin's), from whose draws
the instantaneous Rt of day \eqn{o} is read. The fit's own Rt of a past day is
smoothed, that is, it has seen the counts that came after; scoring forecasts from it would credit the
renewal members with what they could not have known. The scales and the weekday factors come from the
whole series. The CRPS of a pool \eqn{\sum_m w_m F_m}{sum_m w_m F_m} is
\eqn{\sum_m w_m E|X_m - y| - \frac12 \sum_{m,m'} w_m w_{m'} E|X_m - X_{m'}|}{sum_m w_m E|X_m - y| - (1/2) sum_{m,m'} w_m w_m' E|X_m - X_m'|},
so the scores of all origin-days add up into one linear and one quadratic term, and the weights
that minimise it are found on the simplex grid. \code{summary()} of a forecast shows the weights, the
stacked weights before the pull towards the prior, and each member's CRPS at the past origins.

Random numbers: stacking draws first (the Rt draws of every past origin, latest first; the persistence
members, each for every origin at once; the renewal members of every origin together; the bootstrap
reweightings), then the members of the forecast in the order of \code{members}; \code{set.seed}
reproduces the forecast.

Each member's draws are whole paths over the horizon, so sums over days (a week's total) keep their joint
spread. A series whose last \code{level_days} days hold no count has no persistence members. Fits whose
model the renewal members do not cover (a link other than the identity, a seasonal term, the
\code{"nbinomp"} family) are forecast by the library's own forecaster (\code{\link{vrox_forecast}}).
}
\value{An object of class \code{"vrox_forecast_opts"}: a list of the checked settings.}
\seealso{\code{\link{predict.vrox_rt}}}
\examples{
forecast_opts()
# the fit's own random walk alone
forecast_opts(members = "renewal", weights = c(renewal = 1))
# fixed weights, no stacking
forecast_opts(weights = c(damped = 0.4, persistence = 0.3, smoothed = 0.3))
}
