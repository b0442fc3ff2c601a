# Rolling-origin forecast benchmark. Each series is cut at origins every 7
# days from day 21 on; every engine is fitted on the counts up to the origin
# and asked for 14 days ahead, and its forecast is scored against the counts
# that followed, for horizons 1-7 and 8-14. Two baselines get the same origins:
#
#   naive   negative binomial around the mean of the last 7 days, its size
#           fitted by moments on the last 28 days (floored at 1);
#   window  the last sliding-window Rt posterior held constant through a
#           renewal projection with Poisson noise, an Rt drawn per path.
#
# Scores per forecast day: whether the 50% and 95% intervals hold the count,
# the sample CRPS E|X - y| - E|X - X'|/2, the weighted interval score over the
# median and the 50% and 95% intervals, and bias as the share of counts above
# the median (ties count half). "relCRPS" is the geometric mean over series of
# a method's mean CRPS divided by the naive forecast's on the same days.
#
# Run from the package root after `make install`:
#
#   R_LIBS=.lib Rscript bench/forecast.R
#
# Environment variables:
#   VROX_ENGINES      comma-separated engines (default: lba, ffbs, tfs, mcs, pl, mcmc;
#                     hva takes tens of seconds per fit: name it to include it)
#   VROX_SERIES       comma-separated series: real data set names and/or sim_<scenario>
#                     (default: all real series and one simulated series per scenario)
#   VROX_MAX_ORIGINS  most origins per series, thinned evenly (default 12)
#   VROX_NDRAWS       forecast draws (default 1000)
#   VROX_SAVE         a file to save the per-day scores to (.rds)
#   VROX_BLEND        the engines' persistence share (predict's `blend`; default
#                     the package default)
suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")

engines <- env_list("VROX_ENGINES", setdiff(vrox_methods(), "hva"))
max_origins <- as.integer(Sys.getenv("VROX_MAX_ORIGINS", "12"))
ndraws <- as.integer(Sys.getenv("VROX_NDRAWS", "1000"))
H <- 14L

real_si <- list(hagelloch = c(11.7, 2), mers_korea_2015 = c(12.6, 2.8), mers_saudi_2014 = c(6.8, 4.1),
                ebola_kikwit_1995 = c(15.3, 9.3), covid_calls_england_2020 = c(4.7, 2.9),
                sars_canada_2003 = c(8.4, 3.8), ebola_sierraleone_2014 = c(15.3, 9.3),
                flu_baltimore_1918 = c(2.6, 1.5), smallpox_kosovo_1972 = c(22.4, 6.1),
                sars_hongkong_2003 = c(8.4, 3.8), zika_girardot_2015 = c(20, 7.4))
all_series <- c(names(real_si), paste0("sim_", panel_scenarios))
series_names <- env_list("VROX_SERIES", all_series)

get_series <- function(nm) {
  if (startsWith(nm, "sim_")) {
    p <- panel_simulate(sub("^sim_", "", nm), 2001L)
    return(list(data = data.frame(date = p$date, cases = p$cases), si = p$si, kind = "sim"))
  }
  e <- new.env(); utils::data(list = nm, package = "vrox", envir = e)
  # (imported cases, where a series has them, go to the engines' fits; the
  # baselines see the total counts)
  list(data = e[[nm]], si = real_si[[nm]], kind = "real")
}

# E|X - X'| from sorted draws: 2 / n^2 * sum_i (2i - n - 1) x_(i).
crps_sample <- function(x, y) {
  x <- sort(x); n <- length(x)
  mean(abs(x - y)) - sum((2 * seq_len(n) - n - 1) * x) / n^2
}

interval_score <- function(lo, hi, y, alpha) (hi - lo) + 2 / alpha * ((lo - y) * (y < lo) + (y - hi) * (y > hi))

# Weighted interval score over the median and the central 50% and 95% intervals.
wis <- function(med, lo50, hi50, lo95, hi95, y) {
  (0.5 * abs(y - med) + 0.25 * interval_score(lo50, hi50, y, 0.5) + 0.025 * interval_score(lo95, hi95, y, 0.05)) / 2.5
}

# Summary of a matrix of draws (one row per future day) in the layout of the
# package's forecast table.
draw_table <- function(D) {
  q <- t(apply(D, 1, stats::quantile, probs = c(0.5, 0.25, 0.75, 0.025, 0.975), names = FALSE))
  data.frame(median = q[, 1], lower_50 = q[, 2], upper_50 = q[, 3], lower_95 = q[, 4], upper_95 = q[, 5])
}

naive_forecast <- function(y) {
  n <- length(y)
  m <- mean(y[(n - 6):n])
  last28 <- y[max(1, n - 27):n]
  v <- stats::var(last28); m28 <- mean(last28)
  size <- if (is.finite(v) && v > m28) max(1, m28^2 / (v - m28)) else 1e6
  D <- matrix(if (m > 0) stats::rnbinom(H * ndraws, size = size, mu = m) else 0, H, ndraws)
  list(forecast = draw_table(D), draws = D)
}

window_forecast <- function(y, si) {
  w <- panel_si_weights(si[1], si[2])
  n <- length(y)
  lam <- panel_lambda(y, w)
  s <- (n - 6):n
  R <- stats::rgamma(ndraws, shape = 1 + sum(y[s]), rate = 1 / 5 + sum(lam[s]))
  L <- length(w)
  hist <- matrix(y, n, ndraws)
  D <- matrix(0, H, ndraws)
  for (h in seq_len(H)) {
    t <- n + h
    past <- rbind(hist, D[seq_len(h - 1L), , drop = FALSE])
    k <- seq_len(min(L, t - 1L))
    lam_t <- colSums(w[k] * past[t - k, , drop = FALSE])
    D[h, ] <- stats::rpois(ndraws, R * lam_t)
  }
  list(forecast = draw_table(D), draws = D)
}

engine_forecast <- function(df, si, m) {
  fit <- estimate_rt(df, serial_interval(mean = si[1], sd = si[2]), method = m, scores = FALSE)
  if (nzchar(Sys.getenv("VROX_BLEND"))) predict(fit, horizon = H, ndraws = ndraws, blend = as.numeric(Sys.getenv("VROX_BLEND")))
  else predict(fit, horizon = H, ndraws = ndraws)
}

rows <- list()
fails <- list()
set.seed(7)
for (nm in series_names) {
  s <- get_series(nm)
  y <- s$data$cases
  n <- length(y)
  origins <- seq(21L, n - 1L, by = 7L)
  if (length(origins) > max_origins) origins <- origins[unique(round(seq(1, length(origins), length.out = max_origins)))]
  for (o in origins) {
    past <- s$data[seq_len(o), ]
    h_ok <- seq_len(min(H, n - o))
    obs <- y[o + h_ok]
    methods <- c("naive", "window", engines)
    for (m in methods) {
      t0 <- proc.time()[["elapsed"]]
      fc <- tryCatch(switch(m, naive = naive_forecast(past$cases), window = window_forecast(past$cases, s$si),
                            engine_forecast(past, s$si, m)),
                     error = function(e) e)
      sec <- proc.time()[["elapsed"]] - t0
      if (inherits(fc, "error")) {
        fails[[length(fails) + 1L]] <- sprintf("%s / %s origin %d: %s", m, nm, o, conditionMessage(fc))
        next
      }
      f <- fc$forecast[h_ok, ]
      D <- fc$draws[h_ok, , drop = FALSE]
      rows[[length(rows) + 1L]] <- data.frame(
        series = nm, kind = s$kind, method = m, origin = o, h = h_ok, y = obs,
        in50 = obs >= f$lower_50 & obs <= f$upper_50,
        in95 = obs >= f$lower_95 & obs <= f$upper_95,
        crps = vapply(seq_along(h_ok), function(i) crps_sample(D[i, ], obs[i]), 0),
        wis = wis(f$median, f$lower_50, f$upper_50, f$lower_95, f$upper_95, obs),
        above = (obs > f$median) + 0.5 * (obs == f$median),
        seconds = sec, stringsAsFactors = FALSE)
    }
  }
}
res <- do.call(rbind, rows)
res$hgroup <- ifelse(res$h <= 7, "1-7", "8-14")
if (nzchar(Sys.getenv("VROX_SAVE"))) saveRDS(res, Sys.getenv("VROX_SAVE"))

# CRPS relative to the naive forecast, per series on the days both scored, then
# the geometric mean over series.
rel_crps <- function(d, m) {
  r <- vapply(unique(d$series), function(sn) {
    a <- d[d$series == sn & d$method == m, ]; b <- d[d$series == sn & d$method == "naive", ]
    k <- merge(a[, c("origin", "h", "crps")], b[, c("origin", "h", "crps")], by = c("origin", "h"))
    if (nrow(k) == 0L || mean(k$crps.y) <= 0) return(NA_real_)
    mean(k$crps.x) / mean(k$crps.y)
  }, 0)
  r <- r[is.finite(r) & r > 0]
  if (length(r)) exp(mean(log(r))) else NA_real_
}

report <- function(d, title) {
  cat("\n", title, " (", length(unique(d$series)), " series, ", nrow(d[d$method == "naive", ]), " forecast days per method)\n", sep = "")
  out <- NULL
  for (g in c("1-7", "8-14")) for (m in unique(d$method)) {
    a <- d[d$hgroup == g & d$method == m, ]
    if (!nrow(a)) next
    out <- rbind(out, data.frame(horizon = g, method = m, cover50 = mean(a$in50), cover95 = mean(a$in95),
                                 crps = mean(a$crps), wis = mean(a$wis), above_median = mean(a$above),
                                 relCRPS = rel_crps(d[d$hgroup == g, ], m),
                                 sec_origin = mean(a$seconds[!duplicated(paste(a$series, a$origin))])))
  }
  num <- vapply(out, is.numeric, NA)
  out[num] <- lapply(out[num], function(v) signif(v, 3))
  print(out, row.names = FALSE)
  # Per series, 1-7 days: mean CRPS relative to the naive forecast's on the
  # same days (the geometric mean of a column is the relCRPS above).
  a <- d[d$hgroup == "1-7", ]
  key <- paste(a$series, a$origin, a$h)
  base <- a$crps[a$method == "naive"][match(key, key[a$method == "naive"])]
  ok <- !is.na(base)
  tab <- tapply(a$crps[ok], list(a$series[ok], a$method[ok]), mean) / tapply(base[ok], list(a$series[ok], a$method[ok]), mean)
  cat("\nPer series, 1-7 days, CRPS relative to naive:\n")
  print(round(tab[, setdiff(colnames(tab), "naive"), drop = FALSE], 2))
}

cat(sprintf("Rolling-origin forecasts: engines %s, %d draws, at most %d origins per series\n",
            paste(engines, collapse = ", "), ndraws, max_origins))
for (k in c("real", "sim")) if (any(res$kind == k))
  report(res[res$kind == k, ], if (k == "real") "Real series" else "Simulated panel")
cat(sprintf("\nFailed forecasts: %d\n", length(fails)))
if (length(fails)) cat(paste0("  ", utils::head(unlist(fails), 20)), sep = "\n")
