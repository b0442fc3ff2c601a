# The bundled outbreak series: each must be a complete daily series the front
# door accepts as it is, and match what its help page says about it.

bundled <- data.frame(
  name     = c("hagelloch", "mers_korea_2015", "mers_saudi_2014", "ebola_kikwit_1995", "covid_calls_england_2020",
               "sars_canada_2003", "ebola_sierraleone_2014", "flu_baltimore_1918", "smallpox_kosovo_1972",
               "sars_hongkong_2003", "zika_girardot_2015"),
  si_mean  = c(11.7, 12.6, 6.8, 15.3, 4.7, 8.4, 15.3, 2.6, 22.4, 8.4, 20),
  si_sd    = c(2, 2.8, 4.1, 9.3, 2.9, 3.8, 9.3, 1.5, 6.1, 3.8, 7.4),
  # first and last day: a calendar date, or a day number where the source
  # gives none
  first    = c("1861-10-30", "2015-05-11", "2014-08-11", "1995-01-06", "2020-03-18", "2003-02-23", "2014-05-18",
               "1", "1", "1", "2015-10-19"),
  last     = c("1862-01-24", "2015-06-15", "2015-12-18", "1995-07-16", "2020-09-20", "2003-06-12", "2015-09-12",
               "92", "57", "107", "2016-01-22"),
  total    = c(188, 135, 523, 292, 907374, 250, 11903, 6202, 124, 1467, 1936),
  # outbreaks that had clearly ended by the last day of the series (smallpox
  # had still a case a day in its last fortnight)
  ended    = c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE, FALSE, TRUE, FALSE, TRUE, TRUE),
  stringsAsFactors = FALSE
)

load_bundled <- function(name) {
  e <- new.env()
  utils::data(list = name, package = "vrox", envir = e)
  e[[name]]
}

test_that("bundled series are complete daily series of whole non-negative counts", {
  for (i in seq_len(nrow(bundled))) {
    b <- bundled[i, ]
    x <- load_bundled(b$name)
    info <- b$name
    expect_s3_class(x, "data.frame")
    if (grepl("-", b$first)) {
      expect_s3_class(x$date, "Date")
      expect_equal(range(x$date), as.Date(c(b$first, b$last)), info = info)
    } else {
      expect_true(is.integer(x$date), info = info)
      expect_equal(range(x$date), as.integer(c(b$first, b$last)), info = info)
    }
    expect_true(all(diff(as.numeric(x$date)) == 1), info = info)
    expect_true(is.integer(x$cases), info = info)
    expect_false(anyNA(x$cases), info = info)
    expect_true(all(x$cases >= 0), info = info)
    # (`cases` beside `imported` holds the local cases, as the front door
    # reads it: the total is their sum)
    expect_equal(sum(x$cases) + if (is.null(x$imported)) 0 else sum(x$imported), b$total, info = info)
    if (!is.null(x$imported)) {
      expect_true(is.integer(x$imported) && !anyNA(x$imported), info = info)
      expect_true(all(x$imported >= 0), info = info)
    }
  }
})

test_that("the front door fits every bundled series with its documented serial interval", {
  for (i in seq_len(nrow(bundled))) {
    b <- bundled[i, ]
    x <- load_bundled(b$name)
    fit <- estimate_rt(x, serial_interval(mean = b$si_mean, sd = b$si_sd), scores = FALSE)
    rt <- fit$rt
    expect_equal(nrow(rt), nrow(x), info = b$name)
    for (col in c("Rt_median", "Rt_lower_95", "Rt_upper_95"))
      expect_true(all(is.finite(rt[[col]]) & rt[[col]] >= 0), info = paste(b$name, col))
    expect_true(all(rt$Rt_lower_95 <= rt$Rt_median & rt$Rt_median <= rt$Rt_upper_95), info = b$name)
    # Where the outbreak died out, the last informed fortnight's Rt must be
    # read as below 1 (the days after it, without infectors, carry the prior).
    if (b$ended) expect_lt(stats::median(utils::tail(rt$Rt_median[rt$informed], 14)), 1, label = b$name)
  }
})
