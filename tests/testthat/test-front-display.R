# What a fit shows: the headline and its caveats, the tables, the plots.

hag_fit <- local({
  fit <- NULL
  function() {
    if (is.null(fit)) {
      data(hagelloch, package = "vrox")
      set.seed(2)
      fit <<- estimate_rt(hagelloch, serial_interval(11.7, 2), scores = FALSE)
    }
    fit
  }
})

test_that("the headline says when the latest Rt is the prior, and shows the fit's alerts", {
  # Hagelloch ends with one case after weeks without any: the last day's Rt
  # is the prior
  fit <- hag_fit()
  r <- fit$rt
  expect_false(r$informed[nrow(r)])
  last_inf <- max(which(r$informed))
  out <- capture.output(print(fit))
  expect_match(out, "Latest Rt (1862-01-24): not informed by the data", fixed = TRUE, all = FALSE)
  expect_match(out, paste0("Last Rt the data inform (", format(r$date[last_inf]), "): ", vrox:::fmt(r$Rt_median[last_inf])),
               fixed = TRUE, all = FALSE)
  # (its last case, after weeks without any, is one earlier cases can hardly
  # have infected: the fit says so)
  expect_match(out, "earlier cases can hardly have infected", fixed = TRUE, all = FALSE)
  so <- capture.output(print(summary(fit)))
  expect_match(so, "not informed by the data", fixed = TRUE, all = FALSE)
  expect_match(so, "^ 1862-01-24     1 .* prior$", all = FALSE)
  # an informed last day prints its Rt plainly
  d <- front_sim(60)
  ok <- estimate_rt(d$data, d$si, scores = FALSE)
  expect_true(ok$rt$informed[60])
  po <- capture.output(print(ok))
  expect_match(po, "^Latest Rt \\(2020-04-29\\): [0-9.]+ \\[50%", all = FALSE)
  expect_false(any(grepl("not informed|prior", c(po, capture.output(print(summary(ok)))))))
  # alerts, when the fit has them (a missing element is none)
  ok$alerts <- c("the last count is far below its one-day-ahead predictive band: likely an incomplete report")
  for (o in list(capture.output(print(ok)), capture.output(print(summary(ok)))))
    expect_match(o, "  ! the last count is far below", fixed = TRUE, all = FALSE)
  ok$alerts <- character(0)
  expect_false(any(grepl("Alerts", capture.output(print(ok)))))
})

test_that("missing counts are left out of the total and said so", {
  d <- front_sim(40)
  d$data$cases[c(5, 9)] <- NA
  fit <- suppressMessages(estimate_rt(d$data, d$si, scores = FALSE))
  total <- format(sum(d$data$cases, na.rm = TRUE), big.mark = ",")
  expect_match(capture.output(print(fit))[1], paste0(total, " cases (2 days missing)"), fixed = TRUE)
  expect_match(capture.output(print(summary(fit)))[1], paste0(total, " cases (2 days missing)"), fixed = TRUE)
})

test_that("the long table of Rt draws gives every day's row of the summary table", {
  fit <- hag_fit()
  long <- as.data.frame(fit, draws = TRUE)
  S <- ncol(fit$draws)
  expect_equal(names(long), c("date", "draw", "Rt", "informed"))
  expect_equal(nrow(long), nrow(fit$rt) * S)
  expect_equal(long$date[seq_len(nrow(fit$rt))], fit$rt$date)
  R <- matrix(long$Rt, ncol = S)
  Q <- ref_row_quantiles(R, c(0.025, 0.5, 0.975))
  # informed days: the engine's draws; the others: the prior, as in the table
  expect_equal(Q, as.matrix(fit$rt[, c("Rt_lower_95", "Rt_median", "Rt_upper_95")]), tolerance = 0.01,
               ignore_attr = TRUE)
  expect_equal(long$informed[seq_len(nrow(fit$rt))], fit$rt$informed)
  expect_equal(rownames(fit$draws), format(utils::tail(fit$rt$date, nrow(fit$draws))))
  nod <- fit; nod$draws <- NULL
  expect_error(as.data.frame(nod, draws = TRUE), "holds no draws of Rt", fixed = TRUE)
  expect_error(as.data.frame(fit, draws = "yes"), "`draws` must be TRUE or FALSE", fixed = TRUE)
})

test_that("the fitting time counts every candidate serial interval", {
  d <- front_sim(50)
  fit <- estimate_rt(d$data, serial_interval(c(4, 6), c(1.5, 2)), scores = FALSE)
  # six candidates and the centre: nearly all of the call is fitting
  expect_gt(fit$elapsed[["fit"]], 0.8 * fit$elapsed[["total"]])
})

test_that("legends clear the data, tick labels of large counts clear the axis title", {
  d <- front_sim(60)
  d$data$cases <- d$data$cases * 1000 + 50000      # five-digit counts, highest at the left and right
  fit <- estimate_rt(d$data, d$si, scores = FALSE)
  fc <- predict(fit, horizon = 7, ndraws = 200)
  grDevices::pdf(NULL); on.exit(grDevices::dev.off())
  # After plot(fc) the panel's coordinates stay: the legend's box lies above
  # every bar and band under it.
  plot(fc)
  rect <- vrox:::legend_key(vrox:::forecast_key(fc, FALSE), "topleft", plot = FALSE)$rect
  x <- c(fc$history$date, fc$forecast$date); y <- c(fc$history$cases, fc$forecast$upper_95)
  under <- as.numeric(x) >= rect$left & as.numeric(x) <= rect$left + rect$w
  expect_true(any(under))
  expect_lt(max(y[under]), rect$top - rect$h)
  # the widest label of the axis of counts leaves room for the axis title
  graphics::plot.new()
  for (top in c(60000, 6e6)) {
    lines <- vrox:::left_margin(list(c(0, top)))
    w <- max(graphics::strwidth(vrox:::count_labels(pretty(c(0, top))), units = "inches")) / graphics::par("csi")
    expect_gt(lines - 1.2 - 0.6, 0.7 + w)         # title line, half its height, beyond tick gap + labels
  }
  expect_equal(vrox:::count_labels(c(0, 20000, 40000)), c("0", "20,000", "40,000"))
})

test_that("forecasts of many regions plot, and autoplot labels the median, Rt = 1 and the uninformed days", {
  d <- front_sim(40)
  df <- rbind(data.frame(region = "a", d$data), data.frame(region = "b", d$data))
  res <- estimate_rt_many(df, serial_interval = d$si, scores = FALSE)
  pf <- predict(res, horizon = 3, ndraws = 100)
  grDevices::pdf(NULL); on.exit(grDevices::dev.off())
  expect_invisible(plot(pf))
  expect_invisible(plot(pf, regions = "b"))
  expect_error(plot(pf, regions = "c"), "`regions` names \"c\", which has no forecast", fixed = TRUE)
  skip_if_not_installed("ggplot2")
  fit <- hag_fit()
  p <- ggplot2::autoplot(fit)
  b <- ggplot2::ggplot_build(p)
  expect_true("Rt median" %in% b$plot$scales$get_scales("colour")$get_labels())
  expect_true("Rt = 1" %in% b$plot$scales$get_scales("linetype")$get_labels())
  expect_true("Rt not informed by the data" %in% b$plot$scales$get_scales("fill")$get_labels())
  # no Rt is drawn on the uninformed days
  med <- Filter(function(l) "y" %in% names(l$mapping) && rlang::as_label(l$mapping$y) == "Rt_median", p$layers)[[1]]
  expect_false(any(med$data$date %in% fit$rt$date[!fit$rt$informed]))
  expect_s3_class(ggplot2::autoplot(pf), "ggplot")
  expect_silent(print(ggplot2::autoplot(res)))
})

test_that("many regions name the regions whose latest Rt is the prior, and list the alerts", {
  data(hagelloch, package = "vrox")
  d <- front_sim(60)
  res <- estimate_rt_many(list(measles = hagelloch, sim = d$data), serial_interval = serial_interval(8, 3), scores = FALSE)
  res$fits$sim$alerts <- "likely an incomplete report"
  out <- capture.output(print(res))
  expect_match(out, "Latest Rt not informed by the data (the prior) in 1 region: measles", fixed = TRUE, all = FALSE)
  expect_match(out, "Alerts in 2 regions: measles, sim", fixed = TRUE, all = FALSE)
  so <- capture.output(print(summary(res)))
  expect_match(so, "^ *measles .* prior$", all = FALSE)
  expect_false(any(grepl("^ *sim .* prior$", so)))
  expect_match(so, "  ! sim: likely an incomplete report", fixed = TRUE, all = FALSE)
  grDevices::pdf(NULL); on.exit(grDevices::dev.off())
  expect_invisible(plot(res))
})
