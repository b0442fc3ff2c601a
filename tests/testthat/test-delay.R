# Delay distributions: discretisation, validation, and estimation from a line
# list, a reporting triangle and snapshots under right truncation.

test_that("a discretised delay keeps the continuous mean and sums to 1", {
  cases <- expand.grid(family = c("gamma", "lognorm"), mean = c(0.8, 4, 9), cv = c(0.3, 0.8), stringsAsFactors = FALSE)
  cases$sd <- cases$mean * cases$cv
  for (i in seq_len(nrow(cases))) {
    d <- delay(cases$mean[i], cases$sd[i], family = cases$family[i])
    expect_equal(sum(d$pmf), 1)
    expect_true(all(d$pmf >= 0))
    # floor(X + U) has the mean of X exactly; the cut at 99.9% moves it little.
    expect_equal(d$mean, cases$mean[i], tolerance = 0.02, info = paste(cases[i, ], collapse = " "))
  }
  # Against a direct simulation of floor(X + U).
  set.seed(1)
  x <- floor(rgamma(2e5, 4, 1) + runif(2e5))
  emp <- tabulate(x + 1, nbins = 20) / 2e5
  p <- delay(4, 2, family = "gamma")$pmf
  expect_lt(max(abs(c(p, numeric(20 - length(p))) - emp)), 0.004)
})

test_that("delays given as probabilities or with uncertainty", {
  d <- delay(pmf = c(1, 2, 1))
  expect_equal(d$pmf, c(0.25, 0.5, 0.25))
  expect_equal(d$mean, 1)
  s <- delay(pmf = list(c(1, 0), c(0, 1)))
  expect_length(s$set, 2L)
  expect_equal(s$pmf, c(0.5, 0.5))
  r <- delay(c(3, 5), 2, n_grid = 3)
  expect_length(r$set, 3L)
  expect_equal(vapply(r$set, function(p) sum((seq_along(p) - 1) * p), 0), c(3, 4, 5), tolerance = 0.02)
})

test_that("bad delay arguments are refused with a message naming them", {
  bad <- list(
    list(quote(delay(-1, 2)), "`mean` must be a single positive"),
    list(quote(delay(3, NA)), "`sd` must be"),
    list(quote(delay(c(5, 3), 1)), "c\\(low, high\\)"),
    list(quote(delay(3)), "give the delay's `mean` and `sd`"),
    list(quote(delay(3, 1, pmf = c(1, 1))), "not both"),
    list(quote(delay(pmf = c(0.5, NA))), "element 2 \\(lag 1\\)"),
    list(quote(delay(pmf = c(0, 0))), "no weight"),
    list(quote(delay(pmf = "a")), "numeric vector"),
    list(quote(delay(3, 1, family = "weibull")), "`family`"),
    list(quote(delay(200, 50)), "lags a delay may have"),
    list(quote(delays("weekly")), "`dates`"),
    list(quote(delays("infection", incubation = delay(5, 2))), "no incubation period"),
    list(quote(delays("report", incubation = delay(5, 2))), "give `reporting` too"),
    list(quote(delays("onset", reporting = 4)), "`reporting` must be built"),
    list(quote(delays("onset", as_of = c(1, 2))), "`as_of`"),
    list(quote(delays("onset", imputations = 1)), "`imputations` must be from 2"))
  for (b in bad) expect_error(eval(b[[1]]), b[[2]], info = deparse(b[[1]]))
})

test_that("what the dates are decides what Rt is dated by", {
  inc <- delay(5, 2); rep <- delay(3, 2)
  tab <- list(list(delays("infection"), "infection"), list(delays("onset"), "onset"),
              list(delays("onset", inc), "infection"), list(delays("report", reporting = rep), "onset"),
              list(delays("report", inc, rep), "infection"), list(delays("report"), "report"))
  for (x in tab) expect_identical(x[[1]]$rt_date, x[[2]])
  # Counts dated by report are complete; any other date is truncated by the
  # reporting delay.
  expect_null(delays("report", inc, rep)$truncation)
  expect_identical(delays("onset", inc, rep)$truncation, rep)
})

# A line list cut at day 70: the cases of the last days with long delays are
# not seen yet, so the plain mean of the delays seen is too short.
truncated_linelist <- function(seed = 1, n_days = 30, per_day = 100, mean = 6, sd = 4) {
  set.seed(seed)
  onset <- rep(seq_len(n_days), each = per_day)
  sh <- (mean / sd)^2
  report <- onset + floor(rgamma(length(onset), sh, sh / mean) + runif(length(onset)))
  ll <- data.frame(onset = onset, report = report)
  list(all = ll, known = ll[ll$report <= n_days, ], truth = delay(mean, sd, family = "gamma"))
}

test_that("the delay estimated from a truncated line list is corrected for the truncation", {
  x <- truncated_linelist()
  est <- estimate_delay(linelist = x$known, as_of = 30, window = 30)
  naive <- mean(x$known$report - x$known$onset)
  expect_lt(naive, 5.5)                                  # the bias the correction must remove
  expect_equal(est$mean, 6, tolerance = 0.04)
  expect_lt(max(abs(cumsum(est$pmf)[1:20] - cumsum(x$truth$pmf)[1:20])), 0.03)
  # Its posterior draws cover the truth.
  means <- vapply(est$set, function(p) sum((seq_along(p) - 1) * p), 0)
  expect_gt(mean(means > 6), 0.01); expect_gt(mean(means < 6), 0.01)
  expect_equal(est$cases, nrow(x$known))
})

test_that("line list, reporting triangle and daily snapshots give the same delay; weekly snapshots a close one", {
  x <- truncated_linelist(seed = 2, n_days = 70, per_day = 30)
  k <- x$known
  set.seed(1); a <- estimate_delay(linelist = k, as_of = 70, window = 70)
  # Wide triangle: rows are onset days 1..70, columns delays 0..D.
  D <- max(k$report - k$onset)
  tri <- matrix(NA_real_, 70, D + 1)
  for (s in 1:70) for (d in 0:D) if (s + d <= 70) tri[s, d + 1] <- sum(k$onset == s & k$report - k$onset == d)
  set.seed(1); b <- estimate_delay(triangle = tri, as_of = 70, window = 70)
  expect_equal(b$pmf, a$pmf)
  # Long triangle.
  long <- aggregate(list(cases = rep(1, nrow(k))), k, sum)
  set.seed(1); b2 <- estimate_delay(triangle = long, as_of = 70, window = 70)
  expect_equal(b2$pmf, a$pmf)
  # Snapshots: the series by onset as known on each day.
  snap <- function(days) stats::setNames(lapply(days, function(t) {
    kk <- k[k$report <= t, ]
    data.frame(date = seq_len(t), cases = tabulate(kk$onset, nbins = t))
  }), days)
  set.seed(1); s1 <- estimate_delay(snapshots = snap(1:70), window = 70)
  expect_equal(s1$pmf, a$pmf)
  s7 <- estimate_delay(snapshots = snap(seq(28, 70, by = 7)), window = 70)
  expect_equal(s7$mean, 6, tolerance = 0.1)
})

test_that("estimate_delay refuses malformed data with a clear message", {
  ll <- data.frame(onset = as.Date("2020-01-01") + 0:9, report = as.Date("2020-01-03") + 0:9)
  bad <- list(
    list(quote(estimate_delay()), "exactly one of"),
    list(quote(estimate_delay(linelist = ll, triangle = matrix(1))), "exactly one of"),
    list(quote(estimate_delay(linelist = ll, from = "sympt")), "no column \"sympt\""),
    list(quote(estimate_delay(linelist = 1:3)), "must be a data frame"),
    list(quote(estimate_delay(linelist = data.frame(onset = 1:3, report = as.Date("2020-01-01") + 0:2))), "both be dates"),
    list(quote(estimate_delay(linelist = ll, as_of = "2019-01-01")), "no case with both dates"),
    list(quote(estimate_delay(triangle = "x")), "must be a matrix"),
    list(quote(estimate_delay(triangle = matrix(NA_real_, 3, 3))), "no case with its delay"),
    list(quote(estimate_delay(snapshots = list("1" = 1:2, "2" = c("a", "b")))), "snapshot 2 of `snapshots`"),
    list(quote(estimate_delay(triangle = matrix(c(1, 1, 1, 1), 2), as_of = 1)), "reported after"),
    list(quote(estimate_delay(snapshots = list(1:3))), "at least two series named"),
    list(quote(estimate_delay(linelist = ll, max_delay = 100)), "at most 60"),
    list(quote(estimate_delay(linelist = ll, draws = 0)), "`draws`"))
  for (b in bad) expect_error(eval(b[[1]]), b[[2]], info = deparse(b[[1]]))
})

test_that("the day-to-day variation of reporting is measured from a line list", {
  set.seed(3)
  onset <- rep(1:120, each = 40)
  iid <- data.frame(onset = onset, report = onset + rpois(length(onset), 3))
  # Batches: on half of the days the cases are reported fast, on the others slowly.
  fast <- rbinom(120, 1, 0.5)[onset] == 1
  batch <- data.frame(onset = onset, report = onset + rpois(length(onset), ifelse(fast, 1, 5)))
  expect_gt(estimate_delay(linelist = iid, as_of = 120)$concentration, 50)
  expect_lt(estimate_delay(linelist = batch, as_of = 120)$concentration, 10)
})
