# A panel of simulated outbreaks whose reproduction number is known, and a
# conjugate sliding-window estimator to compare against. Both are written in
# plain R and share no code with the package, so that a fault in the
# package's simulator or serial-interval discretisation cannot hide itself by
# appearing on both sides of a comparison.
#
# Sourced by bench/validate_rt.R and bench/forecast.R from the package root.

# Daily weights of a gamma serial interval with the given mean and sd: day s
# (s >= 1) carries the probability of (s - 1, s]; the weights are cut where
# 99.9% of the mass is reached and renormalised to sum to 1. A renewal model
# has no transmission on the day of infection, so nothing sits at s = 0.
panel_si_weights <- function(mean, sd) {
  shape <- (mean / sd)^2
  rate <- mean / sd^2
  smax <- max(2L, as.integer(ceiling(stats::qgamma(0.999, shape, rate))))
  w <- diff(stats::pgamma(0:smax, shape, rate))
  w / sum(w)
}

# Total infectiousness Lambda_t = sum_{s>=1} w_s I_{t-s}: the expected number
# of cases on day t per unit of reproduction number. Days before the first
# count contribute nothing.
panel_lambda <- function(cases, w) {
  n <- length(cases)
  lam <- numeric(n)
  for (t in seq_len(n)[-1]) {
    s <- seq_len(min(t - 1L, length(w)))
    lam[t] <- sum(w[s] * cases[t - s])
  }
  lam
}

# The renewal process: local cases on day t are negative binomial with mean
# R_t Lambda_t (size k; Poisson when k is Inf), Lambda_t built from all past
# cases, local and imported alike. Imported cases are added on top.
panel_renewal <- function(R, imported, w, k = Inf) {
  n <- length(R)
  inc <- numeric(n)
  for (t in seq_len(n)) {
    s <- seq_len(min(t - 1L, length(w)))
    lam <- if (t > 1L) sum(w[s] * inc[t - s]) else 0
    mu <- R[t] * lam
    loc <- if (mu <= 0) 0 else if (is.finite(k)) stats::rnbinom(1L, size = k, mu = mu) else stats::rpois(1L, mu)
    inc[t] <- loc + imported[t]
  }
  inc
}

# One scenario: its true Rt path, seeding, serial interval and noise. Each
# returns the reported counts, the true instantaneous Rt of every day, the
# dates and the serial interval (mean, sd) to give the estimators.
panel_scenarios <- c("drop", "wave", "step", "explosive", "large_overdispersed", "weekday", "dying_tail")
# Rt held for weeks, above or below 1: a forecast should carry the growth or
# decline on (bench/forecast.R). Not in panel_scenarios, so that the Rt
# validation keeps its panel.
panel_hold_scenarios <- c("hold_growth", "hold_decline")

panel_simulate <- function(scenario, seed) {
  scenario <- match.arg(scenario, c(panel_scenarios, panel_hold_scenarios))
  set.seed(seed)
  si <- c(mean = 4.7, sd = 2.9)
  k <- 20
  n <- 100
  seed_cases <- 10
  report <- NULL
  t <- seq_len(n)
  R <- switch(scenario,
    drop = ifelse(t <= 35, 2, 0.7),
    wave = {
      seed_cases <- 40
      1.15 + 0.45 * sin(2 * pi * (t - 1) / 50)
    },
    step = {
      n <- 120; t <- seq_len(n); seed_cases <- 40
      c(1.3, 0.8, 1.2)[findInterval(t, c(1, 41, 81))]
    },
    explosive = {
      # A few imported cases land in a fully susceptible, crowded setting;
      # transmission is then cut hard, as when a closed setting is isolated.
      n <- 60; t <- seq_len(n); seed_cases <- 3; k <- 10
      ifelse(t <= 14, 5, 0.45)
    },
    large_overdispersed = {
      seed_cases <- 1500; k <- 7
      c(1.5, 0.85, 1.15)[findInterval(t, c(1, 26, 61))]
    },
    weekday = {
      # Under-reporting at weekends and catch-up on Mondays, with the log
      # effects centred so that a week's reports match a week's cases.
      n <- 105; t <- seq_len(n); seed_cases <- 30
      eff <- c(Mon = 1.3, Tue = 1, Wed = 1, Thu = 1, Fri = 1, Sat = 0.6, Sun = 0.5)
      eff <- exp(log(eff) - mean(log(eff)))
      report <- eff
      1.15 + 0.4 * sin(2 * pi * (t - 1) / 42)
    },
    dying_tail = {
      n <- 120; t <- seq_len(n); seed_cases <- 60; si <- c(mean = 6.5, sd = 3)
      rep(0.8, n)
    },
    hold_growth = {
      n <- 89; t <- seq_len(n); seed_cases <- 200
      rep(1.35, n)
    },
    hold_decline = {
      # Seeded large and held at 1 for a fortnight, so that the decline
      # starts from an established level.
      n <- 89; t <- seq_len(n); seed_cases <- 30000
      ifelse(t <= 14, 1, 0.85)
    })
  w <- panel_si_weights(si[["mean"]], si[["sd"]])
  imported <- c(seed_cases, rep(0, n - 1L))
  # Day 1 is a Monday, so the weekday of day t is ((t - 1) mod 7) + 1.
  dates <- as.Date("2021-03-01") + seq_len(n) - 1L
  inc <- panel_renewal(R, imported, w, k)
  cases <- if (is.null(report)) inc else stats::rpois(n, inc * report[((seq_len(n) - 1L) %% 7L) + 1L])
  list(scenario = scenario, seed = seed, date = dates, cases = as.integer(cases), true_cases = inc,
       imported = imported, R = R, si = si, w = w, k = k)
}

# Cori-style sliding window. For the window of `window` days ending on day t,
# counts are Poisson with mean R Lambda_s, R constant in the window; with a
# Gamma(shape a, scale b) prior the posterior of R is Gamma with shape
# a + sum I_s and rate 1/b + sum Lambda_s over the window. Imported cases add to
# Lambda (they infect) but not to the numerator (they were not caused by the
# local R). Days whose window would reach day 1 or earlier get NA: day 1 has no
# past to explain it.
sliding_window_rt <- function(cases, w, window = 7L, imported = NULL, a = 1, b = 5) {
  n <- length(cases)
  local <- if (is.null(imported)) cases else cases - imported
  lam <- panel_lambda(cases, w)
  out <- data.frame(median = rep(NA_real_, n), lower = NA_real_, upper = NA_real_)
  for (t in seq_len(n)) {
    if (t - window + 1L < 2L) next
    s <- (t - window + 1L):t
    shape <- a + sum(local[s])
    rate <- 1 / b + sum(lam[s])
    out[t, ] <- stats::qgamma(c(0.5, 0.025, 0.975), shape = shape, rate = rate)
  }
  out
}

# A comma-separated list from an environment variable, or the default.
env_list <- function(var, default) {
  v <- Sys.getenv(var, "")
  if (!nzchar(v)) return(default)
  trimws(strsplit(v, ",", fixed = TRUE)[[1]])
}
