test_that("serial_interval turns mean and sd into the lag parameters of each family", {
  si <- serial_interval(11.7, 2)
  expect_s3_class(si, "vrox_si")
  # lognormal with mean 11.7 and sd 2: closed form of the moments of the log
  s2 <- log(1 + 4 / 11.7^2)
  expect_equal(si$lag, c(log(11.7) - s2 / 2, s2), tolerance = 1e-12)
  expect_equal(si$nlag, as.integer(trunc(qlnorm(0.995, si$lag[1], sqrt(si$lag[2])))))
  # negative binomial: the discretised weights have the asked mean exactly and
  # about the asked sd (the size is rounded to a whole number)
  nb <- serial_interval(6, 3, family = "nbinom")
  w <- as.vector(dnbinom0(400, nb$lag[1], nb$lag[2]))
  l <- seq_along(w)
  expect_equal(sum(w), 1, tolerance = 1e-10)
  expect_equal(sum(l * w), 6, tolerance = 1e-8)
  expect_equal(sqrt(sum((l - 6)^2 * w)), nb$implied[2], tolerance = 1e-8)
  expect_lt(abs(nb$implied[2] - 3), 0.5)
  expect_output(print(nb), "negative binomial")
  # a serial interval longer than the 50 lags the model allows is flagged
  expect_warning(serial_interval(40, 15), "50 daily lags")
  expect_error(serial_interval(1e4, 1), "cannot use a serial interval this long", fixed = TRUE)
  bad <- list(list(-1, 2, "`mean` must be a single positive number"), list(5, 0, "`sd` must be a single positive"),
              list(NA, 2, "`mean`"), list(c(1, 2, 3), 2, "`mean`"), list(c(3, 1), 2, "c(low, high)"), list("5", 2, "`mean`"), list(5, Inf, "`sd`"))
  for (b in bad) expect_error(serial_interval(b[[1]], b[[2]]), b[[3]], fixed = TRUE)
  expect_error(serial_interval(1, 2, family = "nbinom"), "`mean` > 1", fixed = TRUE)
  expect_error(serial_interval(5, 1, family = "nbinom"), "sd`^2 > `mean` - 1", fixed = TRUE)
  expect_error(serial_interval(5, 1, family = "gamma"), "`family` must be \"lognorm\" or \"nbinom\", got \"gamma\"",
               fixed = TRUE)
})

test_that("row quantiles follow definition 5 and the gains invert at Rt = 1", {
  set.seed(1)
  for (m in c(1, 2, 3, 10, 101)) {
    X <- matrix(rnorm(4 * m), 4)
    p <- c(0, 0.025, 0.25, 0.5, 0.75, 0.975, 1)
    expect_equal(vrox:::row_quantiles(X, p), ref_row_quantiles(X, p), info = m)
  }
  for (g in c("softplus", "exponential", "identity", "ramp")) {
    h <- vrox:::gain_fun(g)
    expect_equal(h(vrox:::gain_at_one(g)), 1, info = g)
  }
  expect_equal(vrox:::gain_fun("softplus")(c(-2, 0, 3)), log(1 + exp(c(-2, 0, 3))))
  expect_equal(vrox:::gain_fun("ramp")(c(-2, 3)), c(2.220446e-16, 3))
})

test_that("linear Bayes through the front door: time alignment, bands, P(Rt > 1) and coverage of the truth", {
  d <- front_sim()
  # With the scales held at the model's values and the case reproduction
  # number, the table is the raw linear Bayes posterior of h(psi_t), read off
  # 1000 jointly sampled paths.
  set.seed(11)
  fit <- estimate_rt(d$data, d$si, learn_scales = FALSE, type = "case")
  expect_s3_class(fit, "vrox_rt")
  tab <- as.data.frame(fit)
  expect_named(tab, c("date", "cases", "Rt_median", "Rt_lower_50", "Rt_upper_50", "Rt_lower_95", "Rt_upper_95",
                      "prob_above_1", "informed", "growth_median", "growth_lower_95", "growth_upper_95",
                      "doubling_time", "halving_time"))
  expect_equal(tab$date, d$data$date)
  expect_equal(tab$cases, d$y)
  # the user's first day is time 0 of the library's series; the days before
  # the first infectiousness are uninformed and carry the prior (the front
  # door updates linear Bayes at the mode)
  s <- fit$model
  raw <- vrox_infer(s, d$y, "lba", modifyList(vrox_default_algo_settings("lba"), list(mode_update = TRUE)), NULL,
                    FALSE)$fit
  # (days 5 and 6 hold one case each, about what Rt = 1 predicts: the prior
  # barely moves; day 1, the five cases that start the series, is informed
  # by their offspring's days)
  inf <- tab$informed
  expect_true(inf[1])
  expect_false(any(inf[2:6]))
  expect_true(all(inf[-(2:6)]))
  expect_equal(tab$Rt_median[inf], log1p(exp(raw$psi[inf, 2])), tolerance = 0.02)
  # an uninformed day of the fit is the equal mixture of its draws and the
  # prior: the 95% band holds the prior's central 90% and P(Rt > 1) is the
  # mean of the two
  pr <- log1p(exp(vrox:::gain_at_one("softplus") + qnorm(c(0.05, 0.95))))
  expect_true(tab$Rt_lower_95[2] <= pr[1] && tab$Rt_upper_95[2] >= pr[2])
  # (the draws shown are that mixture, half of them the prior's quantiles)
  expect_equal(tab$prob_above_1[2], mean(fit$draws[2, ] > 1))
  S <- ncol(fit$draws); m <- S %/% 2
  expect_equal(fit$draws[2, S - m + seq_len(m)], log1p(exp(vrox:::gain_at_one("softplus") + qnorm(ppoints(m)))),
               ignore_attr = TRUE)
  # bands are nested and ordered
  with(tab, expect_true(all(Rt_lower_95 <= Rt_lower_50 & Rt_lower_50 <= Rt_median & Rt_median <= Rt_upper_50 &
                              Rt_upper_50 <= Rt_upper_95)))
  # P(Rt > 1) of the Gaussian posterior against a Monte Carlo estimate
  set.seed(3)
  m <- raw$psi[, 2]; sd <- (raw$psi[, 3] - raw$psi[, 1]) / 4
  mc <- rowMeans(log1p(exp(m + sd * matrix(rnorm(length(m) * 4000), length(m)))) > 1)
  expect_lt(max(abs(mc - tab$prob_above_1)[inf]), 0.06)
  # with the scales learned, the 95% band covers the simulated Rt on most
  # informed days
  learned <- estimate_rt(d$data, d$si, type = "case")$rt
  k <- learned$informed
  expect_gt(mean((d$Rt >= learned$Rt_lower_95 & d$Rt <= learned$Rt_upper_95)[k]), 0.7)
  # an outbreak whose first day already counts 100 cases: the first count
  # seeds the recursion and is not explained by (non-existent) earlier counts,
  # so it cannot drag Rt up for the weeks after
  si2 <- serial_interval(4.7, 2.8)
  for (seed in 4:5) {
    set.seed(seed)
    m <- vrox_default_model(); m$zero$inflated <- FALSE; m$season <- NULL; m$param$lag <- si2$lag
    sim <- vrox_simulate(m, 100, 100, NULL)
    big <- estimate_rt(as.vector(sim$y), si2, scores = FALSE, type = "case")$rt[-(1:3), ]
    rt <- as.vector(sim$Rt)[-(1:3)]
    expect_gt(mean(rt >= big$Rt_lower_95 & rt <= big$Rt_upper_95), 0.8)
  }
  # a plain vector gives the same Rt, indexed by day
  set.seed(11)
  v <- estimate_rt(d$y, d$si, learn_scales = FALSE, type = "case")
  expect_equal(v$rt$Rt_median, tab$Rt_median)
  expect_equal(v$rt$date, seq_along(d$y))
  # other column names
  d2 <- setNames(d$data, c("day", "n"))
  set.seed(11)
  expect_equal(estimate_rt(d2, d$si, date_col = "day", count_col = "n", learn_scales = FALSE, type = "case")$rt$Rt_median,
               tab$Rt_median)
  # the object holds what it promises
  expect_true(all(c("data", "model", "settings", "posterior", "scales", "elapsed", "diagnostics", "scores") %in%
                    names(fit)))
  expect_null(fit$fit)
  expect_true(is.list(estimate_rt(d$data, d$si, keep_fit = TRUE)$fit))
  expect_true(fit$scores$coverage_95 > 0.5 && fit$scores$crps > 0)
  expect_output(print(fit), "Latest Rt")
  expect_output(print(summary(fit)), "P\\(Rt > 1\\) on the last day")
  expect_output(print(summary(estimate_rt(d$data, d$si))), "Scales learned from the data")
})

test_that("a particle engine is summarised from its draws the same way", {
  d <- front_sim()
  set.seed(5)
  # (100 paths cannot hold 100 effective draws of every day: the fit says so)
  expect_warning(fit <- estimate_rt(d$data, d$si, method = "ffbs", settings = list(num_particle = 200, num_smooth = 100),
                                    learn_scales = FALSE, type = "case", keep_fit = TRUE),
                 "too few or not mixed: min effective sample size of Rt .* raise settings num_particle")
  expect_equal(fit$method, "ffbs")
  # the user's settings and the front door's (smoothing on); the engine
  # supplies the rest by its own rules
  expect_equal(fit$settings, list(do_smoothing = TRUE, num_particle = 200, num_smooth = 100))
  psi <- fit$fit[[1]]$psi_stored
  expect_equal(dim(fit$draws), c(nrow(d$data), 100L))
  inf <- fit$rt$informed
  expect_equal(unname(fit$draws)[inf, ], log1p(exp(psi))[inf, ])
  expect_equal(rownames(fit$draws), format(d$data$date))
  Q <- ref_row_quantiles(log1p(exp(psi)), c(0.025, 0.25, 0.5, 0.75, 0.975))
  expect_equal(as.matrix(fit$rt[inf, c("Rt_lower_95", "Rt_lower_50", "Rt_median", "Rt_upper_50", "Rt_upper_95")]),
               Q[inf, ], ignore_attr = TRUE)
  expect_equal(fit$rt$prob_above_1[inf], rowMeans(log1p(exp(psi)) > 1)[inf])
  # the instantaneous Rt of day t is the infectiousness-weighted mean of the
  # cohorts' h(psi), path by path
  st <- list(num_particle = 200, num_smooth = 100)
  set.seed(6)
  inst <- suppressWarnings(estimate_rt(d$data, d$si, method = "ffbs", settings = st, learn_scales = FALSE))
  # (from the smoothed joint state of day t, whose elements are psi_t,
  # psi_{t-1}, ...: the whole store holds them, and the engine's own Rt store
  # gives the same table and the same last-day states)
  set.seed(6)
  whole <- suppressWarnings(estimate_rt(d$data, d$si, method = "ffbs", settings = c(st, store = "full"),
                                        learn_scales = FALSE, keep_fit = TRUE))
  expect_equal(inst$rt, whole$rt, tolerance = 1e-12)
  expect_equal(inst$posterior, whole$posterior, tolerance = 1e-12)
  Th <- log1p(exp(whole$fit[[1]]$Theta_stored))
  w <- vrox:::lag_weights_of(d$si, inst$model)
  t <- 40
  l <- seq_along(w)
  ref <- colSums(w * d$y[t - l] * Th[l, , t]) / sum(w * d$y[t - l])
  expect_equal(quantile(ref, 0.5, type = 5, names = FALSE), inst$rt$Rt_median[t])
  dg <- fit$diagnostics
  # particles are a population, not a chain: the effective number of draws
  # counts the copies of each distinct draw, and there is no R-hat
  expect_true(all(c("log_marginal_likelihood", "particle_ess_min", "ess_min") %in% names(dg)))
  expect_false("rhat_max" %in% names(dg))
  last <- fit$draws[nrow(fit$draws), ]
  expect_equal(dg$ess_last, length(last)^2 / sum(table(last)^2))
  expect_output(print(summary(fit)), "ESS of Rt, last day")
  # same seed, same result
  set.seed(5)
  again <- suppressWarnings(estimate_rt(d$data, d$si, method = "FFBS",
                                        settings = list(num_particle = 200, num_smooth = 100), learn_scales = FALSE,
                                        type = "case"))
  expect_identical(again$rt, fit$rt)
})

test_that("model settings can be changed and weekday effects help on a weekly series", {
  d <- front_sim()
  p <- estimate_rt(d$y, d$si, model = list(model = list(obs_dist = "poisson")))
  expect_equal(p$model$model$obs_dist, "poisson")
  expect_equal(p$model$param$lag, d$si$lag)
  expect_false(p$model$zero$inflated)
  # Multiplicative weekend under-reporting on a renewal outbreak simulated
  # here, independently of the library: the weekday factors are recovered
  # (log effects summing to 0), and the Rt band covers the truth at least as
  # often as without them.
  set.seed(11)
  n <- 150
  Rtrue <- 1.2 + 0.4 * sin(seq_len(n) / 15)
  w <- d$si
  phi <- vrox:::lag_weights_of(w, vrox:::build_model(w, list(), FALSE, "t"))
  inc <- numeric(n); inc[1] <- 30
  for (t in 2:n) {
    l <- seq_len(min(length(phi), t - 1))
    inc[t] <- rnbinom(1, size = 50, mu = Rtrue[t] * sum(phi[l] * inc[t - l]))
  }
  eff <- log(c(1.15, 1.1, 1.1, 1.05, 1.1, 0.8, 0.75)); eff <- eff - mean(eff)   # Mon .. Sun
  dates <- as.Date("2021-03-01") + seq_len(n) - 1L                               # a Monday
  rep_cases <- rnbinom(n, size = 100, mu = inc * exp(eff[as.integer(format(dates, "%u"))]))
  dd <- data.frame(date = dates, cases = rep_cases)
  plain <- estimate_rt(dd, w, day_of_week = FALSE, scores = FALSE)
  wk <- estimate_rt(dd, w, scores = FALSE)
  expect_null(plain$weekday_effects)
  # By default the factors are used only where the counts show the pattern:
  # the same outbreak counted without a reporting week gets none, unless asked.
  onset <- data.frame(date = dates, cases = inc)
  expect_null(estimate_rt(onset, w, scores = FALSE)$weekday_effects)
  expect_length(estimate_rt(onset, w, day_of_week = TRUE, scores = FALSE)$weekday_effects, 7L)
  est <- wk$weekday_effects[(0:6 + 1) %% 7 + 1]                                  # Mon .. Sun
  expect_equal(sum(wk$weekday_effects), 0, tolerance = 1e-12)
  # (a renewal process's own noise is autocorrelated, so each effect is known
  # to about 0.1; the weekend dip stands out)
  expect_lt(max(abs(est - eff)), 0.2)
  expect_lt(mean(est[6:7]), mean(est[1:5]) - 0.2)
  k <- plain$rt$informed
  cover <- function(f) mean((f$rt$Rt_lower_95 <= Rtrue & Rtrue <= f$rt$Rt_upper_95)[k])
  mae <- function(f) median(abs(f$rt$Rt_median - Rtrue)[k])
  # The plain fit absorbs the weekly wobble by widening its bands; with the
  # factors the bands are narrower and still cover, and Rt is about as
  # accurate (the factors let the scales learned allow a faster-moving Rt).
  expect_gt(cover(wk), 0.9)
  expect_lt(mean((wk$rt$Rt_upper_95 - wk$rt$Rt_lower_95)[k]), mean((plain$rt$Rt_upper_95 - plain$rt$Rt_lower_95)[k]))
  # (on this one outbreak the two errors are 0.06-0.07 and 0.05-0.06 over
  # seeds: estimating seven factors adds a little noise)
  expect_lt(mae(wk), 1.5 * mae(plain))
})

test_that("bad input gives a clear error naming the argument", {
  d <- front_sim(30)
  si <- d$si
  df <- d$data
  shuffled <- df[c(1, 3, 2, 4:30), ]
  dup <- df; dup$date[3] <- dup$date[2]
  neg <- df; neg$cases[4] <- -2
  frac <- df; frac$cases[6] <- 2.5
  txt <- df; txt$date <- as.character(txt$date); txt$date[2] <- "yesterday"
  cases <- list(
    list(quote(estimate_rt(neg, si)), "`data$cases` must hold non-negative counts; -2 on 2020-03-04"),
    list(quote(estimate_rt(frac, si)), "whole-number counts for the \"nbinom\" observation model; 2.5 on 2020-03-06"),
    list(quote(estimate_rt(c(1, Inf, 3), si)), "`data` must hold finite counts (NA for a missing report); Inf at position 2"),
    list(quote(estimate_rt(c(3, -1), si)), "`data` must hold non-negative counts"),
    list(quote(estimate_rt(rep(0, 20), si)), "every count is 0"),
    list(quote(estimate_rt(df, si, count_col = "n")), "`data` has no column \"n\""),
    list(quote(estimate_rt(df[, "cases", drop = FALSE], si)), "`data` has no column \"date\""),
    list(quote(estimate_rt(shuffled, si)), "sorted in increasing order: 2020-03-02 (row 3) comes after 2020-03-03"),
    list(quote(estimate_rt(dup, si)), "must not repeat a date: 2020-03-02 appears twice"),
    list(quote(estimate_rt(txt, si)), "`data$date` must hold dates"),
    list(quote(estimate_rt(list(1, 2), si)), "`data` must be a numeric vector of daily counts, a vector of dates (one per case), or a data frame"),
    list(quote(estimate_rt(letters, si)), "`data` must hold dates (Date, or text like \"2020-03-01\"; give `date_format`"),
    list(quote(estimate_rt(df)), "`serial_interval` is missing"),
    list(quote(estimate_rt(df, c(5, 2))), "`serial_interval` must be built by serial_interval"),
    list(quote(estimate_rt(df, si, method = "nope")), "unknown `method` \"nope\"; available methods: \"lba\", "),
    list(quote(estimate_rt(df, si, method = "smc")), "`method` \"smc\" has no engine in this build"),
    list(quote(estimate_rt(df, si, method = c("lba", "ffbs"))), "`method` must be a single method name"),
    list(quote(estimate_rt(df, si, settings = 3)), "`settings` must be a named list"),
    list(quote(estimate_rt(df, si, model = list(1))), "`model` must be a named list"),
    list(quote(estimate_rt(df, si, model = list(model = list(sys_eq = "identity")))), "has no reproduction number"),
    list(quote(estimate_rt(df, si, model = list(model = list(obs_dist = c("a", "b"))))), "`model$model$obs_dist`"),
    list(quote(estimate_rt(df, si, day_of_week = NA)), "`day_of_week` must be TRUE, FALSE or \"auto\""),
    # a particle count that would exhaust the memory is refused before the engine runs
    list(quote(estimate_rt(df, si, method = "ffbs", settings = list(num_particle = 1e9))),
         "`settings$num_particle` = 1e+09 would keep about"),
    # a failure inside the engine comes back as an R error that says so
    list(quote(estimate_rt(df, si, model = list(param = list(obs = "x")))), "the \"lba\" engine failed")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  expect_error(estimate_rt(df, si, method = "nope"), "\"ffbs\"", fixed = TRUE)
  # the unavailable engines are the registered ones the library refuses
  expect_true(all(c("lba", "ffbs") %in% vrox_methods()))
  expect_false("smc" %in% vrox_methods())
  # every alias the registry knows works
  expect_equal(estimate_rt(df, si, method = "Linear_Bayes", scores = FALSE)$method, "lba")
})

test_that("every engine the library runs goes through the front door the same way", {
  d <- front_sim(40)
  small <- list(num_particle = 60, num_smooth = 60, nsample = 60, nburnin = 60, niter = 60)
  for (m in vrox_methods()) {
    set.seed(4)
    # (so few draws are too few for the fit's own standard: it warns)
    f <- suppressWarnings(estimate_rt(d$data, d$si, method = m,
                                      settings = small[intersect(names(small), names(vrox_default_algo_settings(m)))]))
    tab <- as.data.frame(f)
    expect_equal(nrow(tab), 40L, info = m)
    expect_true(all(is.finite(as.matrix(tab[, c("cases", grep("^Rt_|^prob", names(tab), value = TRUE))]))), info = m)
    with(tab, expect_true(all(Rt_lower_95 <= Rt_median & Rt_median <= Rt_upper_95), info = m))
    fc <- predict(f, horizon = 3, ndraws = 200)
    expect_equal(nrow(as.data.frame(fc)), 3L, info = m)
  }
  # the hybrid engine's Rt band carries the state's uncertainty unless asked not to
  if ("hva" %in% vrox_methods()) {
    hs <- small[intersect(names(small), names(vrox_default_algo_settings("hva")))]
    f <- estimate_rt(d$data, d$si, method = "hva", settings = hs, scores = FALSE)
    expect_true(f$settings$sample_paths)
    f <- estimate_rt(d$data, d$si, method = "hva", settings = c(hs, sample_paths = FALSE), scores = FALSE)
    expect_false(f$settings$sample_paths)
  }
})

test_that("a set of serial intervals pools the Rt draws of its candidates", {
  data(hagelloch, package = "vrox")
  set.seed(2)
  one <- estimate_rt(hagelloch, serial_interval(11.7, 2), scores = FALSE)
  set <- estimate_rt(hagelloch, serial_interval(c(10, 13), c(1.5, 3)), scores = FALSE)
  cand <- lapply(list(c(10, 1.5), c(13, 3)), function(p) estimate_rt(hagelloch, serial_interval(p[1], p[2]), scores = FALSE))
  k <- set$rt$informed & cand[[1]]$rt$informed & cand[[2]]$rt$informed
  width <- function(f) (f$rt$Rt_upper_95 - f$rt$Rt_lower_95)[k]
  # not knowing the serial interval exactly widens the band: the pooled band
  # is wider than its candidates' (each candidate learns its own scales, so a
  # band from some other single serial interval is no fixed yardstick)
  expect_gt(mean(width(set) / ((width(cand[[1]]) + width(cand[[2]])) / 2)), 1.05)
  # two copies of the same distribution are that distribution
  w <- c(0, diff(plnorm(0:17, one$serial_interval$lag[1], sqrt(one$serial_interval$lag[2]))))
  a <- estimate_rt(hagelloch, serial_interval(pmf = w), scores = FALSE)
  b <- estimate_rt(hagelloch, serial_interval(pmf = list(w, w)), scores = FALSE)
  expect_equal(b$rt$Rt_median[k], a$rt$Rt_median[k], tolerance = 0.03)
  expect_equal(nrow(as.data.frame(predict(set, 3, ndraws = 100))), 3L)
})

test_that("days without infectors carry the prior, missing counts are skipped and imported cases only infect", {
  d <- front_sim(80)
  lead <- data.frame(date = d$data$date[1] - (8:1), cases = 0)
  padded <- rbind(lead, d$data)
  set.seed(4)
  a <- estimate_rt(d$data, d$si, scores = FALSE, day_of_week = FALSE)
  set.seed(4)
  b <- estimate_rt(padded, d$si, scores = FALSE, day_of_week = FALSE)
  # the leading zero days are uninformed, with the prior's band and P(Rt > 1)
  lead_rows <- b$rt[1:8, ]
  expect_false(any(lead_rows$informed))
  expect_true(all(lead_rows$prob_above_1 == 0.5))
  expect_equal(b$fit_start, 9L)
  # and they change nothing after the first case: the engines fit from it
  expect_equal(b$rt$Rt_median[-(1:8)], a$rt$Rt_median)
  # a missing count is a missing report: the fit stays that of the full data,
  # where reading the day as zero cases takes it for an outlier that the
  # count noise must absorb
  y <- d$y; y[50] <- NA
  m <- estimate_rt(y, d$si, scores = FALSE, day_of_week = FALSE)
  y0 <- d$y; y0[50] <- 0
  z <- estimate_rt(y0, d$si, scores = FALSE, day_of_week = FALSE)
  expect_true(all(is.finite(m$rt$Rt_median)))
  expect_true(m$model$missing[50 - m$fit_start + 1])
  k <- a$rt$informed
  dist <- function(f) mean(abs(log(f$rt$Rt_median[k] / a$rt$Rt_median[k])))
  expect_lt(dist(m), dist(z) / 2)
  rho <- function(f) f$scales$summary$estimate[f$scales$summary$scale == "rho"]
  expect_lt(abs(log(rho(m) / rho(a))), abs(log(rho(z) / rho(a))))
  fc <- predict(m, 3, ndraws = 100)
  expect_true(all(is.finite(fc$forecast$median)))
  # imported cases: the first 3 days' cases all came from outside; they seed
  # the outbreak but their own counts are not explained by Rt
  imp <- data.frame(date = d$data$date, cases = d$y, imported = 0)
  imp$imported[1:3] <- c(20, 10, 5)
  f <- estimate_rt(imp, d$si, scores = FALSE, day_of_week = FALSE)
  expect_equal(f$model$extra_infectors[1:3], c(20, 10, 5))
  # more infectors for the same local cases: a lower Rt early on
  early <- 5:15
  expect_true(all(f$rt$Rt_median[early] < a$rt$Rt_median[early]))
})

test_that("under the \"nbinom\" system the particle engines read Rt off psi, not off the transfer's recursion", {
  # That system's state holds psi and the recursion of the transfer, whose
  # rows are counts, not lags of psi: read as lags, they gave an Rt that
  # scales with the counts (about 600 on national call counts).
  d <- front_sim(60)
  si <- serial_interval(5.2, 2.4, family = "nbinom")
  nbsys <- list(model = list(sys_eq = "nbinom"))
  ref <- estimate_rt(d$data, si, model = nbsys, scores = FALSE)
  for (m in c("ffbs", "mcs")) {
    set.seed(2)
    f <- suppressWarnings(estimate_rt(d$data, si, method = m, model = nbsys,
                                      settings = list(num_particle = 200, num_smooth = 200), scores = FALSE))
    k <- f$rt$informed
    expect_lt(median(abs(log(f$rt$Rt_median[k] / ref$rt$Rt_median[k]))), 0.25, label = m)
  }
  # its recursion has no place for other infectors
  miss <- d$data; miss$cases[30] <- NA
  imp <- cbind(d$data, imported = replace(numeric(60), 20, 2))
  expect_error(estimate_rt(miss, si, model = nbsys), "cannot take missing days", fixed = TRUE)
  expect_error(estimate_rt(imp, si, model = nbsys), "cannot take imported cases", fixed = TRUE)
})

test_that("the engines' own defaults apply at the front door, and their fits say what they hold", {
  d <- front_sim(40)
  # the settings the user gives are all the front door adds to its own: the
  # engine's rule that its paths follow its particles then keeps 500 paths
  set.seed(1)
  f <- suppressWarnings(estimate_rt(d$data, d$si, method = "ffbs", settings = list(num_particle = 500),
                                    learn_scales = FALSE, keep_fit = TRUE, scores = FALSE))
  expect_equal(ncol(f$fit[[1]]$psi_stored), 500L)
  # what each engine's fits hold travels with its defaults and with its fits
  y <- c(3, 5, 4, 8, 7, 10, 9, 12, 11, 14)
  for (m in vrox_methods()) {
    caps <- attr(vrox_default_algo_settings(m), "capabilities")
    expect_named(caps, c("draws", "rt_store", "band", "chains", "fast", "paths_setting", "more_draws", "smoothing"))
    expect_true(caps$draws %in% c("states", "paths", "marginals", "none"), info = m)
    expect_true(caps$band %in% c("quantiles", "moments"), info = m)
    s <- list(num_particle = 20, nsample = 10, nburnin = 10, niter = 5)
    s <- s[intersect(names(s), names(vrox_default_algo_settings(m)))]
    set.seed(1)
    fit <- vrox_infer(vrox_default_model(), y, m, s, NULL, TRUE)$fit
    expect_identical(fit$posterior$capabilities, caps, info = m)
    # effective draws of each day: a population counts copies of each
    # distinct draw, a chain its autocorrelation
    P <- fit$posterior$psi
    if (ncol(P) > 0L) {
      ref <- apply(P, 1, if (caps$chains) ess_cpp else function(x) length(x)^2 / sum(tabulate(match(x, x))^2))
      expect_equal(fit$posterior$draw_ess, ref, info = m)
    }
    # a band of moments is the mean -/+ 2 sd; a band of quantiles holds the
    # draws' 2.5, 50 and 97.5% points
    if (caps$band == "quantiles" && !is.null(fit$psi_stored)) {
      q <- t(apply(fit$posterior$psi, 1, quantile, c(0.025, 0.5, 0.975), type = 5))
      expect_equal(fit$posterior$psi_band, q, ignore_attr = TRUE, info = m)
    }
  }
})
