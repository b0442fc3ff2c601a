# Renewal outbreaks where the information about Rt is thin: the first month
# from a handful of cases, a quiet stretch followed by an imported new wave, a
# long serial interval with a single index case, and weekday under-reporting
# at thousands of cases a day. Plain R, sharing no code with the package (only
# the serial-interval discretisation and the sliding window of panel.R, which
# are plain R too).
#
# Each scenario draws its own parameters from a range with the seed, so that
# a panel of seeds is a panel of different outbreaks of one kind rather than
# one path with different noise. A draw that does not have the scenario's
# defining feature (an outbreak that dies before it is seen, a quiet stretch
# that never comes) is discarded and drawn again, as a surveillance system
# would only ever see outbreaks that took off.
#
# Sourced from the package root after bench/common/panel.R.

thin_scenarios <- c("early", "quiet", "long_si", "weekday_large")

# One day of the renewal process: local cases are negative binomial (size k)
# with mean R * Lambda, Lambda = sum_s w_s I_{t-s} over all past cases, local
# and imported alike.
thin_local <- function(inc, t, w, R, k) {
  s <- seq_len(min(t - 1L, length(w)))
  lam <- if (t > 1L) sum(w[s] * inc[t - s]) else 0
  mu <- R * lam
  if (mu <= 0) 0 else stats::rnbinom(1L, size = k, mu = mu)
}

# The common form of a simulated series (that of panel_simulate()), plus the
# true infectiousness of every day, from the true cases: the days a score can
# be asked of (Lambda_t > 0; day 1 has none).
thin_series <- function(scenario, seed, cases, true_cases, imported, R, si, w, k, start = as.Date("2021-03-01")) {
  n <- length(cases)
  list(scenario = scenario, seed = seed, date = start + seq_len(n) - 1L, cases = as.integer(cases),
       true_cases = true_cases, imported = imported, R = R, si = si, w = w, k = k,
       lambda = panel_lambda(true_cases, w))
}

# The first 30 days of an outbreak seeded by 2-6 imported cases: Rt starts
# between 1.6 and 2.8 and moves, on a day between 12 and 20, to between 0.8
# and 1.4 (a first response). Kept when at least 15 cases are seen.
thin_early <- function(seed) {
  set.seed(seed)
  si <- c(mean = 4.7, sd = 2.9); w <- panel_si_weights(si[["mean"]], si[["sd"]]); k <- 10; n <- 30L
  for (try in 1:200) {
    R0 <- stats::runif(1, 1.6, 2.8); R1 <- stats::runif(1, 0.8, 1.4); d <- sample(12:20, 1L)
    R <- ifelse(seq_len(n) < d, R0, R1)
    imported <- c(sample(2:6, 1L), rep(0, n - 1L))
    inc <- panel_renewal(R, imported, w, k)
    if (sum(inc) >= 15) break
  }
  thin_series("early", seed, inc, inc, imported, R, si, w, k)
}

# A first wave (Rt 1.4-1.8 for 15 days) put down (Rt 0.4-0.6) until it stops;
# after 7-14 consecutive days without a case (while the last cases' remaining
# infectiousness is small but not yet nil) 2-5 imported cases seed a second
# wave with Rt between 1.3 and 1.8, followed for 40 days. Imported cases are
# reported on their day with the local ones and infect like them.
thin_quiet <- function(seed) {
  set.seed(seed)
  si <- c(mean = 4.7, sd = 2.9); w <- panel_si_weights(si[["mean"]], si[["sd"]]); k <- 10
  for (try in 1:200) {
    R1 <- stats::runif(1, 1.4, 1.8); Rdown <- stats::runif(1, 0.4, 0.6); R2 <- stats::runif(1, 1.3, 1.8)
    quiet_len <- sample(7:14, 1L); n_imp <- sample(2:5, 1L)
    nmax <- 200L
    inc <- numeric(nmax); imported <- numeric(nmax); R <- numeric(nmax)
    inc[1] <- 5; imported[1] <- 5; R[1] <- R1
    zeros <- 0L; t_imp <- NA_integer_; t <- 1L
    while (t < nmax) {
      t <- t + 1L
      if (is.na(t_imp)) {
        R[t] <- if (t <= 15) R1 else Rdown
        inc[t] <- thin_local(inc, t, w, R[t], k)
        zeros <- if (t > 15 && inc[t] == 0) zeros + 1L else 0L
        if (zeros == quiet_len) t_imp <- t + 1L
      } else {
        R[t] <- R2
        if (t == t_imp) imported[t] <- n_imp
        inc[t] <- thin_local(inc, t, w, R[t], k) + imported[t]
        if (t == t_imp + 39L) break
      }
    }
    if (!is.na(t_imp) && t == t_imp + 39L && sum(inc[seq_len(t_imp - 1L)]) >= 30) break
  }
  idx <- seq_len(t)
  thin_series("quiet", seed, inc[idx], inc[idx], imported[idx], R[idx], si, w, k)
}

# A vector-borne outbreak on an island: one index case, a serial interval of
# about 19 days (two incubation periods, in the human and in the mosquito;
# sd 7 days), and Rt = R0 * S_t / N falling with the share of the population
# already infected (R0 3-6, N 300-600 people), over 110 days. Kept when the
# two weeks after the index case are empty and the cases rise to a few a day,
# a 7-day mean peak of 4 to 25.
thin_long_si <- function(seed) {
  set.seed(seed)
  si <- c(mean = 19, sd = 7); w <- panel_si_weights(si[["mean"]], si[["sd"]]); k <- 10; n <- 110L
  for (try in 1:500) {
    R0 <- stats::runif(1, 3, 6); N <- sample(300:600, 1L)
    inc <- numeric(n); R <- numeric(n); imported <- numeric(n)
    inc[1] <- 1; imported[1] <- 1; R[1] <- R0
    for (t in 2:n) {
      R[t] <- R0 * max(0, 1 - sum(inc[seq_len(t - 1L)]) / N)
      inc[t] <- thin_local(inc, t, w, R[t], k)
    }
    peak <- max(stats::filter(inc, rep(1 / 7, 7), sides = 2), na.rm = TRUE)
    if (all(inc[2:15] == 0) && peak >= 4 && peak <= 25) break
  }
  thin_series("long_si", seed, inc, inc, imported, R, si, w, k)
}

# Thousands of cases a day, Rt = exp(0.25 sin(2 pi (t + phase) / 56)), over
# 120 days; each case is reported with a probability that depends on the
# weekday (0.95 on Mondays, 0.9 Tuesday to Thursday, 0.85 on Fridays, 0.55 and
# 0.45 at the weekend), so the reports are thinned while the infectors are the
# true cases. Day 1 is a Monday.
thin_weekday_large <- function(seed) {
  set.seed(seed)
  si <- c(mean = 4.7, sd = 2.9); w <- panel_si_weights(si[["mean"]], si[["sd"]]); k <- 20; n <- 120L
  phase <- stats::runif(1, 0, 56)
  R <- exp(0.25 * sin(2 * pi * (seq_len(n) + phase) / 56))
  imported <- c(2000, rep(0, n - 1L))
  inc <- panel_renewal(R, imported, w, k)
  p <- c(0.95, 0.9, 0.9, 0.9, 0.85, 0.55, 0.45)[((seq_len(n) - 1L) %% 7L) + 1L]
  rep_cases <- stats::rbinom(n, size = inc, prob = p)
  thin_series("weekday_large", seed, rep_cases, inc, imported, R, si, w, k)
}

# Any scenario of either panel, in the form above. The scenarios of panel.R
# gain the true infectiousness.
thin_simulate <- function(scenario, seed) {
  if (scenario %in% thin_scenarios)
    return(switch(scenario, early = thin_early(seed), quiet = thin_quiet(seed), long_si = thin_long_si(seed),
                  weekday_large = thin_weekday_large(seed)))
  p <- panel_simulate(scenario, seed)
  p$lambda <- panel_lambda(p$true_cases, p$w)
  p
}

# A year of daily counts for timing: Rt = exp(0.3 sin(2 pi t / 120)), a few
# hundred cases a day, serial interval 4.7 / 2.9 days.
thin_year <- function(seed, n = 365L) {
  set.seed(seed)
  si <- c(mean = 4.7, sd = 2.9); w <- panel_si_weights(si[["mean"]], si[["sd"]]); k <- 20
  R <- exp(0.3 * sin(2 * pi * seq_len(n) / 120))
  imported <- c(200, rep(0, n - 1L))
  inc <- panel_renewal(R, imported, w, k)
  thin_series("year", seed, inc, inc, imported, R, si, w, k, start = as.Date("2021-01-01"))
}
