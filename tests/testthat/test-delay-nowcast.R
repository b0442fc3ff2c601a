# Rt by date of infection and the nowcast of the days not fully reported, on
# outbreaks simulated in plain R (helper-delay.R) with a known Rt.

test_that("the last days are completed: the nowcast is close to the counts that later arrived", {
  x <- delay_sim(1)
  y <- x$known(70); truth <- x$complete(70)
  set.seed(1)
  f <- estimate_rt(y, x$si, delays = delays("onset", x$incubation, x$reporting))
  nc <- f$nowcast
  expect_s3_class(nc, "data.frame")
  expect_named(nc, c("date", "reported", "median", "lower_50", "upper_50", "lower_95", "upper_95"))
  expect_equal(nc$reported, y)
  # Days long since complete keep what was reported; the bands are ordered.
  old <- 1:40
  expect_equal(nc$median[old], y[old]); expect_equal(nc$upper_95[old], y[old])
  expect_true(all(nc$lower_95 <= nc$lower_50 & nc$lower_50 <= nc$median & nc$median <= nc$upper_50 &
                  nc$upper_50 <= nc$upper_95 & nc$lower_95 >= nc$reported))
  last <- 57:70
  # The reported counts of the last two weeks miss about half the cases; the
  # nowcast misses a fraction of that and its 95% band holds the truth.
  expect_lt(sum(abs(nc$median[last] - truth[last])), 0.35 * sum(abs(y[last] - truth[last])))
  expect_gte(sum(truth[last] >= nc$lower_95[last] & truth[last] <= nc$upper_95[last]), 12)
  expect_identical(f$rt_date, "infection")
  expect_identical(f$delays$dates, "onset")
  expect_s3_class(f$delays$reporting, "vrox_delay")
  # Every draw comes from R's generator: the same seed gives the same fit.
  set.seed(1)
  again <- estimate_rt(y, x$si, delays = delays("onset", x$incubation, x$reporting))
  expect_identical(again$nowcast, f$nowcast)
  expect_identical(again$rt, f$rt)
})

test_that("Rt is dated by infection: a drop shows on the day it happened, not an incubation period later", {
  x <- delay_sim(2)
  full <- x$complete(90)                       # complete counts: only the incubation to undo
  set.seed(2)
  fi <- estimate_rt(full, x$si, delays = delays("onset", x$incubation))
  fp <- estimate_rt(full, x$si)
  first_below <- function(r) r$date[which(r$Rt_median < 1 & r$date > 20)[1L]]
  # The true Rt falls from 1.5 to 0.7 on day 46.
  expect_lte(abs(first_below(fi$rt) - 46), 2)
  expect_gte(first_below(fp$rt) - first_below(fi$rt), 3)
  # The table is by infection date: it starts before the first onset.
  expect_lt(min(fi$rt$date), 1)
  expect_null(fi$nowcast)                      # nothing is truncated
})

test_that("counts dated by report, with weekday reporting, go back through both delays", {
  x <- delay_sim(2)
  ll <- x$linelist
  # Reports by report day, with fewer reports at weekends (days 6 and 7 of each week).
  rep_day <- ll$report[ll$report >= 1 & ll$report <= 100]
  set.seed(7)
  wk <- ((rep_day - 1) %% 7) >= 5
  keep <- !wk | stats::runif(length(rep_day)) < 0.6
  y <- tabulate(rep_day[keep], nbins = 100)
  d <- data.frame(date = as.Date("2021-03-01") + 0:99, cases = y)      # day 1 is a Monday
  f <- estimate_rt(d, x$si, day_of_week = TRUE, delays = delays("report", x$incubation, x$reporting))
  expect_null(f$nowcast)
  expect_identical(f$rt_date, "infection")
  day <- as.numeric(f$rt$date - as.Date("2021-03-01")) + 1
  below <- day[which(f$rt$Rt_median < 1 & day > 20)[1L]]
  expect_lte(abs(below - 46), 3)
  plain <- estimate_rt(d, x$si, day_of_week = TRUE)
  pday <- as.numeric(plain$rt$date - as.Date("2021-03-01")) + 1
  expect_gte(pday[which(plain$rt$Rt_median < 1 & pday > 20)[1L]] - below, 5)
})

test_that("right truncation does not drag the latest Rt down", {
  x <- delay_sim(1)
  y <- x$known(40)                             # growing at Rt 1.5; the last days are mostly unreported
  set.seed(3)
  f <- estimate_rt(y, x$si, delays = delays("onset", x$incubation, x$reporting))
  plain <- estimate_rt(y, x$si)
  l <- f$rt[nrow(f$rt), ]; l0 <- plain$rt[nrow(plain$rt), ]
  expect_lt(l0$prob_above_1, 0.05)             # the fault: a spurious decline
  expect_gt(l$prob_above_1, 0.5)
  expect_true(l$Rt_lower_95 < 1.5 && l$Rt_upper_95 > 1.5)
  # The forecast starts from the nowcast, not from the truncated counts.
  p <- predict(f, horizon = 5, observed = x$complete(45)[41:45])
  expect_gt(p$forecast$median[1], 3 * mean(utils::tail(y, 3)))
  # It lies nearer what came than the truncated counts do, and grows with the
  # fit's Rt above 1.
  came <- x$complete(45)[41:45]
  expect_true(all(abs(p$forecast$median - came) < abs(mean(utils::tail(y, 3)) - came)))
  expect_gt(p$forecast$median[5], p$forecast$median[1])
  expect_equal(p$forecast$date, 41:45)
})

test_that("every engine takes the delays, or refuses them with a clear message", {
  x <- delay_sim(3, n = 50)
  y <- x$known(50)
  dl <- delays("onset", x$incubation, x$reporting, imputations = 2)
  small <- list(num_particle = 60, num_smooth = 60, nsample = 60, nburnin = 60, niter = 40)
  for (m in setdiff(vrox_methods(), "lba")) {
    set.seed(4)
    st <- small[intersect(names(small), names(vrox_default_algo_settings(m)))]
    f <- suppressWarnings(estimate_rt(y, x$si, method = m, settings = st, delays = dl))
    expect_identical(f$rt_date, "infection", info = m)
    expect_true(all(is.finite(f$rt$Rt_median)), info = m)
    expect_equal(nrow(f$nowcast), 50L, info = m)
    expect_equal(nrow(predict(f, horizon = 3, ndraws = 200)$forecast), 3L, info = m)
  }
  nb <- serial_interval(4.7, 2.9, family = "nbinom")
  expect_error(estimate_rt(y, nb, model = list(model = list(sys_eq = "nbinom")), delays = dl),
               "`delays` need the default \"shift\" system equation")
})

test_that("missing days are nowcast, the series is carried to the day it was known, and bad delays are refused", {
  x <- delay_sim(1)
  y <- x$known(60)
  y[50] <- NA
  d <- data.frame(date = as.Date("2021-01-01") + 0:59, cases = y)
  set.seed(5)
  f <- estimate_rt(d, x$si, delays = delays("onset", x$incubation, x$reporting, as_of = as.Date("2021-03-03")))
  nc <- f$nowcast
  expect_equal(max(nc$date), as.Date("2021-03-03"))          # two days later, nothing reported yet
  expect_equal(utils::tail(nc$reported, 2), c(0, 0))
  expect_true(is.na(nc$reported[50]))
  expect_gt(nc$lower_95[50], 0)                              # the missing day holds cases
  expect_lte(nc$lower_95[50], x$complete(60)[50]); expect_gte(nc$upper_95[50], x$complete(60)[50])
  expect_error(estimate_rt(d, x$si, delays = delays("onset", as_of = as.Date("2021-01-10"))),
               "comes before the last day of the series")
  expect_error(estimate_rt(d, x$si, delays = delays("onset", as_of = 70)), "must be a date")
  expect_error(estimate_rt(d, x$si, delays = list(dates = "onset")), "`delays` must be built by delays")
})

test_that("estimate_rt_many takes one delays object for all regions or one per region", {
  x <- delay_sim(1); z <- delay_sim(2)
  dat <- list(a = x$known(60), b = z$known(60))
  per <- list(a = delays("onset", x$incubation, x$reporting, imputations = 2),
              b = delays("onset", x$incubation, delay(2, 1), imputations = 2))
  set.seed(6)
  m <- estimate_rt_many(dat, serial_interval = x$si, delays = per)
  expect_equal(nrow(m$errors), 0L)
  expect_equal(m$fits$b$delays$reporting$mean, delay(2, 1)$mean)
  expect_identical(m$fits$a$rt_date, "infection")
  expect_error(estimate_rt_many(dat, serial_interval = x$si, delays = per["a"]), "no entry for the region \"b\"")
  expect_error(estimate_rt_many(dat, serial_interval = x$si, delays = list(a = 1, b = 2)), "named by region")
})
