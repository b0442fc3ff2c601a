# Repeated use: 1,000 small fits of every engine (listed in tools/engines.R)
# in one R session, each followed by a short forecast from the fit. The
# resident memory is read after fit 50 and after the last (R's garbage
# collected every 10 fits); it must grow by less than 10 MB in between. Every fit starts from the same seed and must be
# identical to the first.
#
#   Rscript tools/repeat.R [--fits 1000] [--engines lba,ffbs]
#
# prints one line per engine and exits non-zero when a bar is missed.

repeat_engine <- function(engine, fits = 1000, warmup = 50) {
  y <- engine_series(40)
  m <- engine_model()
  s <- engine_settings(engine)
  one <- function() {
    set.seed(2024)
    f <- vrox::vrox_infer(m, y, engine, s, NULL, FALSE)$fit
    fc <- vrox::vrox_forecast(f, m, y, 2, 3, NULL, FALSE, FALSE, FALSE)
    list(f, fc)
  }
  first <- one()
  same <- TRUE
  t0 <- proc.time()[["elapsed"]]
  rss_warm <- NA
  for (k in seq_len(fits)) {
    r <- one()
    if (!identical(fit_content(r[[1]]), fit_content(first[[1]])) || !identical(r[[2]], first[[2]])) same <- FALSE
    # R's collector runs on its own schedule and lets its heap grow with the
    # garbage it has not yet collected; collecting after every few fits
    # keeps that growth out of the figure, so that what is left is memory
    # the library itself keeps.
    if (k %% 10 == 0) invisible(gc())
    if (k == warmup) rss_warm <- rss_mb()
  }
  invisible(gc())
  list(engine = engine, fits = fits, seconds = proc.time()[["elapsed"]] - t0, rss_warm = rss_warm,
       rss_end = rss_mb(), identical = same)
}

repeat_main <- function(argv = commandArgs(trailingOnly = TRUE)) {
  opt <- list(fits = "1000", engines = "")
  i <- 1
  while (i <= length(argv)) { opt[[sub("^--", "", argv[i])]] <- argv[i + 1]; i <- i + 2 }
  tools_dir <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])))
  source(file.path(tools_dir, "engines.R"))
  suppressPackageStartupMessages(library(vrox))
  engines <- if (nzchar(opt$engines)) strsplit(opt$engines, ",")[[1]] else available_engines()
  ok <- TRUE
  cat(sprintf("%-6s %6s %9s %12s %12s %10s %10s\n", "engine", "fits", "seconds", "RSS@50 (MB)", "RSS end (MB)",
              "growth", "identical"))
  for (e in engines) {
    r <- repeat_engine(e, as.integer(opt$fits))
    growth <- r$rss_end - r$rss_warm
    good <- growth < 10 && r$identical
    ok <- ok && good
    cat(sprintf("%-6s %6d %9.1f %12.1f %12.1f %+9.1f %10s %s\n", e, r$fits, r$seconds, r$rss_warm, r$rss_end,
                growth, r$identical, if (good) "ok" else "FAILED"))
  }
  quit(status = if (ok) 0L else 1L)
}

if (sys.nframe() == 0L && !interactive()) repeat_main()
