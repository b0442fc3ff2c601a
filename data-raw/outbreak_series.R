# Rebuilds the bundled outbreak series in data/ from the packages that publish
# them. Run from the package root:
#
#   Rscript data-raw/outbreak_series.R
#
# Needs the CRAN package 'outbreaks' (GPL >= 2) and 'EpiEstim' (GPL >= 2), in
# any library on the search path (for example R_LIBS=/tmp/rlib).
#
# Every series is turned into one row per calendar day from its first to its
# last recorded day, days without a case given as 0, counts stored as integers.

daily <- function(dates, counts, from = min(dates), to = max(dates)) {
  all_days <- seq(from, to, by = "day")
  n <- tapply(counts, factor(as.character(dates), levels = as.character(all_days)), sum)
  n[is.na(n)] <- 0
  data.frame(date = all_days, cases = as.integer(n))
}

# MERS, South Korea 2015: line list of 162 cases. Counted by date of symptom
# onset; the 27 cases whose onset date is not recorded are left out rather than
# placed on a guessed day. The index case, infected in the Middle East, is the
# one imported case.
ll <- outbreaks::mers_korea_2015$linelist
ll <- ll[!is.na(ll$dt_onset), ]
mers_korea_2015 <- daily(ll$dt_onset, rep(1L, nrow(ll)))
imp <- daily(ll$dt_onset, as.integer(ll$place_infect == "Middle East"),
             min(ll$dt_onset), max(ll$dt_onset))
mers_korea_2015$imported <- imp$cases
# `cases` holds the local cases, as the front door reads a count column that
# sits beside an `imported` one.
mers_korea_2015$cases <- mers_korea_2015$cases - mers_korea_2015$imported

# MERS, Saudi Arabia 2014-2015: daily onsets split into local and imported
# cases, as shipped with EpiEstim. `cases` holds the local ones.
e <- new.env()
utils::data("mers_2014_15", package = "EpiEstim", envir = e)
inc <- e$mers_2014_15$incidence
d <- inc[[1]]
stopifnot(all(diff(d) == 1))
mers_saudi_2014 <- data.frame(date = d, cases = as.integer(round(inc$local)),
                              imported = as.integer(round(inc$imported)))

# Ebola, Kikwit 1995: daily counts of symptom onsets.
k <- outbreaks::ebola_kikwit_1995
ebola_kikwit_1995 <- daily(k$date, as.integer(k$onset))

# COVID-19, England 2020: potential COVID-19 triages through the NHS 111 and
# 999 telephone lines, summed over the whole of England for each call date.
# The 111 online assessments are a different kind of contact and are left out.
cc <- outbreaks::covid19_england_nhscalls_2020
cc <- cc[cc$site_type %in% c("111", "999"), ]
covid_calls_england_2020 <- daily(cc$date, cc$count)

# SARS, Canada 2003: daily cases by date of symptom onset in the Toronto
# outbreak, by setting of infection. Cases infected while travelling are the
# imported ones.
sc <- outbreaks::sars_canada_2003
sars_canada_2003 <- daily(sc$date, sc$cases_household + sc$cases_healthcare + sc$cases_other)
sars_canada_2003$imported <- daily(sc$date, sc$cases_travel)$cases

# Ebola, Sierra Leone 2014-2015: line list of 11,903 confirmed and suspected
# cases, counted by date of symptom onset over the whole country.
sl <- outbreaks::ebola_sierraleone_2014
ebola_sierraleone_2014 <- daily(sl$date_of_onset, rep(1L, nrow(sl)))

# Three series that EpiEstim ships as bare daily counts without calendar
# dates: the days are numbered from 1.
epiestim_series <- function(name) {
  e <- new.env()
  utils::data(list = name, package = "EpiEstim", envir = e)
  inc <- e[[name]]$incidence
  stopifnot(all(inc >= 0), all(inc == round(inc)))
  data.frame(date = seq_along(inc), cases = as.integer(inc))
}
# Influenza, Baltimore 1918: daily onsets of the autumn wave.
flu_baltimore_1918 <- epiestim_series("Flu1918")
# Smallpox, Kosovo 1972: daily onsets after one imported case.
smallpox_kosovo_1972 <- epiestim_series("Smallpox1972")
# SARS, Hong Kong 2003: daily onsets.
sars_hongkong_2003 <- epiestim_series("SARS2003")

# Zika, Girardot (Colombia) 2015-2016: daily reported cases; the days the
# source leaves out (the second and third days of the series) had none.
z <- outbreaks::zika_girardot_2015
zika_girardot_2015 <- daily(z$date, z$cases)

for (nm in c("mers_korea_2015", "mers_saudi_2014", "ebola_kikwit_1995", "covid_calls_england_2020",
             "sars_canada_2003", "ebola_sierraleone_2014", "flu_baltimore_1918", "smallpox_kosovo_1972",
             "sars_hongkong_2003", "zika_girardot_2015")) {
  x <- get(nm)
  stopifnot(inherits(x$date, "Date") || is.integer(x$date), all(diff(x$date) == 1), all(x$cases >= 0),
            is.null(x$imported) || all(x$imported >= 0))
  save(list = nm, file = file.path("data", paste0(nm, ".rda")), compress = "xz")
}

# Ebola, Sierra Leone 2014-2015, as a line list with two dates per case: the
# date of symptom onset and the date the sample was taken (when the case came
# to the surveillance system), and the district. Cases missing either date are
# kept with NA, as in the source.
sl <- outbreaks::ebola_sierraleone_2014
ebola_sierraleone_2014_linelist <- data.frame(onset = sl$date_of_onset, sample = sl$date_of_sample,
                                              district = as.character(sl$district), stringsAsFactors = FALSE)
save(ebola_sierraleone_2014_linelist, file = file.path("data", "ebola_sierraleone_2014_linelist.rda"),
     compress = "xz")
