# Real outbreak series for the bench, each as daily local cases, imported
# cases and total cases (what the sliding window and the renewal equation
# count as infectors), with a serial interval (mean, sd in days) from the
# literature.
#
# The bundled series hold `cases` as the local cases of the day beside an
# `imported` column, as the front door reads them.
#
# Sourced from the package root after bench/common/bench_lib.R.

# Bundled with the package; serial intervals as on each data set's help page.
real_bundled <- list(
  hagelloch = c(11.7, 2),                  # measles: Vink, Bootsma and Wallinga (2014)
  mers_korea_2015 = c(12.6, 2.8),          # MERS, Korea: Cowling et al. (2015)
  mers_saudi_2014 = c(6.8, 4.1),           # MERS: Cauchemez et al. (2016)
  ebola_kikwit_1995 = c(15.3, 9.3),        # Ebola: WHO Ebola Response Team (2014)
  covid_calls_england_2020 = c(4.7, 2.9),  # COVID-19: Nishiura, Linton and Akhmetzhanov (2020)
  sars_canada_2003 = c(8.4, 3.8),          # SARS: Lipsitch et al. (2003)
  ebola_sierraleone_2014 = c(15.3, 9.3),   # Ebola: WHO Ebola Response Team (2014)
  flu_baltimore_1918 = c(2.6, 1.5),        # pandemic influenza: Ferguson et al. (2005)
  smallpox_kosovo_1972 = c(22.4, 6.1),     # smallpox: Riley and Ferguson (2006)
  sars_hongkong_2003 = c(8.4, 3.8),        # SARS: Lipsitch et al. (2003)
  zika_girardot_2015 = c(20, 7.4)          # Zika: Ferguson et al. (2016)
)

# Early-outbreak and long-serial-interval series of the CRAN data package
# `outbreaks` (installed into bench/.lib), not bundled:
# - zika_sanandres_2015: Zika on San Andres island, Colombia, 2015-2016, daily
#   reported cases from the first ones (Rojas et al., 2016, Eurosurveillance
#   21(28), 30283); days without a row count 0. Serial interval of Zika
#   (human-mosquito-human, two incubation periods) mean 20 days, sd 7.4 days
#   (Ferguson et al., 2016, Science 353(6297), 353-354).
# - smallpox_abakaliki_1967: the 32 cases of the 1967 outbreak in Abakaliki,
#   Nigeria (line list of onset dates; Eichner and Dietz, 2003, Am J Epidemiol
#   158(2), 110-117, analysed it): one index case, 13 days without a case,
#   then a slow spread. Serial interval of smallpox mean 22.4 days, sd 6.1
#   days (Riley and Ferguson, 2006, as for the bundled Kosovo series).
real_extra <- list(
  zika_sanandres_2015 = c(20, 7.4),
  smallpox_abakaliki_1967 = c(22.4, 6.1)
)

# Daily counts from the first to the last date of a vector of onset dates.
daily_from_dates <- function(d) {
  d <- as.Date(d[!is.na(d)])
  days <- seq(min(d), max(d), by = "day")
  data.frame(date = days, cases = tabulate(as.integer(d - min(d)) + 1L, nbins = length(days)))
}

# A data frame of dated counts completed with zeros on the days it lacks.
complete_days <- function(date, cases) {
  days <- seq(min(date), max(date), by = "day")
  data.frame(date = days, cases = ifelse(is.na(m <- match(days, date)), 0, cases[m]))
}

# One real series: date, local, imported, total, serial interval, source.
real_series_one <- function(name, si, date, total, imported = NULL, source = "bundled") {
  if (is.null(imported)) imported <- numeric(length(total))
  list(name = name, source = source, si = si, date = date, total = as.numeric(total),
       imported = as.numeric(imported), local = as.numeric(total) - as.numeric(imported))
}

# The series the bench can reach: the bundled ones, then those of
# `outbreaks` when it could be installed.
real_series <- function(extra = TRUE) {
  out <- list()
  for (nm in names(real_bundled)) {
    e <- new.env(); utils::data(list = nm, package = "vrox", envir = e); x <- e[[nm]]
    out[[nm]] <- real_series_one(nm, real_bundled[[nm]], x$date,
                                 x$cases + if (is.null(x$imported)) 0 else x$imported, x$imported)
  }
  if (extra && isTRUE(bench_require("outbreaks"))) {
    e <- new.env()
    utils::data(list = names(real_extra), package = "outbreaks", envir = e)
    z <- e$zika_sanandres_2015
    z <- complete_days(as.Date(z$date), z$cases)
    out$zika_sanandres_2015 <- real_series_one("zika_sanandres_2015", real_extra$zika_sanandres_2015, z$date,
                                               z$cases, source = "outbreaks")
    s <- daily_from_dates(e$smallpox_abakaliki_1967$date_of_onset)
    out$smallpox_abakaliki_1967 <- real_series_one("smallpox_abakaliki_1967", real_extra$smallpox_abakaliki_1967,
                                                   s$date, s$cases, source = "outbreaks")
  }
  out
}

# The long series the edits are made on: the simulated Ebola line list of
# `outbreaks` (ebola_sim_clean, 389 days of onsets; simulated by that
# package's authors, not by this one), serial interval 15.3 / 9.3 days (WHO
# Ebola Response Team, 2014, NEJM 371, 1481-1495). Without `outbreaks`, a
# 389-day renewal outbreak of the same serial interval from the bench's own
# simulator.
edit_series <- function() {
  si <- c(15.3, 9.3)
  if (isTRUE(bench_require("outbreaks"))) {
    e <- new.env(); utils::data(list = "ebola_sim_clean", package = "outbreaks", envir = e)
    d <- daily_from_dates(e$ebola_sim_clean$linelist$date_of_onset)
    return(real_series_one("ebola_sim_clean", si, d$date, d$cases, source = "outbreaks"))
  }
  set.seed(389)
  w <- panel_si_weights(si[1], si[2]); n <- 389L; t <- seq_len(n)
  R <- ifelse(t < 120, 1.6, ifelse(t < 220, 1.05, 0.8))
  inc <- panel_renewal(R, c(1, rep(0, n - 1L)), w, k = 5)
  real_series_one("ebola_like_simulated", si, as.Date("2014-04-07") + t - 1L, inc, source = "bench simulator")
}
