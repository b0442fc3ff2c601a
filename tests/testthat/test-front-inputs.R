# Inputs as epidemiologists have them, serial intervals in their other forms,
# refused settings, growth rates, plots.

rs <- function(...) vrox:::read_series(..., fun = "estimate_rt")

test_that("a line list's dates, in every form, become complete daily counts", {
  onset <- as.Date("2021-02-01") + c(0, 0, 3, 1, 5, 3, 3)
  want <- c(2, 1, 0, 3, 0, 1)
  forms <- list(Date = onset, iso = format(onset), factor = factor(format(onset)),
                posix = as.POSIXct(format(onset), tz = "Europe/Berlin"),
                dmy = format(onset, "%d/%m/%Y"))
  for (k in names(forms)) {
    d <- if (k == "dmy") rs(forms[[k]], date_format = "%d/%m/%Y") else rs(forms[[k]])
    expect_equal(d$cases, want, info = k)
    expect_equal(d$dates, as.Date("2021-02-01") + 0:5, info = k)
  }
  # cases without a date are left out, and said so
  expect_message(d <- rs(c(format(onset), NA, "")), "2 cases without a date")
  expect_equal(d$cases, want)
})

test_that("a data frame with missing days gets NA (or 0) there, and NA counts are kept", {
  df <- data.frame(date = as.Date("2021-03-01") + c(0:3, 6:9), cases = c(4, 5, NA, 6, 7, 8, 9, 10))
  expect_message(d <- rs(df), "2 days were missing from `data$date` (2021-03-05 to 2021-03-06); filled with NA",
                 fixed = TRUE)
  expect_equal(d$dates, as.Date("2021-03-01") + 0:9)
  expect_equal(d$cases, c(4, 5, NA, 6, NA, NA, 7, 8, 9, 10))
  expect_equal(d$rows, c(1:4, NA, NA, 5:8))
  expect_silent(z <- rs(df, fill_gaps = 0))
  expect_equal(z$cases, c(4, 5, NA, 6, 0, 0, 7, 8, 9, 10))
  # as.data.frame(table(onset)) with fill_gaps = 0: the line list's counts
  onset <- as.Date("2021-02-01") + c(0, 0, 3, 1, 5, 3, 3)
  tab <- as.data.frame(table(date = onset), responseName = "cases")
  expect_equal(rs(tab, fill_gaps = 0)$cases, rs(onset)$cases)
  # a date-time at midnight in its own zone stays on its calendar day
  p <- as.POSIXct("2021-03-01 00:00", tz = "Europe/Berlin") + 86400 * 0:2
  expect_equal(rs(data.frame(date = p, cases = 1:3))$dates, as.Date("2021-03-01") + 0:2)
  # check_counts lets NA through but still refuses bad counts next to it
  m <- list(model = list(obs_dist = "nbinom"))
  expect_silent(vrox:::check_counts(d, m, "estimate_rt"))
  bad <- d; bad$cases[8] <- -1
  expect_error(vrox:::check_counts(bad, m, "estimate_rt"), "-1 on 2021-03-08 (row 6)", fixed = TRUE)
})

test_that("the sliding-window layout and imported cases are recognised", {
  dates <- as.Date("2021-01-01") + 0:4
  a <- rs(data.frame(dates = dates, I = c(1, 2, 3, 4, 5)))
  expect_equal(a$cases, 1:5)
  expect_equal(a$imported, rep(0, 5))
  expect_equal(unname(a$columns), c("dates", "I"))
  b <- rs(data.frame(dates = dates, local = c(0, 2, 3, 4, 5), imported = c(3, 1, 0, 0, 0)))
  expect_equal(b$cases, c(0, 2, 3, 4, 5))
  expect_equal(b$imported, c(3, 1, 0, 0, 0))
  c2 <- rs(data.frame(date = dates, cases = 1:5, imported = c(2, 0, 0, 1, 0)))
  expect_equal(c2$imported, c(2, 0, 0, 1, 0))
  expect_error(rs(data.frame(date = dates, cases = 1:5, imported = c(2, 0, -1, 1, 0))),
               "`data$imported` must hold non-negative whole counts", fixed = TRUE)
})

test_that("malformed series end in a clear error naming the argument", {
  d7 <- as.Date("2021-01-04") + 7 * 0:9
  cases <- list(
    list(quote(rs(data.frame(date = d7, cases = 1:10))), "steps by 7 days: these look like weekly counts"),
    list(quote(rs(data.frame(date = d7[-3], cases = 1:9))), "multiples of 7 days"),
    list(quote(rs(c("2021-01-01", "2021-01-02", "2021-13-01"))), "row 3 holds \"2021-13-01\""),
    list(quote(rs(c("01/03/2021", "02/03/2021"))), "give date_format = \"%d/%m/%Y\""),
    list(quote(rs(c("2021/03/01", "2021/03/02"))), "date_format = \"%Y/%m/%d\""),
    list(quote(rs(c("1 March", "2 March"), date_format = "%d/%m/%Y")), "not a date in the format \"%d/%m/%Y\""),
    list(quote(rs(data.frame(date = c("2021-01-01", "soon"), cases = 1:2))), "`data$date` must hold dates"),
    list(quote(rs(data.frame(date = c("2021-01-01", NA), cases = 1:2))), "row 2 has none (NA)"),
    list(quote(rs(data.frame(date = d7, n = 1:10)[, "date", drop = FALSE])), "for a line list (one row per case)"),
    list(quote(rs(1:5, fill_gaps = "zero")), "`fill_gaps` must be NA"),
    list(quote(rs(1:5, fill_gaps = 1)), "`fill_gaps` must be NA"),
    list(quote(rs(1:5, date_format = 3)), "`date_format` must be a single format"),
    list(quote(rs(as.Date(rep("2021-01-01", 3)))), "must span at least two days"),
    list(quote(rs(as.Date(c(NA, NA)))), "holds no date"),
    list(quote(rs(list(a = 1))), "`data` must be a numeric vector of daily counts, a vector of dates")
  )
  for (cs in cases) expect_error(suppressMessages(eval(cs[[1]])), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  si <- serial_interval(5, 2)
  expect_error(suppressMessages(estimate_rt(c(NA_real_, NA, NA), si)), "holds no count (every day is missing)", fixed = TRUE)
})

test_that("an incidence2 object is read as daily counts", {
  skip_if_not_installed("incidence2")
  onset <- as.Date("2021-02-01") + c(0, 0, 3, 1, 5, 3, 3)
  i <- incidence2::incidence(data.frame(onset = onset), date_index = "onset")
  d <- rs(i)
  expect_equal(d$cases, c(2, 1, 0, 3, 0, 1))     # days without a case are 0, not missing
  g <- incidence2::incidence(data.frame(onset = onset, sex = rep(c("f", "m"), length.out = 7)), date_index = "onset",
                             groups = "sex")
  expect_error(rs(g), "grouped by \"sex\"", fixed = TRUE)
})

test_that("a serial interval given as daily probabilities", {
  expect_message(si <- serial_interval(pmf = c(0.1, 0.2, 0.4, 0.2, 0.1, 0, 0)), "weight of lag 0")
  expect_s3_class(si, "vrox_si")
  expect_equal(si$family, "discrete")
  expect_equal(si$weights, c(2, 4, 2, 1) / 9)      # lag 0 and trailing zeros dropped, renormalised
  expect_equal(si$nlag, 4L)
  expect_equal(si$mean, sum(1:4 * c(2, 4, 2, 1) / 9))
  expect_equal(si$sd, sqrt(sum((1:4 - si$mean)^2 * c(2, 4, 2, 1) / 9)))
  expect_silent(serial_interval(pmf = c(0, 3, 1)))
  expect_equal(serial_interval(pmf = c(0, 3, 1))$weights, c(0.75, 0.25))
  # the model takes the matched lognormal, cut at the same number of lags as
  # the library cuts it (the truncated quantile at the threshold probability)
  m <- vrox:::si_model_settings(si, vrox_default_model())
  expect_equal(m$model$lag_dist, "lognorm")
  expect_equal(m$param$lag, as.numeric(serial2lognorm(si$mean, si$sd^2)))
  expect_equal(trunc(qlnorm(m$param$lag_prob_thres, m$param$lag[1], sqrt(m$param$lag[2]))), si$nlag)
  expect_output(print(si), "discrete")
  # a fit runs on it
  data(hagelloch, package = "vrox")
  f <- estimate_rt(hagelloch, serial_interval(pmf = c(0, dlognorm0(20, 2.45, 0.03))), scores = FALSE)
  expect_true(all(is.finite(f$rt$Rt_median)))
  expect_output(print(f), "discrete, mean")
  bad <- list(list(c(0, -0.1, 1), "element 2 (lag 1) is -0.1"), list(c(0, NA, 1), "element 2 (lag 1) is NA"),
              list(c(1, 0, 0), "puts no weight on any lag"), list(0.5, "at least lag 1"),
              list("a", "must be a numeric vector"), list(c(0, rep(1, 60)), "beyond the 50 daily lags"))
  for (b in bad) expect_error(serial_interval(pmf = b[[1]]), b[[2]], fixed = TRUE, info = b[[2]])
  expect_error(serial_interval(5, 2, pmf = c(0, 1)), "not both")
  expect_error(serial_interval(5), "give the serial interval's `mean` and `sd`")
})

test_that("uncertain serial intervals become a set of candidates", {
  s <- serial_interval(mean = c(4, 6), sd = c(1.5, 2.5))
  expect_length(s$set, 9L)
  expect_true(all(vapply(s$set, inherits, logical(1), "vrox_si")))
  expect_equal(sort(unique(vapply(s$set, `[[`, 1, "mean"))), c(4, 5, 6))
  expect_equal(c(s$mean, s$sd), c(5, 2))
  expect_length(serial_interval(mean = c(4, 6), sd = 2, n_grid = 5)$set, 5L)
  expect_output(print(s), "a set of 9 candidates")
  # several probability vectors: one per column, or a list
  P <- cbind(c(0, 0.5, 0.5, 0), c(0, 0.2, 0.3, 0.5))
  a <- serial_interval(pmf = P)
  b <- serial_interval(pmf = list(P[, 1], P[, 2]))
  expect_equal(a, b)
  expect_length(a$set, 2L)
  expect_equal(a$weights, rowMeans(cbind(c(0.5, 0.5, 0), c(0.2, 0.3, 0.5))))
  expect_error(serial_interval(mean = c(1.5, 3), sd = 2, family = "nbinom"), "the candidate with mean 1.5")
  expect_error(serial_interval(mean = c(4, 6), sd = 2, n_grid = 1), "`n_grid` must be at least 2")
})

test_that("unknown settings, model entries and keywords are refused with the nearest valid name", {
  d <- front_sim(30)
  cases <- list(
    list(list(settings = list(num_particles = 10), method = "ffbs"), "unknown name \"num_particles\" in `settings` for the \"ffbs\" method; did you mean \"num_particle\"?"),
    list(list(settings = list(discount_factr = 0.9)), "did you mean \"discount_factor\"?"),
    list(list(model = list(modle = list())), "unknown name \"modle\" in `model`; did you mean \"model\"?"),
    list(list(model = list(param = list(lags = c(1, 1)))), "in `model$param`; did you mean \"lag\"?"),
    list(list(model = list(model = list(obs_dst = "poisson"))), "did you mean \"obs_dist\"?"),
    list(list(model = list(model = list(obs_dist = "posson"))), "unknown keyword \"posson\" in `model$model$obs_dist`; did you mean \"poisson\"?"),
    list(list(model = list(model = list(gain_func = "softpls"))), "did you mean \"softplus\"?"),
    list(list(model = list(model = list(link_func = "log"))), "Valid keywords: \"identity\", \"exponential\", \"logistic\""),
    list(list(model = list(model = list(err_dist = "t"))), "`model$model$err_dist`"),
    list(list(model = list(season = list(perod = 7))), "did you mean \"period\"?")
  )
  for (cs in cases)
    expect_error(do.call(estimate_rt, c(list(d$data, d$si), cs[[1]])), cs[[2]], fixed = TRUE, info = cs[[2]])
  # every name the engines and the model list is accepted, upper case keywords too
  for (m in vrox_methods())
    expect_silent(vrox:::check_keys(vrox_default_algo_settings(m), vrox_default_model(), m, "estimate_rt"))
  expect_silent(vrox:::check_keys(list(), list(model = list(obs_dist = "Poisson", lag_dist = "nbinomp")), "lba", "x"))
})

test_that("growth rates solve the Euler-Lotka relation and bands follow Rt's", {
  data(hagelloch, package = "vrox")
  sis <- list(serial_interval(11.7, 2), serial_interval(6, 3, family = "nbinom"),
              serial_interval(pmf = c(0, 0.1, 0.5, 0.3, 0.1)))
  tab <- estimate_rt(hagelloch, sis[[1]], scores = FALSE)$rt
  for (si in sis) {
    w <- vrox:::si_weights(si)
    g <- vrox:::add_growth(tab, si)
    ref <- vapply(tab$Rt_median, function(R)
      uniroot(function(r) sum(w * exp(-r * seq_along(w))) - 1 / R, c(-20, 20), tol = 1e-14)$root, 1)
    expect_equal(g$growth_median, ref, tolerance = 1e-9, info = si$family)
    expect_true(all(g$growth_lower_95 <= g$growth_median & g$growth_median <= g$growth_upper_95))
    # (R exactly 1 with weights summing to 1, as on the prior's days, has r = 0
    # only up to rounding)
    clear <- abs(log(tab$Rt_median * sum(w))) > 1e-9
    expect_equal(sign(g$growth_median)[clear], sign(log(tab$Rt_median * sum(w)))[clear])
    # doubling and halving times only where the growth rate's band excludes 0
    up <- g$growth_lower_95 > 0 & tab$informed
    down <- g$growth_upper_95 < 0 & tab$informed
    expect_true(any(up) && any(down))
    expect_equal(g$doubling_time[up], log(2) / g$growth_median[up])
    expect_equal(g$halving_time[down], -log(2) / g$growth_median[down])
    expect_true(all(is.na(g$doubling_time[!up])) && all(is.na(g$halving_time[!down])))
  }
  expect_equal(vrox:::si_weights(sis[[1]]), as.vector(dlognorm0(sis[[1]]$nlag, sis[[1]]$lag[1], sis[[1]]$lag[2])))
  # a serial interval of exactly 3 days: r = log(R) / 3; extremes stay defined
  s3 <- serial_interval(pmf = c(0, 0, 0, 1))
  R <- c(0, 1e-200, 0.5, 1, 2, 1e6, Inf, NA)
  r <- vrox:::growth_from_rt(list(R), vrox:::si_weights(s3))[[1]]
  expect_equal(r, log(R) / 3)
  # fast enough to run on every fit: a year of days in a few milliseconds
  year <- tab[rep(seq_len(nrow(tab)), length.out = 365), ]
  t <- system.time(for (i in 1:20) vrox:::add_growth(year, sis[[1]]))[["user.self"]] / 20
  expect_lt(t, 0.02)
})

test_that("plots draw with and without the informed column, and date ticks fit the span", {
  d <- front_sim(60)
  fit <- estimate_rt(d$data, d$si, scores = FALSE)
  fc <- predict(fit, horizon = 5, ndraws = 200)
  grDevices::pdf(NULL); on.exit(grDevices::dev.off())
  expect_invisible(plot(fit, si = TRUE))
  expect_invisible(plot(fit, which = "rt"))
  fit$rt$informed <- seq_len(nrow(fit$rt)) > 6
  fit$rt$cases[10] <- NA
  expect_equal(vrox:::uninformed_runs(fit$rt), list(from = d$data$date[1], to = d$data$date[6]))
  expect_invisible(plot(fit, forecast = fc, si = TRUE))
  expect_invisible(plot(fc))
  expect_error(plot(fit, which = "both!"), "`which` must be")
  expect_error(plot(fit, si = "yes"), "`si` must be TRUE or FALSE")
  # 13 months: monthly ticks, the year on the first and on January
  tk <- vrox:::date_ticks(as.Date(c("2021-01-01", "2022-01-31")))
  expect_equal(tk$at, seq(as.Date("2021-01-01"), as.Date("2022-01-01"), by = "month"))
  expect_equal(tk$labels[c(1, 2, 13)], c("Jan\n2021", "Feb", "Jan\n2022"))
  expect_equal(length(vrox:::date_ticks(as.Date(c("2021-01-01", "2021-01-31")))$at), 5L)
  expect_true(all(grepl("^[0-9]{4}$", vrox:::date_ticks(as.Date(c("2010-01-01", "2021-01-31")))$labels)))
})

test_that("autoplot gives ggplot objects for fits, forecasts and many regions", {
  skip_if_not_installed("ggplot2")
  d <- front_sim(40)
  fit <- estimate_rt(d$data, d$si, scores = FALSE)
  fit$rt$informed <- seq_len(nrow(fit$rt)) > 5
  fc <- predict(fit, horizon = 4, ndraws = 200)
  p <- ggplot2::autoplot(fit, forecast = fc)
  expect_s3_class(p, "ggplot")
  expect_s3_class(ggplot2::autoplot(fit, which = "rt"), "ggplot")
  expect_s3_class(ggplot2::autoplot(fc), "ggplot")
  grDevices::pdf(NULL); on.exit(grDevices::dev.off())
  expect_silent(print(p))
  expect_error(ggplot2::autoplot(fit, which = "x"), "`which` must be")
})

test_that("forecasts of many regions come as one long table with the failed regions", {
  d <- front_sim(40)
  df <- rbind(data.frame(region = "a", d$data), data.frame(region = "b", d$data),
              data.frame(region = "c", date = d$data$date, cases = d$data$cases + 0.5))
  res <- estimate_rt_many(df, serial_interval = d$si, scores = FALSE)
  set.seed(1)
  pf <- predict(res, horizon = 3, ndraws = 200)
  tab <- as.data.frame(pf)
  expect_equal(tab$region, rep(c("a", "b"), each = 3))
  expect_equal(tab$date, rep(max(d$data$date) + 1:3, 2))
  expect_true(all(tab$lower_95 <= tab$median & tab$median <= tab$upper_95))
  expect_equal(pf$failed$region, "c")
  expect_equal(pf$failed$stage, "fit")
  expect_output(print(pf), "c \\(fit\\)")
  grDevices::pdf(NULL); on.exit(grDevices::dev.off())
  expect_invisible(plot(res))
  expect_equal(vrox:::latest_date_text(rep(max(d$data$date), 2)), paste("Rt on", format(max(d$data$date))))
  skip_if_not_installed("ggplot2")
  p <- ggplot2::autoplot(res)
  expect_match(p$labels$caption, "Failed (1): c", fixed = TRUE)
})

test_that("counts by date from table() and tapply() are read; other tables are refused with advice", {
  onset <- as.Date("2021-02-01") + c(0, 0, 3, 1, 5, 3, 3)
  want <- rs(onset)
  tab <- rs(table(onset))                        # a table counts cases: an absent day had none
  expect_equal(tab$cases, want$cases)
  expect_equal(tab$dates, want$dates)
  frame <- data.frame(date = as.Date("2021-02-01") + c(0, 1, 3, 5), cases = c(2, 1, 3, 1))
  expect_message(ta <- rs(tapply(frame$cases, format(frame$date), sum)), "2 days were missing")
  expect_equal(ta$cases, c(2, 1, NA, 3, NA, 1))  # counts of a frame's rows: an absent day is a missing report
  expect_equal(rs(tapply(frame$cases, frame$date, sum), fill_gaps = 0)$cases, c(2, 1, 0, 3, 0, 1))
  two <- table(date = onset, sex = rep(c("f", "m"), length.out = 7))
  expect_error(rs(two), "2-way table (dimensions 4 x 2); give one series of daily counts, or fit the columns", fixed = TRUE)
})

test_that("a regular step of several days, and a date far from the others, are caught", {
  d2 <- as.Date("2021-01-01") + 2 * 0:30
  cases <- list(
    list(data.frame(date = d2, cases = 1:31), "error", "steps by 2 days: the counts come every 2 days"),
    list(data.frame(date = as.Date("2021-01-01") + c(0, 3, 9, 12), cases = 1:4), "error", "steps by multiples of 3 days"),
    # a mistyped year: the first row 18 years early
    list(data.frame(date = c(as.Date("2003-01-01"), as.Date("2021-01-02") + 0:40), cases = 1:42), "error",
         "has 1 row (row 1, on 2003-01-01) 6,576 days before the other 41 (2021-01-02 to 2021-02-11): a mistyped date?"),
    # the same in a line list: the case's row is named
    list(c(as.Date("2021-01-01") + rep(0:40, 3), as.Date("2022-06-01"), as.Date("2021-01-05")), "error",
         "has 1 case (row 124, on 2022-06-01) 476 days after the other 124"),
    # a case 90 days before a 41-day outbreak: possible, so only a warning
    list(c(as.Date("2020-10-03"), as.Date("2021-01-01") + rep(0:40, 3)), "warning",
         "has 1 case (row 1, on 2020-10-03) 90 days before the other 123")
  )
  for (cs in cases) {
    if (cs[[2]] == "error") expect_error(rs(cs[[1]]), cs[[3]], fixed = TRUE, info = cs[[3]])
    else expect_warning(rs(cs[[1]]), cs[[3]], fixed = TRUE)
  }
  # two waves with a quiet summer between are no typo
  waves <- c(as.Date("2021-01-01") + rep(0:40, 3), as.Date("2021-09-01") + rep(0:40, 2))
  expect_silent(rs(waves))
})

test_that("grouped incidence2 objects go into estimate_rt_many with zero days and a common end date", {
  # the shape of an incidence2 object: a data frame with the names of its
  # columns in attributes (read without the package where it is absent)
  inc2 <- function(df, groups = character(0))
    structure(df, class = c("incidence2", "data.frame"), date_index = "date_index", count_variable = "count_variable",
              count_value = "count", groups = groups)
  d <- front_sim(50)
  a <- d$data$cases; b <- rev(d$data$cases)
  keep_a <- a > 0
  keep_b <- b > 0 & seq_along(b) <= 45          # hospital b has no case in the last 5 days
  df <- data.frame(date_index = c(d$data$date[keep_a], d$data$date[keep_b]),
                   hospital = rep(c("a", "b"), c(sum(keep_a), sum(keep_b))),
                   count_variable = "date_index", count = c(a[keep_a], b[keep_b]))
  x <- inc2(df, "hospital")
  s <- vrox:::split_series(x, "region", "estimate_rt_many")
  expect_equal(names(s), c("a", "b"))
  expect_equal(s$a, data.frame(date = d$data$date, cases = a))
  expect_equal(s$b$date, d$data$date)
  expect_equal(s$b$cases, ifelse(seq_along(b) <= 45, b, 0))
  res <- estimate_rt_many(x, serial_interval = d$si, scores = FALSE)
  expect_equal(names(res$fits), c("a", "b"))
  expect_equal(res$fits$b$data$cases, s$b$cases)
  expect_equal(summary(res)$latest$date, rep(max(d$data$date), 2))
  # estimate_rt reads an ungrouped one, and sends a grouped one to estimate_rt_many
  one <- inc2(df[df$hospital == "a", c("date_index", "count_variable", "count")])
  expect_equal(rs(one)$cases, a)
  expect_error(estimate_rt(x, d$si), "grouped by \"hospital\"; fit its groups with estimate_rt_many(data, serial_interval",
               fixed = TRUE)
})

test_that("mistaken serial intervals and choices are refused with what to do", {
  cases <- list(
    list(quote(serial_interval(2, 5, family = "nbinom")), "the nearest it gives has sd 1.41 days, not 5"),
    list(quote(serial_interval(0.7, 0.3)), "`mean` must be at least 1 day"),
    list(quote(serial_interval(c(0.5, 2), 0.3)), "`mean` must be at least 1 day"),
    list(quote(serial_interval(5, 2, family = "lognormal")), "did you mean \"lognorm\"?"),
    list(quote(estimate_rt(1:20, c(0, 0.2, 0.5, 0.3))), "use serial_interval(pmf = c(...))"),
    list(quote(estimate_rt(1:20, serial_interval(5, 2), type = "cases")),
         "`type` must be \"instantaneous\" or \"case\", got \"cases\"; did you mean \"case\"?")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  # a negative binomial whose whole-number size matches the sd closely is fine
  expect_equal(serial_interval(5.2, 2.8, family = "nbinom")$implied[2], 2.8, tolerance = 0.02)
  fit <- estimate_rt(front_sim(30)$data, front_sim(30)$si, scores = FALSE)
  expect_error(predict(fit, projection = "cohrt"), "did you mean \"cohort\"?", fixed = TRUE)
})
