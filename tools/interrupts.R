# Interrupt check of every engine (listed in tools/engines.R): a long fit in
# a child R session is stopped, in turns, by R's elapsed-time limit
# (setTimeLimit) and by a real SIGINT sent from this process. For each stop
# it measures how long control took to come back (after the limit expired,
# or after the signal was sent), checks that the session then fits again and
# gives exactly the fit it gave before any interruption (same seed), and
# records the child's resident memory after every round, so that memory left
# growing by interrupted fits shows.
#
#   Rscript tools/interrupts.R [--engines lba,ffbs] [--rounds 3] [--after 1]
#
# prints one line per engine and exits non-zero when a stop took longer than
# a second, the session could not fit again, a fit changed, or the memory grew
# by more than 10 MB from the second round to the last (the live heap, see
# load_heap_probe; the resident size where the probe cannot be built).
# tests/testthat/test-reliability.R runs it for the engines marked `fast`.

# Live heap of this process in MB: the bytes the C library's allocator has
# handed out and not had back (mallinfo2: chunks in use plus mapped blocks).
# Unlike the resident size it leaves out freed memory the allocator keeps for
# reuse, whose amount depends on where in a fit a stop landed; R's own objects
# come from the same allocator and are counted. The probe is compiled once per
# run into a cache directory that the children share; NULL where it cannot be
# built (no compiler, or a C library without mallinfo2).
heap_source <- c("#include <Rcpp.h>", "#include <malloc.h>", "// [[Rcpp::export]]",
                 "double vrox_heap_in_use_mb() {", "    struct mallinfo2 m = mallinfo2();",
                 "    return (static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd)) / 1048576.0;", "}")
load_heap_probe <- function(cache) {
  tryCatch({
    dir.create(cache, showWarnings = FALSE, recursive = TRUE)
    f <- file.path(cache, "heap_probe.cpp")
    if (!file.exists(f)) writeLines(heap_source, f)
    e <- new.env()
    suppressMessages(Rcpp::sourceCpp(f, cacheDir = cache, env = e))
    e$vrox_heap_in_use_mb
  }, error = function(err) NULL)
}

# --- child ---------------------------------------------------------------------------

interrupt_child <- function(engine, rounds, after, log, cache = NULL) {
  heap <- if (is.null(cache)) NULL else load_heap_probe(cache)
  mem <- function() c(rss_mb(), if (is.null(heap)) NA else heap())
  con <- file(log, open = "a")
  on.exit(close(con))
  say <- function(...) { writeLines(paste(..., sep = "\t"), con); flush(con) }
  now <- function() as.numeric(Sys.time())
  say("PID", Sys.getpid())
  fx <- engine_fixtures[[engine]]
  long_y <- engine_long_series(fx$long_n)
  long_s <- engine_settings(engine, "long")
  long_m <- engine_long_model()
  ref <- function() { set.seed(11); engine_fit(engine) }
  first <- ref()
  say("RSS", 0, mem()[1], mem()[2])
  for (r in seq_len(rounds)) {
    # 1. R's elapsed-time limit
    t0 <- now()
    out <- local({
      setTimeLimit(elapsed = after, transient = TRUE)
      on.exit(setTimeLimit(elapsed = Inf))
      tryCatch({ engine_fit(engine, long_y, settings = long_s, model = long_m); "finished" },
               interrupt = function(e) "interrupt", error = function(e) conditionMessage(e))
    })
    setTimeLimit(elapsed = Inf)
    say("LIMIT", r, if (out %in% c("finished", "interrupt")) out else "error", now() - t0 - after,
        gsub("[\t\n]", " ", out))
    # 2. SIGINT from the parent, which waits for ARMED before it sends it
    res <- tryCatch({
      say("ARMED", r, now())
      engine_fit(engine, long_y, settings = long_s, model = long_m)
      list(what = "finished", at = now())
    }, interrupt = function(e) list(what = "interrupt", at = now()),
    error = function(e) list(what = paste("error:", conditionMessage(e)), at = now()))
    say("SIGINT", r, res$what, sprintf("%.6f", res$at))
    # 3. the session fits again, and gives the same fit
    again <- tryCatch(ref(), error = function(e) e)
    same <- !inherits(again, "error") && identical(fit_content(again), fit_content(first))
    invisible(gc())
    say("AGAIN", r, same)
    say("RSS", r, mem()[1], mem()[2])
  }
  say("DONE")
}

# --- parent ----------------------------------------------------------------------------

interrupt_engine <- function(engine, rounds = 3, after = 1, tools_dir = "tools", lib = Sys.getenv("R_LIBS"),
                             timeout = 120, cache = file.path(tempdir(), "vrox-heap-probe")) {
  tools_dir <- normalizePath(tools_dir)
  if (is.null(load_heap_probe(cache))) cache <- NULL   # built here once, then loaded by the child
  log <- tempfile("intr-", fileext = ".log")
  errf <- tempfile("intr-", fileext = ".err")
  on.exit(unlink(c(log, errf)))
  expr <- sprintf(paste0("source(%s); source(%s); suppressPackageStartupMessages(library(vrox)); ",
                         "interrupt_child(%s, %d, %g, %s, %s)"),
                  deparse(file.path(tools_dir, "engines.R")), deparse(file.path(tools_dir, "interrupts.R")),
                  deparse(engine), as.integer(rounds), after, deparse(log), deparse(cache))
  # Blocks above 1 MB are mapped on their own and returned to the system when
  # freed: the child's resident memory after a collection then shows what is
  # still live, not how much freed heap the C library chose to keep (which
  # depends on where in a fit the stop landed).
  cmd <- sprintf("MALLOC_MMAP_THRESHOLD_=1048576 R_LIBS=%s exec %s -e %s", shQuote(lib), shQuote(file.path(R.home("bin"), "Rscript")),
                 shQuote(expr))
  system2("bash", c("-c", shQuote(cmd)), wait = FALSE, stdout = FALSE, stderr = errf)
  recs <- function() {
    l <- if (file.exists(log)) readLines(log, warn = FALSE) else character(0)
    strsplit(l, "\t", fixed = TRUE)
  }
  pid <- NA
  sent <- numeric(0)
  t_start <- Sys.time()
  status <- "timeout"
  repeat {
    Sys.sleep(0.02)
    rr <- recs()
    kinds <- vapply(rr, `[`, "", 1)
    if (is.na(pid) && length(rr) && kinds[1] == "PID") pid <- as.integer(rr[[1]][2])
    if (any(kinds == "DONE")) { status <- "done"; break }
    armed <- which(kinds == "ARMED")
    if (length(armed) > length(sent)) {
      a <- rr[[armed[length(sent) + 1]]]
      # the fit has started: let it run `after` seconds, then send SIGINT
      Sys.sleep(after)
      sent <- c(sent, as.numeric(Sys.time()))
      tools::pskill(pid, tools::SIGINT)
    }
    if (!is.na(pid) && !isTRUE(tools::pskill(pid, 0L))) {
      Sys.sleep(0.2)
      status <- if (any(vapply(recs(), `[`, "", 1) == "DONE")) "done" else "died"
      break
    }
    if (as.numeric(difftime(Sys.time(), t_start, units = "secs")) > timeout) {
      if (!is.na(pid)) tools::pskill(pid, tools::SIGKILL)
      break
    }
  }
  rr <- recs()
  kinds <- vapply(rr, `[`, "", 1)
  lim <- rr[kinds == "LIMIT"]
  sig <- rr[kinds == "SIGINT"]
  again <- vapply(rr[kinds == "AGAIN"], function(x) x[3] == "TRUE", TRUE)
  rss <- vapply(rr[kinds == "RSS"], function(x) as.numeric(x[3]), 0)
  heap <- vapply(rr[kinds == "RSS"], function(x) suppressWarnings(as.numeric(x[4])), 0)
  limit_lat <- vapply(lim, function(x) if (x[3] == "interrupt" || x[3] == "error") as.numeric(x[4]) else NA, 0)
  limit_how <- vapply(lim, `[`, "", 3)
  sig_how <- vapply(sig, `[`, "", 3)
  sig_lat <- vapply(seq_along(sig), function(k)
    if (sig_how[k] == "interrupt" && k <= length(sent)) as.numeric(sig[[k]][4]) - sent[k] else NA, 0)
  list(engine = engine, status = status, limit_how = limit_how, limit_latency = limit_lat, sigint_how = sig_how,
       sigint_latency = sig_lat, fits_again = again, rss = rss, heap = heap,
       stderr = if (file.exists(errf)) readLines(errf, warn = FALSE) else character(0))
}

# Whether an engine's result meets the bar: every stop returned within
# `max_latency` seconds, the session fitted again identically every time, and
# the memory grew by less than `max_growth` MB from round 2 to the last.
# Memory is the live heap where the probe could be built, else the resident
# size.
memory_growth <- function(r) {
  v <- if (length(r$heap) && all(is.finite(r$heap))) r$heap else r$rss
  if (length(v) >= 3) v[length(v)] - v[3] else 0
}
interrupt_ok <- function(r, max_latency = 1, max_growth = 10) {
  n <- length(r$limit_latency)
  growth <- memory_growth(r)
  r$status == "done" && n > 0 && all(r$limit_how %in% c("interrupt", "error")) &&
    all(r$sigint_how == "interrupt") && all(r$limit_latency < max_latency) &&
    all(r$sigint_latency < max_latency) && all(r$fits_again) && growth < max_growth
}

format_interrupt <- function(r) {
  growth <- memory_growth(r)
  heap <- if (length(r$heap) && all(is.finite(r$heap))) paste(sprintf("%.0f", r$heap), collapse = " ") else "n/a"
  sprintf(paste0("%-5s time limit: %s, max %.3f s after the limit | SIGINT: %s, max %.3f s after the signal | ",
                 "fits again identically: %s | RSS %s MB | live heap %s MB (growth after round 1: %+.1f MB) | %s"),
          r$engine, paste(unique(r$limit_how), collapse = "/"), suppressWarnings(max(r$limit_latency)),
          paste(unique(r$sigint_how), collapse = "/"), suppressWarnings(max(r$sigint_latency)),
          paste(r$fits_again, collapse = ","), paste(sprintf("%.0f", r$rss), collapse = " "), heap, growth,
          if (interrupt_ok(r)) "ok" else "FAILED")
}

interrupts_main <- function(argv = commandArgs(trailingOnly = TRUE)) {
  opt <- list(engines = "", rounds = "3", after = "1")
  i <- 1
  while (i <= length(argv)) { opt[[sub("^--", "", argv[i])]] <- argv[i + 1]; i <- i + 2 }
  tools_dir <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])))
  source(file.path(tools_dir, "engines.R"))
  suppressPackageStartupMessages(library(vrox))
  engines <- if (nzchar(opt$engines)) strsplit(opt$engines, ",")[[1]] else available_engines()
  ok <- TRUE
  for (e in engines) {
    r <- interrupt_engine(e, as.integer(opt$rounds), as.numeric(opt$after), tools_dir)
    cat(format_interrupt(r), "\n")
    if (!interrupt_ok(r)) { ok <- FALSE; if (length(r$stderr)) cat("  stderr:", utils::tail(r$stderr, 5), sep = "\n  ") }
  }
  quit(status = if (ok) 0L else 1L)
}

if (sys.nframe() == 0L && !interactive()) interrupts_main()
