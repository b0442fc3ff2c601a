# Outbreaks observed through delays, simulated in plain R and independently
# of the package: infections from a renewal process (bench/common/panel.R),
# then for every infected person an incubation period and a reporting delay
# drawn from continuous distributions and rounded to days by the time of day
# of the infection. A cut at day T keeps the cases reported by T: the series
# as it was known then, by date of onset, and the complete one.
#
# Sourced from the package root after bench/common/panel.R.

# Scenarios of the true Rt of the infections.
delay_scenarios <- c("drop", "wave", "rise", "step", "large")

delay_rt_path <- function(scenario, n) {
  t <- seq_len(n)
  switch(scenario,
         drop = ifelse(t <= 40, 1.6, 0.75),
         wave = 1.1 + 0.4 * sin(2 * pi * (t - 1) / 60),
         rise = ifelse(t <= 50, 0.9, 1.35),
         step = c(1.4, 0.85, 1.15)[findInterval(t, c(1, 35, 75))],
         large = 1.05 + 0.25 * sin(2 * pi * (t - 1) / 70))
}

# Whole-day delays of n cases: X from a gamma with the given mean and sd,
# recorded as floor(X + U) with U the time of day of the first event.
delay_days <- function(n, mean, sd) {
  shape <- (mean / sd)^2
  floor(stats::rgamma(n, shape, shape / mean) + stats::runif(n))
}

# One outbreak: daily infections over `n` days, then every case's onset and
# report day. Returns the line list (infection, onset, report days) and the
# true instantaneous Rt of the infections.
delay_outbreak <- function(scenario, seed, n = 110, si = c(4.7, 2.9), incubation = c(5.2, 2.8),
                           reporting = c(4, 3), k = 20, seed_cases = 20) {
  set.seed(seed)
  if (scenario == "large") seed_cases <- 600     # hundreds of cases a day
  R <- delay_rt_path(scenario, n)
  w <- panel_si_weights(si[1], si[2])
  inf <- panel_renewal(R, c(seed_cases, rep(0, n - 1L)), w, k)
  day <- rep(seq_len(n), inf)
  onset <- day + delay_days(length(day), incubation[1], incubation[2])
  report <- onset + delay_days(length(day), reporting[1], reporting[2])
  list(scenario = scenario, seed = seed, R = R, infections = inf, w = w, si = si, incubation = incubation,
       reporting = reporting, linelist = data.frame(infection = day, onset = onset, report = report))
}

# Daily counts by onset over days 1..cut of the cases reported by `cut`
# (`known`), and of all cases (`complete`).
onset_counts <- function(ll, cut, known = TRUE) {
  keep <- if (known) ll$report <= cut else rep(TRUE, nrow(ll))
  tabulate(ll$onset[keep & ll$onset >= 1 & ll$onset <= cut], nbins = cut)
}

# The reporting delays (onset to report) seen by `cut`, as a line list.
known_delays <- function(ll, cut) ll[ll$report <= cut, c("onset", "report")]
