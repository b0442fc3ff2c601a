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
# With VROX_MEMBERS, the forecast of each named member alone (fixed weight 1,
# from the same fit) is scored beside the default pool ("<engine>:<member>").
#
# Scores per forecast day: whether the 50% and 95% bands hold the count, the
# sample CRPS E|X - y| - E|X - X'|/2, the weighted interval score over the
# median and the 50% and 95% bands, the randomised PIT, and bias as the share
# of counts above the median (ties count half). "relCRPS" is the geometric
# mean over series of a method's mean CRPS divided by the naive forecast's on
# the same days.
#
# Phase of an origin: from the counts around it, the ratio of the mean count
# of the 7 days after the origin to that of the 7 days up to it: "growth"
# above 1.2, "declining" below 1 / 1.2, "flat" between.
#
# Growth signal: for "the next 7 days' count exceeds the last 7 days'", the
# Brier score of (a) the fit's P(Rt > 1) on the last day, (b) P(growth rate
# > 0) read as a normal from the growth rate's 95% band, (c) the forecast's
# own probability (the share of draws whose next-7-day sum exceeds the last
# week's), against the constant at the panel's base rate; skill is
# 1 - Brier / Brier of the constant.
#
# Held-out renewal outbreaks with Rt held at 1.35 or 0.85 (bench/common/panel.R,
# scenarios hold_growth and hold_decline, seeds 11-15), cut at day 75: the
# ratio of the 14th to the 1st forecast day's median, and the number of the
# 14 days the 95% band holds.
#
# Run from the package root after `make install`:
#
#   R_LIBS=.lib Rscript bench/forecast.R
#
# Environment variables:
#   VROX_ENGINES      comma-separated engines (default: lba)
#   VROX_SERIES       comma-separated series: real data set names and/or sim_<scenario>
#                     (default: all real series and one simulated series per scenario)
#   VROX_SET          "tune" or "holdout": only the series of that set (see below)
#   VROX_SEED         seed of the simulated series (default 2001)
#   VROX_MAX_ORIGINS  most origins per series, thinned evenly (default 12)
#   VROX_NDRAWS       forecast draws (default 1000)
#   VROX_MEMBERS      comma-separated members to score alone (default: none)
#   VROX_HOLD         0 to skip the held-Rt outbreaks
#   VROX_OPTS         forecast options of the default forecast, as an R expression
#   VROX_SAVE         a file to save the per-day scores to (.rds)
#
# The stacking's constants in forecast_opts() (prior, prior strength,
# recency, draws, scale) were chosen on the "tune" set: the real series
# hagelloch, mers_korea_2015, mers_saudi_2014, ebola_kikwit_1995,
# covid_calls_england_2020, sars_canada_2003, smallpox_kosovo_1972, the
# simulated panel with seed 1001 and the held-Rt outbreaks (seeds 11-20).
# Held out of those choices: the real series ebola_sierraleone_2014,
# flu_baltimore_1918, sars_hongkong_2003, zika_girardot_2015 and the
# simulated panel with seed 2001.
suppressPackageStartupMessages(library(vrox))
source("bench/common/panel.R")

engines <- env_list("VROX_ENGINES", "lba")
max_origins <- as.integer(Sys.getenv("VROX_MAX_ORIGINS", "12"))
ndraws <- as.integer(Sys.getenv("VROX_NDRAWS", "1000"))
# VROX_OPTS: an R expression giving the forecast options of the default
# forecast (for example "forecast_opts(stack_prior_origins = 1)").
bench_opts <- eval(parse(text = Sys.getenv("VROX_OPTS", "forecast_opts()")))
sim_seed <- as.integer(Sys.getenv("VROX_SEED", "2001"))
solo <- env_list("VROX_MEMBERS", character(0))
H <- 14L

real_si <- list(hagelloch = c(11.7, 2), mers_korea_2015 = c(12.6, 2.8), mers_saudi_2014 = c(6.8, 4.1),
                ebola_kikwit_1995 = c(15.3, 9.3), covid_calls_england_2020 = c(4.7, 2.9),
                sars_canada_2003 = c(8.4, 3.8), ebola_sierraleone_2014 = c(15.3, 9.3),
                flu_baltimore_1918 = c(2.6, 1.5), smallpox_kosovo_1972 = c(22.4, 6.1),
                sars_hongkong_2003 = c(8.4, 3.8), zika_girardot_2015 = c(20, 7.4))
holdout_real <- c("ebola_sierraleone_2014", "flu_baltimore_1918", "sars_hongkong_2003", "zika_girardot_2015")
all_series <- c(names(real_si), paste0("sim_", panel_scenarios))
series_names <- env_list("VROX_SERIES", all_series)
set <- Sys.getenv("VROX_SET", "")
if (set == "tune") series_names <- setdiff(series_names, holdout_real)
if (set == "holdout") series_names <- intersect(series_names, c(holdout_real, paste0("sim_", panel_scenarios)))

get_series <- function(nm) {
  if (startsWith(nm, "sim_")) {
    p <- panel_simulate(sub("^sim_", "", nm), sim_seed)
    return(list(data = data.frame(date = p$date, cases = p$cases), si = p$si, kind = "sim"))
  }
  e <- new.env(); utils::data(list = nm, package = "vrox", envir = e)
  # (imported cases, where a series has them, go to the engines' fits; the
  # baselines see the local counts)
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

# Randomised PIT of a count y under the draws x: F(y - 1) + U (F(y) - F(y - 1)).
pit <- function(x, y) { lo <- mean(x < y); lo + stats::runif(1) * (mean(x <= y) - lo) }

# Summary of a matrix of draws (one row per future day) in the layout of the
# package's forecast table.
draw_table <- function(D) {
  q <- t(apply(D, 1, stats::quantile, probs = c(0.5, 0.25, 0.75, 0.025, 0.975), names = FALSE, type = 1))
  data.frame(median = q[, 1], lower_50 = q[, 2], upper_50 = q[, 3], lower_95 = q[, 4], upper_95 = q[, 5])
}

naive_forecast <- function(y) {
  n <- length(y)
  m <- mean(y[(n - 6):n], na.rm = TRUE)
  last28 <- y[max(1, n - 27):n]
  v <- stats::var(last28, na.rm = TRUE); m28 <- mean(last28, na.rm = TRUE)
  size <- if (is.finite(v) && v > m28) max(1, m28^2 / (v - m28)) else 1e6
  D <- matrix(if (m > 0) stats::rnbinom(H * ndraws, size = size, mu = m) else 0, H, ndraws)
  list(forecast = draw_table(D), draws = D)
}

window_forecast <- function(y, si) {
  y[is.na(y)] <- 0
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

phase_of <- function(y, o) {
  nxt <- mean(y[o + 1:7], na.rm = TRUE); lst <- mean(y[o - 6:0], na.rm = TRUE)
  r <- (nxt + 0.5) / (lst + 0.5)
  if (!is.finite(r)) NA_character_ else if (r > 1.2) "growth" else if (r < 1 / 1.2) "declining" else "flat"
}

score_rows <- function(fc, obs, h_ok) {
  f <- fc$forecast[h_ok, ]
  D <- fc$draws[h_ok, , drop = FALSE]
  data.frame(h = h_ok, y = obs, in50 = obs >= f$lower_50 & obs <= f$upper_50, in95 = obs >= f$lower_95 & obs <= f$upper_95,
             crps = vapply(seq_along(h_ok), function(i) crps_sample(D[i, ], obs[i]), 0),
             wis = wis(f$median, f$lower_50, f$upper_50, f$lower_95, f$upper_95, obs),
             pit = vapply(seq_along(h_ok), function(i) pit(D[i, ], obs[i]), 0),
             above = (obs > f$median) + 0.5 * (obs == f$median))
}

rows <- list(); sig <- list(); fails <- list(); timing <- list()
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
    keep <- !is.na(obs)
    ph <- phase_of(y, o)
    event <- if (o + 7L <= n && !anyNA(y[o + 1:7]) && !anyNA(y[o - 6:0])) sum(y[o + 1:7]) > sum(y[o - 6:0]) else NA
    add <- function(m, fc) {
      if (inherits(fc, "error")) {
        fails[[length(fails) + 1L]] <<- sprintf("%s / %s origin %d: %s", m, nm, o, conditionMessage(fc))
        return(invisible())
      }
      if (any(keep))
        rows[[length(rows) + 1L]] <<- cbind(data.frame(series = nm, kind = s$kind, method = m, origin = o, phase = ph,
                                                       stringsAsFactors = FALSE),
                                            score_rows(fc, obs[keep], h_ok[keep]))
    }
    add("naive", tryCatch(naive_forecast(past$cases), error = function(e) e))
    add("window", tryCatch(window_forecast(past$cases, s$si), error = function(e) e))
    for (m in engines) {
      t0 <- proc.time()[["elapsed"]]
      fit <- tryCatch(estimate_rt(past, serial_interval(mean = s$si[1], sd = s$si[2]), method = m, scores = FALSE),
                      error = function(e) e)
      t_fit <- proc.time()[["elapsed"]] - t0
      if (inherits(fit, "error")) {
        add(m, fit)
        next
      }
      t1 <- proc.time()[["elapsed"]]
      fc <- tryCatch(predict(fit, horizon = H, ndraws = ndraws, opts = bench_opts), error = function(e) e)
      timing[[length(timing) + 1L]] <- data.frame(method = m, fit = t_fit, forecast = proc.time()[["elapsed"]] - t1)
      add(m, fc)
      for (mb in solo)
        add(paste0(m, ":", mb), tryCatch(predict(fit, horizon = H, ndraws = ndraws,
                                                 opts = forecast_opts(members = mb, weights = stats::setNames(1, mb))),
                                         error = function(e) e))
      r <- fit$rt[nrow(fit$rt), ]
      sdg <- (r$growth_upper_95 - r$growth_lower_95) / (2 * 1.96)
      pf <- if (!inherits(fc, "error") && !is.na(event)) mean(colSums(fc$draws[1:7, , drop = FALSE]) > sum(y[o - 6:0])) else NA_real_
      sig[[length(sig) + 1L]] <- data.frame(series = nm, kind = s$kind, method = m, origin = o, event = event,
                                            p_rt = r$prob_above_1,
                                            p_growth = if (is.finite(sdg) && sdg > 0) stats::pnorm(r$growth_median / sdg) else NA_real_,
                                            p_forecast = pf)
    }
  }
}
res <- do.call(rbind, rows)
res$hgroup <- ifelse(res$h <= 7, "1-7", "8-14")
if (nzchar(Sys.getenv("VROX_SAVE"))) saveRDS(list(scores = res, signal = do.call(rbind, sig)), Sys.getenv("VROX_SAVE"))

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

sig3 <- function(out) { num <- vapply(out, is.numeric, NA); out[num] <- lapply(out[num], function(v) signif(v, 3)); out }

report <- function(d, title) {
  cat("\n", title, " (", length(unique(d$series)), " series, ", nrow(d[d$method == "naive", ]), " forecast days per method)\n", sep = "")
  out <- NULL
  for (g in c("1-7", "8-14")) for (m in unique(d$method)) {
    a <- d[d$hgroup == g & d$method == m, ]
    if (!nrow(a)) next
    out <- rbind(out, data.frame(horizon = g, method = m, cover50 = mean(a$in50), cover95 = mean(a$in95),
                                 crps = mean(a$crps), wis = mean(a$wis), above_median = mean(a$above),
                                 relCRPS = rel_crps(d[d$hgroup == g, ], m)))
  }
  print(sig3(out), row.names = FALSE)
  cat("\nCoverage by phase (50% / 95%), and the forecast days in each phase:\n")
  ph <- NULL
  for (g in c("1-7", "8-14")) for (m in unique(d$method)) for (p in c("growth", "flat", "declining")) {
    a <- d[d$hgroup == g & d$method == m & d$phase %in% p, ]
    if (!nrow(a)) next
    ph <- rbind(ph, data.frame(horizon = g, method = m, phase = p, days = nrow(a), cover50 = mean(a$in50), cover95 = mean(a$in95),
                               relCRPS = rel_crps(d[d$hgroup == g & d$phase %in% p, ], m)))
  }
  print(sig3(ph), row.names = FALSE)
  cat("\nPIT deciles (share of forecast days in each tenth; 0.1 each when calibrated), 1-14 days:\n")
  pt <- t(vapply(unique(d$method), function(m) tabulate(pmin(floor(d$pit[d$method == m] * 10) + 1, 10), 10) / sum(d$method == m),
                 numeric(10)))
  colnames(pt) <- paste0("d", 1:10)
  print(round(pt, 3))
  a <- d[d$hgroup == "1-7", ]
  key <- paste(a$series, a$origin, a$h)
  base <- a$crps[a$method == "naive"][match(key, key[a$method == "naive"])]
  ok <- !is.na(base)
  tab <- tapply(a$crps[ok], list(a$series[ok], a$method[ok]), mean) / tapply(base[ok], list(a$series[ok], a$method[ok]), mean)
  cat("\nPer series, 1-7 days, CRPS relative to naive:\n")
  print(round(tab[, setdiff(colnames(tab), "naive"), drop = FALSE], 2))
}

brier <- function(sg) {
  out <- NULL
  for (m in unique(sg$method)) {
    a <- sg[sg$method == m & !is.na(sg$event), ]
    base <- mean(a$event)
    b0 <- mean((base - a$event)^2)
    sk <- function(p) { ok <- !is.na(p); 1 - mean((p[ok] - a$event[ok])^2) / mean((base - a$event[ok])^2) }
    out <- rbind(out, data.frame(method = m, origins = nrow(a), base_rate = base, brier_const = b0,
                                 brier_rt = mean((a$p_rt - a$event)^2), skill_rt = sk(a$p_rt), skill_growth = sk(a$p_growth),
                                 skill_forecast = sk(a$p_forecast)))
  }
  print(sig3(out), row.names = FALSE)
}

cat(sprintf("Rolling-origin forecasts: engines %s, %d draws, at most %d origins per series, simulated seed %d\n",
            paste(engines, collapse = ", "), ndraws, max_origins, sim_seed))
sg <- do.call(rbind, sig)
for (k in c("real", "sim")) if (any(res$kind == k)) {
  report(res[res$kind == k, ], if (k == "real") "Real series" else "Simulated panel")
  cat("\nGrowth signal, \"the next 7 days exceed the last 7\" (Brier skill against the base rate):\n")
  brier(sg[sg$kind == k, ])
}
tm <- do.call(rbind, timing)
if (!is.null(tm)) {
  cat("\nSeconds per origin (median): fit and forecast\n")
  print(sig3(aggregate(cbind(fit, forecast, ratio = forecast / fit) ~ method, tm, stats::median)), row.names = FALSE)
}

if (Sys.getenv("VROX_HOLD", "1") != "0") {
  cat("\nRt held for weeks (cut at day 75, 14 days ahead): median day 14 / day 1, days the 95% band holds\n")
  hold <- NULL
  for (sc in panel_hold_scenarios) for (seed in 11:15) {
    p <- panel_simulate(sc, seed)
    df <- data.frame(date = p$date, cases = p$cases)
    for (m in engines) {
      fit <- estimate_rt(df[1:75, ], serial_interval(p$si[["mean"]], p$si[["sd"]]), method = m, scores = FALSE)
      fc <- predict(fit, horizon = 14, ndraws = ndraws, observed = p$cases[76:89], opts = bench_opts)
      f <- fc$forecast
      hold <- rbind(hold, data.frame(scenario = sc, seed = seed, method = m, Rt_last = fit$rt$Rt_median[75],
                                     truth_ratio = p$cases[89] / p$cases[76], median_ratio = f$median[14] / f$median[1],
                                     held95 = sum(p$cases[76:89] >= f$lower_95 & p$cases[76:89] <= f$upper_95),
                                     renewal_weight = sum(fc$weights[intersect(names(fc$weights), c("renewal", "damped"))])))
    }
  }
  print(sig3(hold), row.names = FALSE)
}
cat(sprintf("\nFailed forecasts: %d\n", length(fails)))
if (length(fails)) cat(paste0("  ", utils::head(unlist(fails), 20)), sep = "\n")
