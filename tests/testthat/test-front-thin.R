# Rt where the counts say little: the first weeks, quiet stretches, a long
# serial interval, edited series and weekday reporting. The outbreaks are
# simulated by a renewal process written here in plain R, not by the
# package's simulator.

renewal_sim <- function(R, imported, w, size = Inf) {
  n <- length(R)
  inc <- numeric(n)
  for (t in seq_len(n)) {
    l <- seq_len(min(t - 1L, length(w)))
    mu <- if (t > 1L) R[t] * sum(w[l] * inc[t - l]) else 0
    inc[t] <- imported[t] + if (mu <= 0) 0 else if (is.finite(size)) rnbinom(1L, size = size, mu = mu) else rpois(1L, mu)
  }
  inc
}

gamma_si <- function(mean, sd) {
  w <- diff(pgamma(0:ceiling(qgamma(0.999, (mean / sd)^2, mean / sd^2)), (mean / sd)^2, mean / sd^2))
  w / sum(w)
}

test_that("one missing count or one imported case far away leaves the early Rt where it was", {
  set.seed(1)
  n <- 200
  R <- ifelse(seq_len(n) < 60, 1.6, 0.9)
  inc <- renewal_sim(R, c(3, rep(0, n - 1)), gamma_si(15.3, 9.3), size = 5)
  df <- data.frame(date = as.Date("2014-03-01") + seq_len(n) - 1L, cases = inc)
  si <- serial_interval(mean = 15.3, sd = 9.3)
  base <- estimate_rt(df, si, scores = FALSE)$rt$Rt_median[5:50]
  edits <- list(na_late = function(d) { d$cases[190] <- NA; d },
                na_mid = function(d) { d$cases[120] <- NA; d },
                imported_last = function(d) { d$imported <- c(rep(0, n - 1), 1); d })
  for (e in names(edits)) {
    got <- estimate_rt(edits[[e]](df), si, scores = FALSE)$rt$Rt_median[5:50]
    expect_lt(mean(abs(got - base)), 0.05, label = e)
  }
})

test_that("weekday factors scale what is reported, not the cases that infect", {
  # Weekend under-reporting at thousands of cases a day: infectors are the
  # true cases, reports are thinned or swollen by the weekday.
  set.seed(7)
  n <- 105
  t <- seq_len(n)
  R <- 1.1 + 0.3 * sin(2 * pi * (t - 1) / 42)
  w <- gamma_si(4.7, 2.9)
  inc <- renewal_sim(R, c(2000, rep(0, n - 1)), w, size = 200)
  eff <- c(1.3, 1, 1, 1, 1, 0.6, 0.5)
  eff <- exp(log(eff) - mean(log(eff)))
  wd <- ((t - 1L) %% 7L) + 1L
  df <- data.frame(date = as.Date("2021-03-01") + t - 1L, cases = rpois(n, inc * eff[wd]))
  fit <- estimate_rt(df, serial_interval(mean = 4.7, sd = 2.9), day_of_week = TRUE, scores = FALSE)
  k <- 15:n
  r <- fit$rt[k, ]
  expect_gt(mean(R[k] >= r$Rt_lower_95 & R[k] <= r$Rt_upper_95), 0.9)
  # no bias, and no weekly wave in the estimate
  ratio <- log(r$Rt_median / R[k])
  expect_lt(abs(mean(ratio)), 0.02)
  expect_lt(diff(range(tapply(ratio, wd[k], mean))), 0.04)
})

test_that("information decides which days are informed: cases are never the prior's", {
  # One index case, a serial interval of about 19 days, two empty weeks, then a
  # few cases a day: days with cases but almost no infectiousness carry
  # information (Rt must be large), and the fit says so.
  y <- c(1, rep(0, 13), 2, 1, 3, 4, 2, 5, 6, 8, 4, 8, 11, 9, 12, 10, 14, 13)
  fit <- estimate_rt(y, serial_interval(mean = 19, sd = 6), scores = FALSE)
  r <- fit$rt
  expect_true(all(r$informed[y >= 5]))
  expect_false(any(r$informed[2:10]))
  expect_gt(min(r$Rt_median[y >= 5]), 2.58)
  expect_true(any(grepl("earlier cases can hardly have infected", fit$alerts)))
  # a sparse start does not flicker: between informed days, no silence of a
  # few days is left uninformed
  hag <- estimate_rt(hagelloch, serial_interval(mean = 11.7, sd = 2), scores = FALSE)$rt$informed
  rl <- rle(hag)
  inner <- seq_along(rl$values) > 1L & seq_along(rl$values) < length(rl$values)
  expect_false(any(!rl$values & inner & rl$lengths <= 3L))
  # the flag of a day does not flip when the series is longer
  short <- estimate_rt(y[1:24], serial_interval(mean = 19, sd = 6), scores = FALSE)$rt$informed
  expect_identical(short, r$informed[1:24])
})

test_that("a quiet stretch is not tied to the wave that follows it", {
  # A few imported cases that barely transmit, weeks of silence, then a wave
  # seeded by new imports and hundreds of days of large counts that pin down a
  # slow pace of change for the body of the epidemic.
  set.seed(3)
  n <- 300
  t <- seq_len(n)
  R <- ifelse(t < 40, 0.6, ifelse(t < 75, 2.2, ifelse(t < 150, 0.85, 1.1)))
  imp <- numeric(n); imp[1] <- 3; imp[5] <- 2; imp[40:44] <- 3
  inc <- renewal_sim(R, imp, gamma_si(5.2, 2.8), size = 10)
  df <- data.frame(date = as.Date("2020-01-20") + t - 1L, cases = inc)
  fit <- estimate_rt(df, serial_interval(mean = 5.2, sd = 2.8), scores = FALSE)
  z <- rle(inc == 0)
  ends <- cumsum(z$lengths)
  for (k in which(z$values & z$lengths >= 7)) {
    days <- (ends[k] - z$lengths[k] + 1L):ends[k]
    expect_lte(max(fit$rt$prob_above_1[days]), 0.95)
  }
  # the pace of change switches: the grid points that carry the weight early
  # are not those of the body of the epidemic
  D <- fit$scales$daily
  expect_gt(sum(fit$scales$switching$weight[fit$scales$switching$eps > 0]), 0.5)
  expect_false(isTRUE(all.equal(D[20, ], D[250, ], tolerance = 0.1)))
})

test_that("the scales' search goes past the base grid where the evidence peaks at its edge", {
  si <- serial_interval(mean = 22.4, sd = 6.1)
  fit <- estimate_rt(smallpox_kosovo_1972, si, scores = FALSE)
  g <- fit$scales$grid
  # the base grid ends at W = 1 and rho = 1; the evidence of this outbreak of
  # a few superspreading events lies beyond both
  expect_gt(max(g$W), 1)
  expect_lt(min(g$rho), 1)
  best <- g[which.max(g$weight), ]
  expect_true(best$W > min(g$W) && best$W < max(g$W))
  # a flat series that says nothing about W stops at the prior
  flat <- estimate_rt(rep(c(3, 4, 2, 5), 10), serial_interval(mean = 4, sd = 2), scores = FALSE)
  expect_true(all(flat$scales$edge == ""))
})

test_that("a last count far below its prediction is flagged as a likely incomplete report", {
  set.seed(11)
  n <- 60
  inc <- renewal_sim(rep(1.2, n), c(20, rep(0, n - 1)), gamma_si(5, 3), size = 50)
  df <- data.frame(date = as.Date("2022-01-01") + seq_len(n) - 1L, cases = inc)
  si <- serial_interval(mean = 5, sd = 3)
  ok <- estimate_rt(df, si, scores = FALSE)
  expect_false(any(grepl("incomplete report", ok$alerts)))
  df$cases[n] <- 1
  cut <- estimate_rt(df, si, scores = FALSE)
  expect_true(any(grepl("incomplete report", cut$alerts)))
})

test_that("a model without a count distribution still has informed days and no count alerts", {
  # (the information of a week was measured with count densities, which gave
  # nothing on non-integer values: every day was uninformed)
  d <- front_sim()
  f <- suppressWarnings(estimate_rt(d$data$cases + 0.3, d$si, model = list(model = list(obs_dist = "gaussian")),
                                    scores = FALSE))
  expect_gt(mean(f$rt$informed), 0.8)
  expect_false(any(grepl("incomplete report", f$alerts)))
})
