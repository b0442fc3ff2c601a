many_fixture <- function() {
  d <- front_sim(40)
  set.seed(8)
  regions <- c("north", "south", "east", "west")
  df <- do.call(rbind, lapply(seq_along(regions), function(i)
    data.frame(region = regions[i], date = d$data$date, cases = rpois(40, 2 + 3 * i))))
  list(si = d$si, df = df, regions = regions)
}

test_that("many regions: one table, per-region fits, failures reported while the others finish", {
  m <- many_fixture()
  bad <- m$df
  bad$cases[bad$region == "east"][3] <- 1.5
  set.seed(1)
  res <- estimate_rt_many(bad, serial_interval = m$si, scores = FALSE)
  expect_s3_class(res, "vrox_rt_many")
  expect_equal(names(res$fits), c("north", "south", "west"))
  expect_equal(res$errors$region, "east")
  expect_match(res$errors$message, "whole-number counts", fixed = TRUE)
  tab <- as.data.frame(res)
  expect_equal(nrow(tab), 3 * 40)
  expect_equal(unique(tab$region), c("north", "south", "west"))
  expect_s3_class(tab$date, "Date")
  # each region's rows are that region's own fit, the fit of its series on
  # its own up to the Monte Carlo error of the sampled paths (each region
  # draws from its own random stream)
  north <- estimate_rt(m$df[m$df$region == "north", c("date", "cases")], m$si, scores = FALSE)
  nt <- tab[tab$region == "north", -1]
  expect_equal(nt$date, north$rt$date)
  expect_equal(nt$Rt_median, north$rt$Rt_median, tolerance = 0.03)
  expect_equal(nt$Rt_upper_95, north$rt$Rt_upper_95, tolerance = 0.06)
  # a named list of series gives the same table
  lst <- split(m$df[c("date", "cases")], m$df$region)[m$regions]
  lst$east$cases[3] <- 1.5
  set.seed(1)
  res2 <- estimate_rt_many(lst, serial_interval = m$si, scores = FALSE)
  expect_equal(as.data.frame(res2), tab, ignore_attr = TRUE)
  expect_output(print(res), "3 regions fitted, 1 failed")
  expect_output(print(summary(res)), "Latest Rt by region")
  grDevices::pdf(NULL); on.exit(grDevices::dev.off())
  expect_invisible(plot(res))
})

test_that("results are identical under the sequential and multisession plans", {
  m <- many_fixture()
  args <- list(m$df, serial_interval = m$si, method = "ffbs", settings = list(num_particle = 50))
  old <- future::plan("sequential")
  on.exit(future::plan(old), add = TRUE)
  set.seed(99)
  a <- suppressWarnings(do.call(estimate_rt_many, args))
  future::plan("multisession", workers = 2)
  set.seed(99)
  b <- suppressWarnings(do.call(estimate_rt_many, args))
  expect_equal(b$plan, "multisession")
  expect_identical(a$table, b$table)
  expect_identical(a$fits$west$draws, b$fits$west$draws)
  # the regions' random streams differ from one another
  expect_false(identical(a$fits$north$diagnostics$particle_ess_min, a$fits$south$diagnostics$particle_ess_min))
})

test_that("progress is reported through progressr, one step per region", {
  skip_if_not_installed("progressr")
  m <- many_fixture()
  old <- options(progressr.enable = TRUE)     # off by default outside interactive sessions
  on.exit(options(old))
  steps <- 0
  withCallingHandlers(
    estimate_rt_many(m$df, serial_interval = m$si, scores = FALSE),
    progression = function(cond) if (identical(cond$type, "update")) steps <<- steps + cond$amount)
  expect_equal(steps, 4)
})

test_that("bad arguments of estimate_rt_many are reported once", {
  m <- many_fixture()
  cases <- list(
    list(quote(estimate_rt_many(m$df, by = "state", serial_interval = m$si)), "`data` has no column \"state\""),
    list(quote(estimate_rt_many(m$df, serial_interval = m$si, method = "x")), "unknown `method` \"x\""),
    list(quote(estimate_rt_many(m$df)), "`serial_interval` is missing"),
    list(quote(estimate_rt_many(list(1:5, 1:5), serial_interval = m$si)), "must name every series once"),
    list(quote(estimate_rt_many(1:10, serial_interval = m$si)), "a data frame with a `by` column or a named list")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  na <- m$df; na$region[5] <- NA
  expect_error(estimate_rt_many(na, serial_interval = m$si), "row 5 is NA", fixed = TRUE)
})

test_that("a misspelt argument is one error up front, not one per region", {
  m <- many_fixture()
  expect_error(estimate_rt_many(m$df, serial_intervall = m$si), "unknown argument `serial_intervall`; did you mean `serial_interval`?",
               fixed = TRUE)
  expect_error(estimate_rt_many(m$df, serial_interval = m$si, method = "ffbs", settings = list(num_particles = 50)),
               "did you mean \"num_particle\"?", fixed = TRUE)
  expect_error(estimate_rt_many(m$df, m$si), "the serial interval was given as `by`; name it: serial_interval = ", fixed = TRUE)
  expect_error(estimate_rt_many(m$df, "region", m$si), "give the arguments for estimate_rt() by name", fixed = TRUE)
})
