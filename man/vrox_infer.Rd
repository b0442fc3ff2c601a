\name{vrox_infer}
\alias{vrox_infer}
\alias{vrox_default_algo_settings}
\title{Infer the latent state (and Rt) of a count series}
\description{
Fits the state-space model given by \code{model_settings} to the counts \code{y} with the inference
method named by \code{method}, and returns the fit. \code{vrox_default_algo_settings} returns the
default algorithm settings of a method.
}
\usage{
vrox_infer(model_settings, y, method, algo_settings, X, prepend_zero)
vrox_default_algo_settings(method)
}
\arguments{
  \item{model_settings}{model settings list, see \code{\link{vrox_default_model}}.}
  \item{y}{numeric vector of counts, time 0 first (non-negative and finite, except for the Gaussian
  observation model, which allows negative values).}
  \item{method}{inference method keyword, case-insensitive: \code{"lba"} (also \code{"lbe"},
  \code{"linearbayes"}, \code{"linear_bayes"}) runs the linear Bayes filter and smoother; \code{"ffbs"} runs
  an auxiliary particle filter and, with \code{do_smoothing}, backward sampling of whole state paths;
  \code{"tfs"} (also \code{"two_filter"}, \code{"twofilter"}) runs the same filter and, with
  \code{do_smoothing}, a backward information filter and a two-filter smoothing pass; \code{"mcs"} runs a
  bootstrap particle filter with fixed-lag smoothing over \code{num_backward} steps.
  \code{"mcmc"} runs the disturbance sampler (Metropolis-Hastings updates of the state disturbances, or a
  Polya-Gamma Gibbs draw of psi for \code{"nbinomp"} observations with the identity gain and the logistic
  link; zero indicators; Hamiltonian Monte Carlo for the static parameters it is asked to infer);
  \code{"hva"} (also \code{"vb"}, \code{"hybridvb"}, \code{"hvb"}, \code{"hybrid_variation"}) runs hybrid
  variational Bayes: particle filtering of the state with a variational approximation of the static
  parameters. The keywords of the other particle engines are recognised; an engine that is not
  available yet gives an error.}
  \item{algo_settings}{list of algorithm settings; see \code{vrox_default_algo_settings(method)}.
  For \code{"lba"}: \code{use_discount}, \code{discount_type} (\code{"first_elem"}, \code{"all_elems"},
  \code{"all_lag_elems"}), \code{discount_factor}, \code{do_reference_analysis}, and, not among the
  defaults: \code{num_paths} (that many jointly sampled paths of psi, 0 when absent), \code{store}
  (\code{"full"} when absent, or \code{"minimal"}: the paths alone; \code{"rt"}: also the instantaneous
  reproduction number of every path, which needs \code{num_paths} > 0 and the \code{"shift"} system),
  \code{scale_grid} (a numeric matrix of two columns, W and rho, one row per pair of scales, every
  entry finite and positive: the filter is also run at each pair, from the same start, for its
  evidence) and \code{do_smoothing} (\code{FALSE} skips the smoother). For \code{"ffbs"}:
  \code{num_particle} (N), \code{num_smooth} (number of smoothed paths M), \code{num_step_ahead_forecast},
  \code{use_discount} and \code{discount_factor} (state variance from a discounted linear Bayes filter),
  \code{do_smoothing}. \code{"tfs"} takes the same keys plus \code{resample_all} (stored, unused);
  \code{"mcs"} takes them plus \code{num_backward} (the smoothing lag B >= 1: 10 in the default list and
  when absent) and ignores \code{num_smooth} and \code{do_smoothing}. The three take one more key, not
  among the defaults: \code{store}, what is kept of the particles: \code{"full"} (the default) returns
  the whole particle store, \code{"minimal"} keeps only what the engine's own passes need and returns
  psi of every stored particle and the last time point's joint state, and \code{"rt"} returns that and
  the instantaneous reproduction number of every stored particle (only for the \code{"shift"} system,
  whose state holds the lags of psi; any other system gives an error). For \code{"mcmc"}: \code{nburnin},
  \code{nthin}, \code{nsample}, \code{mh_sd}
  (scale of the disturbance proposals), the Hamiltonian step \code{epsilon}, \code{leap},
  \code{hmc_dual_averaging}, \code{hmc_step_size_init}, \code{hmc_T_target}, \code{hmc_target_accept},
  and one list per static parameter (\code{W}, \code{seas}, \code{rho}, \code{par1}, \code{par2}, each with
  \code{infer}, \code{prior_name}, \code{prior_param}) plus the flags \code{zintercept} and \code{zzcoef};
  the state needs at most as many elements (lags) as the series has time steps. Three more keys, not
  among the defaults: \code{psi_init}, a starting path (one value per time point);
  \code{state_update}, \code{"disturbance"} (the default: one-at-a-time Metropolis-Hastings moves of the
  disturbances) or \code{"block"} (windows of the path drawn from a Gaussian approximation of their
  conditional and accepted by Metropolis-Hastings, short windows, and slice-sampled shifts of the path's
  level: it mixes far faster, and \code{estimate_rt} uses it); and \code{block_size}, the window length of
  the block update (0, the default, tunes it during burn-in towards half of the windows accepted).
  For the \code{"nbinomp"} observation the path is always drawn by its Polya-Gamma update.
  For \code{"hva"}: one list per static parameter (\code{W}, \code{seas}, \code{rho},
  \code{par1}, \code{par2}, each with \code{infer}, \code{prior_name}, \code{prior_param}) and the logicals
  \code{zintercept}, \code{zzcoef}; \code{niter} optimisation iterations (\code{nburnin} is read when
  \code{niter} is absent) with \code{num_particle} particles; \code{nsample} draws, each filtered with
  \code{num_particle_sample} (default 50) particles; \code{learning_rate}, \code{eps_step_size} (AdaDelta),
  \code{k} (covariance factors), \code{use_discount}, \code{discount_factor}, and \code{sample_paths}.
  A logical \code{verbose} entry turns progress output on.}
  \item{X}{\code{NULL}, or a numeric matrix of zero-inflation covariates (one row per covariate, one column
  per time point); giving it turns zero inflation on.}
  \item{prepend_zero}{logical; put a 0 in front of \code{y} to serve as time 0.}
}
\value{
A list with one element, \code{fit}. For \code{"lba"} the fit holds \code{psi} and \code{psi_filter}
(n x 3 matrices: mean minus two standard deviations, mean, mean plus two standard deviations of the
smoothed and filtered latent state; for the autoregressive \code{"identity"} system \code{mt} and \code{Ct}
instead), \code{nlag}, \code{seasonal_period} and \code{seasonality}. With \code{num_paths} = S > 0 it also
holds \code{psi_stored} (n x S): paths of psi drawn jointly by backward sampling from the filtered moments,
so that functions of several days (the lags of the state) have their joint posterior, not that of the
marginals; with \code{store = "rt"} also \code{Rt_stored} (n x S): the instantaneous reproduction number
of each path, R_t = sum_l w_tl h(psi_(t-l+1)) with w_tl = phi_l x_(t-l) / Lambda_t (x the infectors of the
series, with the model's adjustments; Lambda_t their infectiousness), and h(psi_t) where Lambda_t = 0.
With \code{scale_grid} (K rows) it then holds \code{grid_log_evidence} (K values: the log evidence of
each pair of scales) and \code{grid_log_predictive} (K x n: the one-step predictive log densities that
\code{log_predictive} gives for the fit itself); a pair whose filter breaks down gets \code{-Inf}, and a
fit whose own filter breaks down (its moments no longer finite) has a \code{NaN}
\code{log_marginal_likelihood}.

For \code{"ffbs"} the fit holds \code{psi_filter} (n x 3 quantiles 0.025, 0.5, 0.975 of psi over the
filtered particles), \code{eff_forward} (1 x n effective sample sizes, 0 at time 0),
\code{log_marginal_likelihood} (the particle estimate of log p(y_1, ..., y_nT | y_0)), with
\code{do_smoothing} also \code{psi} (quantiles over the M smoothed paths), then \code{psi_stored}
(n x particles or paths), \code{Theta_stored} (the states, nP x particles or paths x n; smoothed paths with
\code{do_smoothing}, filtered particles otherwise) and, with zero inflation, \code{z_stored} (the activity
indicators of the filtered particles, N x n).

For \code{"tfs"} the fit holds \code{eff_forward}, \code{log_marginal_likelihood}, \code{seas_forward}
(seasonal coefficients carried in the state: period x N x n, coefficient c being the one of the times
t = c mod period), then with \code{do_smoothing} \code{psi_filter}, \code{eff_backward} and
\code{psi_backward} (the backward information filter), and \code{psi} (smoothed quantiles with
\code{do_smoothing}, filtered otherwise); with zero inflation \code{z_filter}, \code{z_backward} and
\code{z} (mean activity indicators); then \code{psi_stored} and \code{Theta_stored} (smoothed particles with
\code{do_smoothing}, filtered otherwise). An \code{"iterative"} transfer with a univariate state error is
smoothed on its sliding equivalent (truncated lags, \code{"shift"} system).

For \code{"mcs"} the fit holds \code{psi_filter} (filtered quantiles), \code{psi} (quantiles after the
resamplings of the next B - 1 steps), \code{log_marginal_likelihood}, and \code{psi_stored} and
\code{Theta_stored}: the lag-smoothed particles that \code{psi} summarises, one slice per time point. It
ignores zero inflation.

With \code{store = "minimal"} the fits of these three engines hold \code{Theta_last} (nP x particles or
paths: the state of the last time point, the last slice of the cube) in place of \code{Theta_stored}, and
everything else unchanged. With \code{store = "rt"} they also hold \code{Rt_stored} (n x particles or
paths, the columns of \code{psi_stored}): for each stored state theta_t the instantaneous reproduction
number sum_l phi_l x_{t-l} h(theta_t[l]) / Lambda_t over the lags l <= min(nL, t), with x the infectors
(the counts, 0 on missing days, plus \code{extra_infectors}) and Lambda_t = sum_l phi_l x_{t-l}; where
Lambda_t = 0 (as at time 0) it is h(psi_t). The reporting scale \code{obs_scale} is not part of it.

For \code{"mcmc"} the fit holds \code{psi_stored} (n x nsample kept paths), \code{psi} (their 0.025, 0.5,
0.975 quantiles), \code{wt_accept} (acceptance rate of the disturbance proposals per time), with zero
inflation \code{z_stored} (posterior activity probability per time) and, when static parameters are
inferred, their kept draws (\code{W}, \code{seas}, \code{rho}, \code{par1}, \code{par2},
\code{zintercept}, \code{zzcoef}) with \code{infer_*} flags, \code{hmc_accept} and the \code{hmc} list
(acceptance rate, step size, number of leapfrog steps, mass diagonal, diagnostics). With
\code{state_update = "block"}, \code{wt_accept} is the share of iterations in which psi_t moved, and the
fit ends with \code{block_size} (the window length used after burn-in) and \code{block_accept} (the share
of those windows accepted).

For \code{"hva"} the fit holds \code{marglik} (niter x 1 log marginal likelihood estimates of the
optimisation), \code{psi_stored} (n x nsample: per parameter draw the genealogy-averaged filter mean of psi,
whose band shows the parameter uncertainty only; with \code{sample_paths = TRUE} one path drawn from the
filter's smoothing approximation, whose band also covers the state's own uncertainty), \code{psi} (its
quantiles), with zero inflation \code{z} and \code{prob}, one 1 x nsample row of draws per inferred
parameter (\code{W}, \code{rho}, \code{par1}, \code{par2}, \code{zintercept}, \code{zzcoef}; \code{seas}
is period x nsample), \code{W_forecast} under discounting, \code{inferred} and the elapsed microseconds
\code{elapsed_opt_us}, \code{elapsed_sample_us}.

Rt is the gain applied to psi, see \code{\link{vrox_posterior_predictive}}.
}
\examples{
data(hagelloch)
s <- vrox_default_model()
s$param$lag <- serial2lognorm(11.7, 2^2)
fit <- vrox_infer(s, hagelloch$cases, "lba", vrox_default_algo_settings("lba"), NULL, TRUE)
head(fit$fit$psi)
f2 <- vrox_infer(s, hagelloch$cases, "ffbs",
                 list(num_particle = 200, do_smoothing = TRUE), NULL, TRUE)
head(f2$fit$psi)
f3 <- vrox_infer(s, hagelloch$cases, "mcmc", list(nburnin = 50, nsample = 50), NULL, TRUE)
head(f3$fit$psi)
}
