# Nowcasts and Rt by date of infection, checked on outbreaks the package did
# not simulate and on real line lists cut at past dates.
#
#   Rscript bench/nowcast.R            (from the package root, vrox installed)
#
# Simulated panel (bench/common/delay_panel.R): renewal infections, gamma
# incubation (5.2, sd 2.8) and reporting delay (4, sd 3) per case; the series
# is the onset counts known at the cut, the reporting delay is estimated from
# the delays seen by then, the incubation period is given.
# Real line lists (CRAN package 'outbreaks', installed into bench/.rlib by
# this script): the cases known at each cut (second date <= cut), the
# reporting delay estimated from them, the nowcast compared with the counts
# of the complete line list.
#
# Figures: coverage of the 50% and 95% nowcast bands over the last 14 days,
# CRPS relative to the counts as reported and to the multiplicative
# completion (count / P(reported by now)), coverage of the true Rt, agreement
# of the latest Rt with the fit of the complete series, and the cost of the
# delays for linear Bayes on 365 days.

lib <- file.path("bench", ".rlib")
dir.create(lib, showWarnings = FALSE)
.libPaths(c(lib, .libPaths()))
if (!requireNamespace("outbreaks", quietly = TRUE))
  utils::install.packages("outbreaks", lib = lib, repos = "https://cloud.r-project.org", quiet = TRUE)
suppressMessages(library(vrox))
source("bench/common/panel.R")
source("bench/common/delay_panel.R")

# CRPS of draws (a vector) for one observation.
crps_draws <- function(x, y) {
  x <- sort(x); m <- length(x)
  mean(abs(x - y)) - sum((2 * seq_len(m) - m - 1) * x) / m^2
}

# Scores of the nowcast of the last `days` days against the complete counts.
nowcast_scores <- function(fit, truth, days = 14) {
  ds <- fit$delay_state
  nc <- fit$nowcast
  n <- nrow(nc)
  idx <- (n - days + 1):n
  rows <- match(nc$date[idx], ds$nowcast_days)
  rep_pmf <- fit$delays$reporting$pmf
  q <- cumsum(rep_pmf)[pmin(n - idx + 1L, length(rep_pmf))]
  q[n - idx + 1L > length(rep_pmf)] <- 1
  crps <- vapply(seq_along(idx), function(k)
    if (is.na(rows[k])) abs(nc$reported[idx[k]] - truth[idx[k]]) else crps_draws(ds$nowcast_draws[rows[k], ], truth[idx[k]]), 0)
  # Randomised PIT of the integer truth (uniform for a calibrated forecast
  # whatever the discreteness); the bands of a nearly complete day hold the
  # count already reported, and cover it more often than their level says.
  pit <- vapply(seq_along(idx), function(k) {
    if (is.na(rows[k])) return(stats::runif(1))
    x <- ds$nowcast_draws[rows[k], ]; t <- truth[idx[k]]
    mean(x < t) + stats::runif(1) * mean(x == t)
  }, 0)
  data.frame(cov50 = truth[idx] >= nc$lower_50[idx] & truth[idx] <= nc$upper_50[idx],
             pit50 = abs(pit - 0.5) <= 0.25,
             cov95 = truth[idx] >= nc$lower_95[idx] & truth[idx] <= nc$upper_95[idx],
             crps = crps, crps_reported = abs(nc$reported[idx] - truth[idx]),
             crps_mult = abs(nc$reported[idx] / q - truth[idx]))
}

summarise_nowcast <- function(sc) {
  c(cov50 = mean(sc$cov50), pit50 = mean(sc$pit50), cov95 = mean(sc$cov95), crps = mean(sc$crps),
    rel_reported = mean(sc$crps) / mean(sc$crps_reported), rel_mult = mean(sc$crps) / mean(sc$crps_mult))
}

si_sim <- serial_interval(4.7, 2.9)
inc_sim <- delay(5.2, 2.8, family = "gamma")
seeds <- as.integer(env_list("NOWCAST_SEEDS", 1:5))
cuts <- c(60L, 80L, 100L)

parts <- env_list("NOWCAST_PARTS", c("sim", "real", "time", "engines"))
win_env <- Sys.getenv("NOWCAST_WINDOW", "")
delay_window <- if (nzchar(win_env)) as.integer(win_env) else NULL

if ("sim" %in% parts) {
cat("== Simulated panel: onset counts cut in real time\n")
rows <- list(); now <- list()
for (sc in delay_scenarios) for (seed in seeds) {
  ob <- delay_outbreak(sc, seed)
  for (cut in cuts) {
    y <- onset_counts(ob$linelist, cut)
    yc <- onset_counts(ob$linelist, cut, known = FALSE)
    rep_est <- estimate_delay(linelist = known_delays(ob$linelist, cut), as_of = cut)
    set.seed(seed * 1000 + cut)
    f <- estimate_rt(y, si_sim, delays = delays("onset", incubation = inc_sim, reporting = rep_est))
    fc <- estimate_rt(yc, si_sim, delays = delays("onset", incubation = inc_sim))
    f0 <- estimate_rt(y, si_sim)
    now[[length(now) + 1L]] <- cbind(scenario = sc, nowcast_scores(f, yc))
    r <- f$rt
    day <- r$date
    ok <- day >= 10 & day <= cut
    truth <- ob$R[day[ok]]
    cover <- truth >= r$Rt_lower_95[ok] & truth <= r$Rt_upper_95[ok]
    last14 <- day[ok] > cut - 14
    r0 <- f0$rt[f0$rt$date >= 10, ]
    cover0 <- ob$R[r0$date] >= r0$Rt_lower_95 & ob$R[r0$date] <= r0$Rt_upper_95
    lc <- fc$rt[nrow(fc$rt), ]
    rows[[length(rows) + 1L]] <- data.frame(
      scenario = sc, seed = seed, cut = cut, cover = mean(cover), cover_last14 = mean(cover[last14]),
      mae = median(abs(r$Rt_median[ok] - truth)), cover_plain = mean(cover0),
      cover_plain_last14 = mean(utils::tail(cover0, 14)),
      latest_in_complete = r$Rt_median[nrow(r)] >= lc$Rt_lower_95 && r$Rt_median[nrow(r)] <= lc$Rt_upper_95,
      width_last = r$Rt_upper_95[nrow(r)] - r$Rt_lower_95[nrow(r)])
  }
}
tab <- do.call(rbind, rows)
nw <- do.call(rbind, now)
cat("\nRt by date of infection (95% band covers the true Rt), per scenario:\n")
agg <- aggregate(cbind(cover, cover_last14, mae, cover_plain, cover_plain_last14, latest_in_complete) ~ scenario,
                 tab, mean)
print(format(agg, digits = 3), row.names = FALSE)
cat(sprintf("overall: coverage %.3f, last 14 days %.3f; latest Rt within the complete fit's band in %.3f of cuts\n",
            mean(tab$cover), mean(tab$cover_last14), mean(tab$latest_in_complete)))
cat(sprintf("  (without delays, Rt of the truncated onset counts against the same truth: %.3f, last 14 days %.3f)\n",
            mean(tab$cover_plain), mean(tab$cover_plain_last14)))
cat("\nNowcast of the last 14 days, per scenario:\n")
na <- do.call(rbind, lapply(split(nw, nw$scenario), function(x) summarise_nowcast(x)))
print(round(na, 3))
cat("overall:\n"); print(round(summarise_nowcast(nw), 3))
}

if ("real" %in% parts) {
cat("\n== Real line lists cut at past dates\n")
# (The MERS Korea line list of the same package ends the day after its last
# onset: it is itself a snapshot and has no later counts to compare with.)
real <- list(
  ebola_sierraleone = list(ll = with(outbreaks::ebola_sierraleone_2014, data.frame(onset = date_of_onset, report = date_of_sample)),
                           si = serial_interval(15.3, 9.3), inc = delay(10, 7, family = "gamma")),
  ebola_sl_districts = list(ll = with(outbreaks::ebola_sierraleone_2014,
                                      data.frame(onset = date_of_onset, report = date_of_sample, region = district)),
                            si = serial_interval(15.3, 9.3), inc = delay(10, 7, family = "gamma")),
  h7n9_china = list(ll = with(outbreaks::fluH7N9_china_2013, data.frame(onset = date_of_onset, report = date_of_hospitalisation)),
                    si = serial_interval(7, 3), inc = delay(3.5, 1.7, family = "gamma")))
rr <- list()
for (nm in names(real)) {
  x <- real[[nm]]
  lls <- if (is.null(x$ll$region)) list(x$ll) else {
    # The four districts with the most cases, each a series of its own.
    big <- names(sort(table(x$ll$region), decreasing = TRUE))[1:4]
    lapply(big, function(r) x$ll[x$ll$region %in% r, c("onset", "report")])
  }
  for (ll in lls) {
  ll <- ll[!is.na(ll$onset) & !is.na(ll$report) & ll$report >= ll$onset, ]
  first <- min(ll$onset); last <- max(ll$onset)
  if (last - 14 < first + 28) next
  cut_dates <- seq(first + 28, last - 14, by = if (nm == "ebola_sierraleone") 21 else if (nm == "h7n9_china") 7 else 28)
  for (k in seq_along(cut_dates)) {
    cd <- cut_dates[k]
    known <- ll[ll$report <= cd, ]
    if (sum(known$onset > cd - 28) < 5) next
    days <- seq(first, cd, by = "day")
    y <- tabulate(as.integer(known$onset - first) + 1L, nbins = length(days))
    truth <- tabulate(as.integer(ll$onset[ll$onset <= cd] - first) + 1L, nbins = length(days))
    rep_est <- suppressMessages(estimate_delay(linelist = known, as_of = cd, window = delay_window))
    set.seed(k)
    f <- estimate_rt(data.frame(date = days, cases = y), x$si,
                     delays = delays("onset", incubation = x$inc, reporting = rep_est))
    rr[[length(rr) + 1L]] <- cbind(series = nm, nowcast_scores(f, truth))
  }
  }
}
rn <- do.call(rbind, rr)
print(round(do.call(rbind, lapply(split(rn, rn$series), summarise_nowcast)), 3))
cat(sprintf("cuts: %s\n", paste(names(table(rn$series)), table(rn$series) / 14, collapse = ", ")))
}

if ("time" %in% parts) {
cat("\n== Cost of the delays for linear Bayes on 365 days\n")
set.seed(7)
ob <- delay_outbreak("wave", 7, n = 380)
y <- onset_counts(ob$linelist, 365)
rep_est <- estimate_delay(linelist = known_delays(ob$linelist, 365), as_of = 365)
dl <- delays("onset", incubation = inc_sim, reporting = rep_est)
time_of <- function(f, reps = 5) median(replicate(reps, system.time(f())[["elapsed"]]))
t_plain <- time_of(function() estimate_rt(y, si_sim))
t_delay <- time_of(function() estimate_rt(y, si_sim, delays = dl))
cat(sprintf("%-28s %8s\n", "fit", "median s"))
cat(sprintf("%-28s %8.3f\n%-28s %8.3f\nratio %.2f\n", "lba, plain", t_plain, "lba, delays + truncation", t_delay,
            t_delay / t_plain))
}

if ("engines" %in% parts) {
cat("\n== Every engine with delays (one cut series per scenario, seed 1, cut at day 100; default settings)\n")
cat(sprintf("%-6s %9s %9s %8s %8s\n", "engine", "plain s", "delays s", "cover", "last14"))
for (m in setdiff(vrox_methods(), "smc")) {
  tp <- td <- 0; cv <- l14 <- numeric(0)
  for (sc in c("drop", "wave")) {
    ob <- delay_outbreak(sc, 1)
    y <- onset_counts(ob$linelist, 100)
    rep_est <- estimate_delay(linelist = known_delays(ob$linelist, 100), as_of = 100)
    set.seed(1)
    tp <- tp + system.time(suppressWarnings(estimate_rt(y, si_sim, method = m)))[["elapsed"]]
    td <- td + system.time(f <- suppressWarnings(estimate_rt(y, si_sim, method = m,
                                                            delays = delays("onset", inc_sim, rep_est))))[["elapsed"]]
    r <- f$rt[f$rt$date >= 10, ]
    cov <- ob$R[r$date] >= r$Rt_lower_95 & ob$R[r$date] <= r$Rt_upper_95
    cv <- c(cv, cov); l14 <- c(l14, utils::tail(cov, 14))
  }
  cat(sprintf("%-6s %9.2f %9.2f %8.3f %8.3f\n", m, tp / 2, td / 2, mean(cv), mean(l14)))
}
}
