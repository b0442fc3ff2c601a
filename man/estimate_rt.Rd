\name{estimate_rt}
\alias{estimate_rt}
\alias{vrox_methods}
\alias{vrox_rt}
\title{Estimate the time-varying reproduction number from daily counts}
\description{
Fits the state-space model to a series of daily counts with the inference engine of your choice and
returns Rt for every day, with its median, 50\% and 95\% bands and the probability that Rt exceeds 1,
as an object of class \code{"vrox_rt"} with \code{print}, \code{summary}, \code{plot},
\code{as.data.frame} and \code{predict} methods. \code{vrox_methods} lists the engines that can run.
}
\usage{
estimate_rt(data, serial_interval, method = "lba", settings = list(), model = list(),
            day_of_week = "auto", date_col = "date", count_col = "cases", scores = TRUE,
            fill_gaps = NA, date_format = NULL, type = c("instantaneous", "case"),
            learn_scales = TRUE, keep_fit = FALSE, progress = interactive(), delays = NULL)

vrox_methods()
}
\arguments{
  \item{data}{the daily counts, in any of these forms:
  \itemize{
  \item a numeric vector of daily counts, read as consecutive days (day numbers 1, 2, ...; a numeric
  vector is always taken as daily);
  \item a data frame with a date column and a count column (\code{date_col}, \code{count_col}). Dates
  must be sorted and not repeated; days missing between the first and the last date are filled as set by
  \code{fill_gaps}, and \code{NA} counts are kept as missing reports. An \code{imported} column, if
  present, holds imported cases, and the count column then means local cases;
  \item a data frame laid out as for the sliding-window method: columns \code{dates} and \code{I}, or
  \code{dates}, \code{local} and \code{imported} (recognised without \code{date_col} and
  \code{count_col}; \code{local} becomes the cases and \code{imported} the imported cases);
  \item counts by date as \code{table(onset)} or \code{tapply(cases, date, sum)} give them (a one-way
  table or array named by date): for a table a date it leaves out had no cases, for an array it is a
  missing report as in a data frame (\code{fill_gaps});
  \item a vector of dates, one per case (a line list's onset column, as \code{Date}, date-time, factor or
  text): aggregated to complete daily counts from the first to the last date, days without an onset
  counting 0; cases without a date are left out with a message;
  \item an \code{incidence2} object with daily dates, one count variable and no groups (needs the
  incidence2 package); days it leaves out count 0.
  }
  Dates may be \code{Date}, date-times (the calendar day in their own time zone), factors, or ISO text
  such as \code{"2020-03-01"}; text in another form needs \code{date_format}. A date that does not parse
  is an error naming its row. Counts at a regular step of several days (weekly counts, or counts every
  other day) are refused: give daily counts, disaggregate each period to its days, or add the days between
  with \code{NA} counts. A date far from all the others (a few cases or rows apart from the rest by a gap
  of empty days at least as long as the rest's span), such as a mistyped year, is an error naming its row
  when the gap is a year or more, and a warning otherwise. The series should start with the outbreak: counts
  from before the first day are unknown to the model, so a series that starts in full swing gives inflated
  Rt for its first weeks.}
  \item{serial_interval}{the serial interval, from \code{\link{serial_interval}}.}
  \item{method}{the inference engine, any name of the library's algorithm registry (case-insensitive,
  aliases included); \code{vrox_methods()} lists the engines built in. \code{"lba"} (linear Bayes) is
  fast: its Gaussian moments of the latent state are computed without random numbers, and the paths of the
  state that Rt is read from are drawn from them by backward sampling, so its bands move slightly with the
  seed (\code{set.seed()} reproduces them); the particle engines
  (such as \code{"ffbs"}, \code{"tfs"}, \code{"mcs"}, \code{"pl"}) and the full-Bayes engines (such as
  \code{"mcmc"}) report draws.}
  \item{settings}{a named list of algorithm settings, given to the engine, which fills in the rest
  by its own rules (\code{\link{vrox_default_algo_settings}}; the smoothed paths follow the particles),
  for example \code{list(num_particle = 500,
  do_smoothing = TRUE)} for \code{"ffbs"}. A particle or draw count whose stored states would take more
  than about 4 GB is refused. Some defaults differ from the engines' own: the particle
  smoothers (\code{"ffbs"}, \code{"tfs"}, \code{"mcs"}, \code{"pl"}) smooth (\code{do_smoothing = TRUE}),
  so that Rt of every day uses all the counts and the stored states are paths; for \code{"hva"},
  \code{sample_paths = TRUE}, so that each parameter draw stores a sampled state path and the Rt band
  carries the state's uncertainty as well as the parameters' (set it to \code{FALSE} for the engine's
  narrower band of filter means), and \code{niter = 100}, \code{nsample = 300}, \code{num_particle = 300},
  which keep a year of data to seconds or tens of seconds, by machine and series (2.6 s for the 483 days
  of \code{ebola_sierraleone_2014} on a fast machine; slower machines take up to about half a minute). \code{"lba"} updates the linear predictor at its posterior mode
  (\code{mode_update = TRUE}): the library's own conjugate update weighs each count with the noise of a
  count at the forecast, so a count far below the forecast counts for too little and one far above for too
  much, and its Rt follows a decline days to weeks late (at the end of the Kosovo smallpox outbreak it
  stays near 7 while the counts say about 0.3); the update at the mode uses the count noise at the
  posterior and agrees with the particle engines. \code{mode_update = FALSE} gives the conjugate update.
  The evidence that sets the scales is taken from the same filter. The particle engines \code{"ffbs"}, \code{"tfs"} and \code{"mcs"}
  return only what the Rt table and the forecast read (\code{store = "rt"}, or \code{"minimal"} for
  \code{type = "case"}; see \code{\link{vrox_infer}}), not their whole particle store, unless
  \code{settings} set \code{store} (\code{store = "full"} keeps \code{Theta_stored} in the fits of
  \code{keep_fit = TRUE}; the Rt table is the same). A name the engine does not read is an error that lists
  the valid names and suggests the nearest.}
  \item{model}{a named list of model settings, merged into the default model (see
  \code{\link{vrox_default_model}}) after the serial interval, so any of them can be changed, for example
  \code{list(model = list(obs_dist = "poisson"))} or \code{list(param = list(err = list(var =
  matrix(0.005))))} for a smoother Rt. The front door's base model has no zero inflation and, unless
  \code{day_of_week} is set, no seasonal term. The autoregressive system \code{"identity"} has no
  reproduction number and is refused. Names unknown to the model (at the top level and in its
  \code{model}, \code{param}, \code{season} and \code{zero} lists) and keywords unknown to the
  library (for \code{obs_dist}, \code{link_func}, \code{gain_func}, \code{lag_dist}, \code{sys_eq},
  \code{err_dist}) are errors that list the valid ones and suggest the nearest.}
  \item{day_of_week}{\code{TRUE} adds multiplicative day-of-week reporting factors, \code{FALSE} leaves them
  out, and \code{"auto"} (the default) adds them only where the counts show a weekday pattern: a one-way
  analysis of variance of the detrended log counts (log count minus its centred 7-day mean) on the
  weekday, significant at the 1\% level. Series counted by date of onset usually show none, and effects
  estimated from their noise would only add that noise to Rt and to forecasts; series counted by date of
  report usually show the pattern within a few weeks. With the factors, the expected count of
  a day is multiplied by the factor of its weekday (the weekday of the date, or of the day number for a
  plain vector). The seven factors are estimated once from the counts (log ratio of each count to its
  centred 7-day mean, averaged per weekday, shrunk towards 0 for short series) and their logarithms sum to
  0, so a week's expected total is unchanged; they are kept in \code{weekday_effects} and continue over
  forecasts. Rt is not scaled by them.}
  \item{date_col, count_col}{names of the date and count columns of a data frame \code{data}.}
  \item{fill_gaps}{what a day missing from a data frame of dated counts means: \code{NA} (the default)
  makes it a missing report, with a message saying how many days were filled; \code{0} means no cases
  were seen that day (as for \code{as.data.frame(table(onset))}, which leaves out the days without
  cases).}
  \item{date_format}{the format of text dates when they are not ISO (\code{"\%Y-\%m-\%d"}), for example
  \code{"\%d/\%m/\%Y"}; see \code{\link{strptime}}.}
  \item{scores}{\code{TRUE} computes posterior predictive scores of the fitted days (about 60 replicate
  draws per day); \code{FALSE} skips them, for speed.}
  \item{type}{which reproduction number the table reports: \code{"instantaneous"} (the default), the
  expected cases of a day per unit of infectiousness, as sliding-window estimators report it, or
  \code{"case"}, the reproduction number \eqn{h(\psi_t)} of the cases of a day (see Details).}
  \item{learn_scales}{\code{TRUE} (the default) sets the random walk's variance W and the negative
  binomial size rho from the data (see Details); \code{FALSE} keeps the model's values.}
  \item{progress}{\code{TRUE} (the default in an interactive session) shows progress for the sampling
  engines: a line per grid point of the scales they run at and the engine's own progress lines
  (\code{settings$verbose}).}
  \item{delays}{\code{NULL} (the default: the dates of the counts are taken as they are and their last
  days as complete), or a \code{\link{delays}} object saying what the dates of the counts are and which
  delays lead to them: Rt is then by date of infection, the last days not fully reported are completed
  by a nowcast (\code{nowcast}), and forecasts are of the counts by their own dates, starting from the
  nowcast. See \code{\link{delays}} for the method; posterior predictive \code{scores} are not computed.}
  \item{keep_fit}{\code{TRUE} keeps the engine's raw fits (\code{fit}); by default only what the front
  door shows is kept (at most 1000 paths of the state), which keeps a fit of a year of data small.}
}
\details{
\strong{The model.} The expected count of day t is \eqn{s_t \sum_l \phi_l (y_{t-l} / s_{t-l} + x_{t-l})
h(\psi_{t-l+1})}: the cases behind past counts \eqn{y} and imported cases \eqn{x} weighted by the serial
interval \eqn{\phi}, each cohort multiplied by its reproduction number \eqn{h(\psi)} (softplus by
default), and \eqn{s_t} the day's reporting factor (1 without \code{day_of_week}). The reporting factor
acts on reporting only: a count thinned at a weekend stands for \eqn{y_t / s_t} cases, and those are what
infect later days. \eqn{\psi} follows a Gaussian random walk with variance W, from \eqn{\psi_0 \sim
N(0, 9)} for every engine (Rt at the start anywhere from near 0 to about 6); counts are negative binomial with
size rho. Every engine sees the same transfer: a missing day or an imported case changes only the
infectiousness it touches, never the linearisation of days far from it.

\strong{Scales from the data.} Real outbreaks differ by orders of magnitude in how fast Rt moves and how
noisy counts are, so fixed W and rho give confident and wrong answers. With \code{learn_scales = TRUE}
the front door weighs a grid of W (\eqn{4^{-4}} to 1) and rho (1 to 1000) by the evidence
\eqn{p(y \mid W, \rho)}, the product of the linear Bayes filter's one-step-ahead predictive densities,
under a proper prior (\eqn{\log W \sim N(\log 0.03, 1.5^2)}, \eqn{\log \rho \sim N(\log 10, 2.5^2)}).
Where the evidence peaks at an edge of the grid the search goes on outwards (W from \eqn{4^{-6}} to 16, rho
from 0.1 to \eqn{10^4}); a peak still on the edge is reported in \code{alerts}.

\strong{A pace of change that can vary.} One W for a whole series would tie a quiet stretch, or the
sparse first weeks, to the wave that follows. So the grid points are the states of a Markov chain that
keeps its point from one day to the next with probability \eqn{1 - \epsilon} and otherwise moves to a
point drawn from the prior; each point's one-step predictive densities are the chain's emissions, and the
forward-backward recursions give every day's posterior over the points (dynamic model averaging). The
switching rate \eqn{\epsilon} is weighed by the evidence over 0, \eqn{10^{-3}}, ..., \eqn{10^{-1}}; at 0
every day has the same weights, the model average of the whole series. The engine then runs at the few
points that carry most weight on some day (up to 5 for \code{"lba"}, 3 for the others), and each day's
Rt is the mixture of their draws with that day's weights (\code{scales$daily}, \code{scales$switching}).

\strong{Which days are informed.} The engines see the series from the first day with a case (or an
imported case); that day seeds the recursion and is never scored. Whether the counts inform a day's Rt
is measured: the prior of Rt, \eqn{\psi \sim N(h^{-1}(1), 1)} (a 95\% band of about 0.22 to 2.58), is
updated with the counts of the week ending on that day as if Rt were constant over it, and the day is
informed when that posterior moves at least 0.1 nats (Kullback-Leibler divergence) from the prior, about
what a week of zeros says where one case was expected. A day without a case needs information of its own
(a zero where about a quarter of a case was expected). Days before the first case carry the prior; an
uninformed day of the fit carries the equal mixture of the fit's draws (the random walk's interpolation
between informed days) and the prior, so that \eqn{P(R_t > 1)} stays between 0.25 and 0.75. Days with
cases that earlier cases can hardly have infected (more than Rt = 20 would give) are informed, Rt is
large there, and \code{alerts} says so. Missing counts (\code{NA}) are skipped by the likelihood while
the state carries on; in the infectiousness of later days they count as the mean of the (reporting
adjusted) observed days around them.

\strong{Alerts.} \code{alerts} lists what a user should know before reading the headline: cases that
earlier cases can hardly have infected, a scale whose evidence peaks at the end of the range searched, and
a last count far below its one-day-ahead predictive band (below its 0.5\% quantile), a likely incomplete
report that drags the latest Rt down.

\strong{Which Rt.} \eqn{h(\psi_s)} is the reproduction number of the cases of day \eqn{s-1}; it is learned
from their offspring, which appear over the following serial interval, so it is barely identified for
the last serial interval of the series. The counts of day t measure the instantaneous reproduction
number \eqn{R_t = \sum_l w_{t,l} h(\psi_{t-l+1})} with \eqn{w_{t,l} \propto \phi_l (y_{t-l} + x_{t-l})},
the infectiousness-weighted mean over the cohorts that infect day t. It is computed path by path from
the posterior draws (for \code{"lba"}, from its joint paths drawn by backward sampling) and is the
default.

Every engine is summarised the same way from those paths: quantiles are Hyndman and Fan's definition 5,
\eqn{P(R_t > 1)} is the share of paths above 1. Growth rates \eqn{r} solve the Euler-Lotka relation
\eqn{1/R = \sum_l \phi_l e^{-r l}} at each quantile of Rt.

Random numbers come from R's generator, so \code{set.seed} reproduces every result.
}
\value{
\code{estimate_rt}: an object of class \code{"vrox_rt"}, a list with
\item{data}{data frame of \code{date} and \code{cases} (the date is the day number for a plain vector).}
\item{rt}{data frame, one row per day: \code{date}, \code{cases}, \code{Rt_median}, \code{Rt_lower_50},
\code{Rt_upper_50}, \code{Rt_lower_95}, \code{Rt_upper_95}, \code{prob_above_1}, \code{informed}, and the
growth rate per day with its band and the doubling or halving time (\code{growth_median},
\code{growth_lower_95}, \code{growth_upper_95}, \code{doubling_time}, \code{halving_time}).}
\item{draws}{matrix of Rt draws, one row per fitted day (from the first case on; the row names are the
dates) and one column per draw, for engines that store draws; otherwise \code{NULL}.
\code{as.data.frame(fit, draws = TRUE)} gives them as a long table over every day.}
\item{posterior}{the pooled posterior the table, forecasts and scores are computed from: \code{psi}
(one path of \eqn{\psi} per column over the fitted days), the per-path \code{W} and \code{rho}, and
\code{sampled} (\code{FALSE} for the quantile grid of a Gaussian posterior).}
\item{scales}{with \code{learn_scales}: \code{grid} (the evaluated W, rho, log evidence and posterior
weight), \code{summary} (posterior estimate and 95\% interval of W and rho), \code{switching} (the
posterior over the switching rate), \code{daily} (each day's weights over the grid points the engine ran
at) and \code{edge} (where the evidence still peaks at an end of the range searched).}
\item{weekday_effects}{the seven log reporting factors (Sunday first) where weekday effects were used;
\code{NULL} otherwise.}
\item{fit_start, fitted_counts}{the first fitted day and the counts the engines saw.}
\item{gain, serial_interval, method, model, settings}{the gain keyword, the serial interval, the canonical
method keyword, and the model and algorithm settings used.}
\item{fit}{with \code{keep_fit = TRUE}, the engine's fits (one per grid point it ran at) as returned by
\code{\link{vrox_infer}}; otherwise \code{NULL}.}
\item{diagnostics}{named list: what the engine reports (log marginal likelihood, minimum particle
effective sample size, acceptance rates) and, where draws exist, the effective sample size
(\code{\link{ess_cpp}}) and split R-hat (\code{\link{split_rhat_cpp}}) of the Rt draws, as the minimum or
maximum over days and on the last day.}
\item{scores}{posterior predictive CRPS, coverage, width and interval score of the 95\% band of
replicate series, or \code{NULL} (\code{scores = FALSE}, or an observation model without a count
distribution).}
\item{elapsed}{seconds spent fitting (\code{fit}: learning the scales and running the engine, for every
candidate of an uncertain serial interval) and in the whole call (\code{total}).}
\item{alerts}{remarks about the fit to read with its headline (see Details); \code{character(0)} when
none.}
\item{warnings}{the warnings the call raised (also raised as R warnings), for reports; \code{character(0)}
when none.}
\item{nowcast, delays, rt_date, infections}{with \code{delays}: the completed last days, the delays used,
what the dates of Rt are, and the imputed infections (see \code{\link{delays}}); \code{NULL} otherwise.}
\code{vrox_methods}: a character vector of canonical method keywords.
}
\seealso{\code{\link{summary.vrox_rt}}, \code{\link{predict.vrox_rt}}, \code{\link{estimate_rt_many}},
\code{\link{vrox_report}},
\code{\link{vrox_infer}}}
\examples{
data(hagelloch)
fit <- estimate_rt(hagelloch, serial_interval(mean = 11.7, sd = 2))
fit
head(as.data.frame(fit))
vrox_methods()

# a line list: one onset date per case
onset <- rep(hagelloch$date, hagelloch$cases)
fit_ll <- estimate_rt(onset, serial_interval(11.7, 2))

# dated counts with days missing: NA (missing reports) by default, or 0
gappy <- hagelloch[-c(20, 21), ]
fit_na <- estimate_rt(gappy, serial_interval(11.7, 2), fill_gaps = 0)
tab <- as.data.frame(table(date = onset), responseName = "cases")
fit_tab <- estimate_rt(tab, serial_interval(11.7, 2), fill_gaps = 0)

# dates written day/month/year
dmy <- data.frame(date = format(hagelloch$date, "\%d/\%m/\%Y"), cases = hagelloch$cases)
fit_dmy <- estimate_rt(dmy, serial_interval(11.7, 2), date_format = "\%d/\%m/\%Y")

# the sliding-window layout, with imported cases
sw <- data.frame(dates = hagelloch$date, local = hagelloch$cases,
                 imported = c(1, rep(0, nrow(hagelloch) - 1)))
fit_sw <- estimate_rt(sw, serial_interval(11.7, 2))

# an incidence2 object
if (requireNamespace("incidence2", quietly = TRUE)) {
  inc <- incidence2::incidence(data.frame(onset = onset), date_index = "onset")
  fit_inc <- estimate_rt(inc, serial_interval(11.7, 2))
}
set.seed(1)
pf <- estimate_rt(hagelloch, serial_interval(11.7, 2), method = "ffbs",
                  settings = list(num_particle = 200, do_smoothing = TRUE, num_smooth = 200))
summary(pf)
}
