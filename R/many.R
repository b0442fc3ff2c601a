# Many regions at once. The regions are independent fits handed to
# future.apply, so the user chooses where they run with future::plan():
# sequentially, in background R sessions on this machine, or on a cluster
# scheduler. future.seed = TRUE gives every region its own parallel-safe
# random-number stream drawn from the current seed, so the results do not
# depend on the plan or on the number of workers.

estimate_rt_many <- function(data, by = "region", ...) {
  fun <- "estimate_rt_many"
  t0 <- proc.time()[["elapsed"]]
  args <- list(...)
  if (!is.null(names(args)) && "data" %in% names(args)) abort(fun, "give the series as the first argument, `data`.")
  # Arguments shared by every region are checked once, so that a mistake in
  # them is one error, not one per region.
  if (inherits(by, "vrox_si"))
    abort(fun, "the serial interval was given as `by`; name it: serial_interval = ", deparse(substitute(by))[1L], ".")
  check_many_args(args, fun)
  series <- split_series(data, by, fun)
  # `delays` shared by every region, or a named list with one per region.
  jobs <- lapply(names(series), function(r) list(d = series[[r]], args = region_delays(args, r, names(series), fun)))

  p <- if (requireNamespace("progressr", quietly = TRUE)) progressr::progressor(steps = length(series)) else NULL
  res <- future.apply::future_lapply(jobs, many_job, progress = p,
                                     future.seed = TRUE, future.packages = "vrox")
  names(res) <- names(series)
  failed <- vapply(res, inherits, logical(1), what = "error")
  fits <- res[!failed]
  errors <- data.frame(region = names(res)[failed],
                       message = vapply(res[failed], conditionMessage, character(1)), stringsAsFactors = FALSE)
  structure(list(table = bind_tables(fits), fits = fits, errors = errors,
                 elapsed = proc.time()[["elapsed"]] - t0,
                 plan = setdiff(class(future::plan()), c("FutureStrategy", "tweaked"))[1L],
                 workers = future::nbrOfWorkers()),
            class = "vrox_rt_many")
}

# The arguments passed on to estimate_rt: named, known to it, and those that
# do not depend on the region (serial interval, method, settings, model, type)
# valid.
check_many_args <- function(args, fun) {
  nm <- names(args)
  if (length(args) > 0L && (is.null(nm) || any(nm == "")))
    abort(fun, "give the arguments for estimate_rt() by name, e.g. serial_interval = si.")
  valid <- setdiff(names(formals(estimate_rt)), "data")
  for (a in setdiff(nm, valid)) {
    near <- nearest_name(a, valid)
    abort(fun, "unknown argument `", a, "`", if (!is.null(near)) paste0("; did you mean `", near, "`?") else ".",
          " estimate_rt_many() takes `by` and the arguments of estimate_rt(): ",
          paste0("`", valid, "`", collapse = ", "), ".")
  }
  if (is.null(args$serial_interval))
    abort(fun, "`serial_interval` is missing; build it with serial_interval(mean = , sd = ).")
  check_si(args$serial_interval, fun)
  meth <- resolve_method(if (is.null(args$method)) "lba" else args$method, fun)
  check_keys(if (is.null(args$settings)) list() else args$settings, if (is.null(args$model)) list() else args$model,
             meth$name, fun)
  if (!is.null(args$type)) check_choice(args$type, c("instantaneous", "case"), fun, "type")
  invisible()
}

# One region; defined at the top level so that only its arguments, not the
# caller's frame, travel to a worker. A failed fit is returned as its error.
many_worker <- function(d, args, progress) {
  res <- tryCatch(do.call(estimate_rt, c(list(d), args)), error = function(e) e)
  if (!is.null(progress)) progress()
  res
}

many_job <- function(job, progress) many_worker(job$d, job$args, progress)

# The arguments of one region: `delays` is either one delays() object for all
# regions or a named list of them, one per region.
region_delays <- function(args, region, regions, fun) {
  dl <- args$delays
  if (is.null(dl) || inherits(dl, "vrox_delays")) return(args)
  if (!is.list(dl) || is.null(names(dl)) || !all(vapply(dl, inherits, logical(1), what = "vrox_delays")))
    abort(fun, "`delays` must be one delays() object, or a list of them named by region, got ", show_value(dl), ".")
  miss <- setdiff(regions, names(dl))
  if (length(miss)) abort(fun, "`delays` has no entry for the region", if (length(miss) > 1L) "s" else "", " ",
                          paste0("\"", utils::head(miss, 5L), "\"", collapse = ", "), ".")
  args$delays <- dl[[region]]
  args
}

split_series <- function(data, by, fun) {
  # A grouped incidence2 object: its groups are the regions.
  if (inherits(data, "incidence2")) return(incidence_groups(data, fun))
  if (is.data.frame(data)) {
    if (!is.character(by) || length(by) != 1L || is.na(by))
      abort(fun, "`by` must be a single column name, got ", show_value(by), ".")
    if (!by %in% names(data))
      abort(fun, "`data` has no column \"", by, "\" (its columns: ", paste0("\"", names(data), "\"", collapse = ", "),
            "); name the region column with `by`.")
    g <- data[[by]]
    if (anyNA(g)) abort(fun, "`data$", by, "` must name a region on every row; row ", which(is.na(g))[1L], " is NA.")
    key <- as.character(g)
    out <- split(data[setdiff(names(data), by)], factor(key, levels = unique(key)))
    return(lapply(out, function(d) { rownames(d) <- NULL; d }))
  }
  if (is.list(data)) {
    nm <- names(data)
    if (length(data) == 0L) abort(fun, "`data` holds no series.")
    if (is.null(nm) || any(is.na(nm) | nm == "") || anyDuplicated(nm))
      abort(fun, "a list `data` must name every series once (the names become the regions).")
    return(data)
  }
  abort(fun, "`data` must be a data frame with a `by` column or a named list of series, got ", class(data)[1L], ".")
}

# One table for all regions, bound column by column (much faster than rbind on
# hundreds of data frames).
bind_tables <- function(fits) {
  if (length(fits) == 0L)
    return(data.frame(region = character(0), date = numeric(0), cases = numeric(0), Rt_median = numeric(0),
                      Rt_lower_50 = numeric(0), Rt_upper_50 = numeric(0), Rt_lower_95 = numeric(0),
                      Rt_upper_95 = numeric(0), prob_above_1 = numeric(0)))
  tabs <- lapply(fits, function(f) f$rt)
  cols <- names(tabs[[1L]])
  out <- lapply(cols, function(k) do.call(c, unname(lapply(tabs, `[[`, k))))
  names(out) <- cols
  region <- rep(names(tabs), vapply(tabs, nrow, integer(1)))
  data.frame(region = region, out, stringsAsFactors = FALSE)
}

print.vrox_rt_many <- function(x, ...) {
  cat(sprintf("<vrox_rt_many> %d regions fitted, %d failed; %.2f s with plan %s (%s worker%s)\n", length(x$fits),
              nrow(x$errors), x$elapsed, x$plan, format(x$workers), if (identical(as.numeric(x$workers), 1)) "" else "s"))
  prior <- names(x$fits)[!vapply(x$fits, latest_informed, logical(1))]
  if (length(prior))
    cat(sprintf("Latest Rt not informed by the data (the prior) in %d region%s: %s\n", length(prior),
                if (length(prior) == 1L) "" else "s", short_list(prior)))
  alerted <- names(x$fits)[lengths(lapply(x$fits, fit_alerts)) > 0L]
  if (length(alerted))
    cat(sprintf("Alerts in %d region%s: %s (see summary())\n", length(alerted), if (length(alerted) == 1L) "" else "s",
                short_list(alerted)))
  if (nrow(x$errors) > 0L) {
    cat("Failed regions:\n")
    for (i in seq_len(nrow(x$errors))) cat(sprintf("  %s: %s\n", x$errors$region[i], x$errors$message[i]))
  }
  cat("See summary() for the latest Rt of every region and as.data.frame() for the whole table.\n")
  invisible(x)
}

latest_informed <- function(f) !any(is_uninformed(f$rt[nrow(f$rt), ]))

short_list <- function(x, k = 8L) paste0(paste(utils::head(x, k), collapse = ", "), if (length(x) > k) ", ..." else "")

summary.vrox_rt_many <- function(object, ...) {
  rows <- lapply(object$fits, function(f) f$rt[nrow(f$rt), ])
  out <- if (length(rows)) data.frame(region = names(rows), do.call(rbind, rows), row.names = NULL) else bind_tables(list())
  al <- lapply(object$fits, fit_alerts)
  alerts <- data.frame(region = rep(names(al), lengths(al)), alert = unlist(al, use.names = FALSE),
                       stringsAsFactors = FALSE)
  structure(list(latest = out, errors = object$errors, alerts = alerts), class = "summary.vrox_rt_many")
}

print.summary.vrox_rt_many <- function(x, ...) {
  l <- x$latest
  prior <- is_uninformed(l)
  cat("Latest Rt by region:\n")
  out <- data.frame(region = l$region, date = if (inherits(l$date, "Date")) format(l$date) else l$date,
                    median = fmt(l$Rt_median), `95%` = paste0(fmt(l$Rt_lower_95), "-", fmt(l$Rt_upper_95)),
                    `P(Rt>1)` = fmt(l$prob_above_1), check.names = FALSE)
  if (any(prior)) out$note <- ifelse(prior, "prior", "")
  print(out, row.names = FALSE, right = TRUE)
  if (any(prior)) cat("(prior: the data do not inform the latest Rt of that region; its band mixes the prior with the fit's interpolation)\n")
  if (NROW(x$alerts) > 0L) {
    cat("Alerts:\n")
    for (i in seq_len(nrow(x$alerts))) cat(sprintf("  ! %s: %s\n", x$alerts$region[i], x$alerts$alert[i]))
  }
  if (nrow(x$errors) > 0L) cat(sprintf("%d region(s) failed: %s\n", nrow(x$errors), paste(x$errors$region, collapse = ", ")))
  invisible(x)
}

as.data.frame.vrox_rt_many <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$table
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# The latest Rt of every region with its 50% and 95% bands, sorted by median;
# the subtitle says which date is shown, the bottom margin which regions failed.
# A region whose latest Rt the data do not inform shows its prior band in grey,
# marked "(prior)", so that it does not read as an estimate near 1.
plot.vrox_rt_many <- function(x, main = "Latest Rt by region", ...) {
  l <- summary(x)$latest
  if (nrow(l) == 0L) abort("plot", "no region was fitted.")
  l <- l[order(l$Rt_median), ]
  k <- nrow(l)
  prior <- is_uninformed(l)
  labels <- ifelse(prior, paste(l$region, "(prior)"), l$region)
  failed <- x$errors$region
  op <- graphics::par(mar = c(5 + (length(failed) > 0L), max(4, 0.6 * max(nchar(labels))), 4, 1))
  on.exit(graphics::par(op))
  # (one row above the regions for the legend, so that it covers no band)
  graphics::plot(l$Rt_median, seq_len(k), xlim = range(0, 1, l$Rt_lower_95, l$Rt_upper_95), ylim = c(0.5, k + 1.5),
                 yaxt = "n", type = "n", xlab = "Rt on the last day", ylab = "", main = main, las = 1)
  graphics::mtext(latest_date_text(l$date), side = 3, line = 0.4, cex = 0.85)
  c95 <- ifelse(prior, "grey85", "lightsteelblue3"); c50 <- ifelse(prior, "grey70", "steelblue3")
  graphics::segments(l$Rt_lower_95, seq_len(k), l$Rt_upper_95, seq_len(k), lwd = 2.5, col = c95)
  graphics::segments(l$Rt_lower_50, seq_len(k), l$Rt_upper_50, seq_len(k), lwd = 7, col = c50)
  graphics::points(l$Rt_median, seq_len(k), pch = ifelse(prior, 1, 19), col = ifelse(prior, "grey40", .pal$rt))
  graphics::axis(2, at = seq_len(k), labels = FALSE)
  graphics::mtext(labels, side = 2, at = seq_len(k), line = 0.8, las = 1, cex = 0.9 * graphics::par("cex"),
                  col = ifelse(prior, "grey35", "black"), adj = 1)
  graphics::abline(v = 1, lty = 2)
  key <- c("median", "50% band", "95% band", if (any(prior)) "prior: not informed by the data")
  graphics::legend("top", key, pch = c(19, NA, NA, 1)[seq_along(key)], lwd = c(NA, 7, 2.5, NA)[seq_along(key)],
                   col = c(.pal$rt, "steelblue3", "lightsteelblue3", "grey40")[seq_along(key)], bty = "n", cex = 0.85,
                   horiz = TRUE, seg.len = 1.5)
  if (length(failed) > 0L)
    graphics::mtext(failed_text(failed), side = 1, line = 4, cex = 0.8, col = .pal$missing, adj = 0)
  invisible(x)
}

latest_date_text <- function(dates) {
  if (length(unique(dates)) == 1L) return(paste("Rt on", format_day(dates[1L])))
  r <- range(dates)
  paste0("Rt on each region's last day (", format_day(r[1L]), " to ", format_day(r[2L]), ")")
}

failed_text <- function(failed) {
  shown <- utils::head(failed, 8L)
  paste0("Failed (", length(failed), "): ", paste(shown, collapse = ", "), if (length(failed) > 8L) ", ..." else "")
}

# Forecasts of every fitted region: one long table, and the regions whose fit
# or forecast failed.
predict.vrox_rt_many <- function(object, horizon = 7, ndraws = 2000, ...) {
  fun <- "predict"
  check_count(horizon, fun, "horizon", " of days")
  check_count(ndraws, fun, "ndraws", " of forecast draws")
  res <- lapply(object$fits, function(f) tryCatch(stats::predict(f, horizon = horizon, ndraws = ndraws, ...),
                                                  error = function(e) e))
  bad <- vapply(res, inherits, logical(1), what = "error")
  ok <- res[!bad]
  tabs <- lapply(ok, function(f) f$forecast)
  forecast <- if (length(tabs) == 0L)
    data.frame(region = character(0), date = numeric(0), median = numeric(0), lower_50 = numeric(0),
               upper_50 = numeric(0), lower_95 = numeric(0), upper_95 = numeric(0), mean = numeric(0))
  else {
    cols <- names(tabs[[1L]])
    out <- lapply(cols, function(k) do.call(c, unname(lapply(tabs, `[[`, k))))
    names(out) <- cols
    data.frame(region = rep(names(tabs), vapply(tabs, nrow, integer(1))), out, stringsAsFactors = FALSE)
  }
  failed <- rbind(
    data.frame(region = object$errors$region, stage = rep("fit", nrow(object$errors)), message = object$errors$message,
               stringsAsFactors = FALSE),
    data.frame(region = names(res)[bad], stage = rep("forecast", sum(bad)),
               message = vapply(res[bad], conditionMessage, character(1)), stringsAsFactors = FALSE))
  structure(list(forecast = forecast, failed = failed, forecasts = ok, horizon = as.integer(horizon)),
            class = "vrox_forecast_many")
}

print.vrox_forecast_many <- function(x, ...) {
  cat(sprintf("<vrox_forecast_many> %d days ahead for %d regions; %d failed\n", x$horizon, length(x$forecasts),
              nrow(x$failed)))
  f <- x$forecast
  if (nrow(f) > 0L) {
    last <- f[!duplicated(f$region, fromLast = TRUE), ]
    print(data.frame(region = last$region, date = if (inherits(last$date, "Date")) format(last$date) else last$date,
                     median = last$median, `95%` = paste0(last$lower_95, "-", last$upper_95), check.names = FALSE),
          row.names = FALSE, right = TRUE)
  }
  if (nrow(x$failed) > 0L) {
    cat("Failed regions:\n")
    for (i in seq_len(nrow(x$failed)))
      cat(sprintf("  %s (%s): %s\n", x$failed$region[i], x$failed$stage[i], x$failed$message[i]))
  }
  invisible(x)
}

as.data.frame.vrox_forecast_many <- function(x, row.names = NULL, optional = FALSE, ...) {
  out <- x$forecast
  if (!is.null(row.names)) rownames(out) <- row.names
  out
}

# Forecasts of several regions as small multiples, one panel per region (the
# first `max_panels` of them, or those named in `regions`), each with its
# recent counts and the forecast fan.
plot.vrox_forecast_many <- function(x, regions = NULL, max_panels = 12, ...) {
  max_panels <- check_count(max_panels, "plot", "max_panels", " of panels")
  have <- names(x$forecasts)
  if (length(have) == 0L) abort("plot", "no region has a forecast to plot.")
  if (!is.null(regions)) {
    if (!is.character(regions) || anyNA(regions))
      abort("plot", "`regions` must name regions of the forecast, got ", show_value(regions), ".")
    bad <- setdiff(regions, have)
    if (length(bad)) abort("plot", "`regions` names ", paste0("\"", bad, "\"", collapse = ", "), ", which ",
                           if (length(bad) == 1L) "has" else "have", " no forecast; regions: ", short_list(have), ".")
  } else {
    regions <- have
  }
  shown <- utils::head(regions, max_panels)
  k <- length(shown)
  nc <- ceiling(sqrt(k)); nr <- ceiling(k / nc)
  op <- graphics::par(mfrow = c(nr, nc), oma = c(if (length(shown) < length(regions)) 1.5 else 0, 0, 0, 0))
  on.exit(graphics::par(op))
  for (g in shown) plot(x$forecasts[[g]], main = g)
  if (length(shown) < length(regions))
    graphics::mtext(sprintf("%d of %d regions shown; choose others with `regions`.", k, length(regions)), side = 1,
                    outer = TRUE, line = 0.3, cex = 0.8)
  invisible(x)
}

