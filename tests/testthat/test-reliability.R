# Reliability: sizes checked before allocation, and the two harness checks
# that run with every test suite (a seeded fuzz batch over every entry point
# and engine, and the interrupt check of the fastest engines). The full
# harnesses are tools/fuzz.R (make fuzz) and tools/interrupts.R (make
# interrupts); engines join them by name in tools/engines.R.

tools_dir <- normalizePath(file.path("..", "..", "tools"), mustWork = FALSE)
skip_without_tools <- function() {
  if (!file.exists(file.path(tools_dir, "fuzz.R"))) skip("harness scripts not available")
}
vrox_lib <- function() dirname(find.package("vrox"))

# Runs R code in a child R session (optionally under an address-space limit
# in GB) and returns its output lines.
run_child <- function(code, mem_gb = 0, timeout = 120) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(sprintf("suppressPackageStartupMessages(library(vrox, lib.loc = %s))", deparse(vrox_lib())), code),
             script)
  ulimit <- if (mem_gb > 0 && !grepl("asan", Sys.getenv("LD_PRELOAD")))
    sprintf("ulimit -v %d; ", as.integer(mem_gb * 1024^2)) else ""
  cmd <- sprintf("%sexec %s --vanilla %s 2>&1", ulimit, shQuote(file.path(R.home("bin"), "Rscript")), shQuote(script))
  suppressWarnings(system2("bash", c("-c", shQuote(cmd)), stdout = TRUE, timeout = timeout))
}

too_big <- "the request needs about [0-9.e+]+ [MGT]B of memory \\(.*\\), more than the [0-9.e+]+ [MGT]B this machine can give R\\."

test_that("requests beyond the machine's memory fail with a clear error before anything is allocated", {
  m <- vrox_default_model(); m$season <- NULL
  y <- c(0, 3, 4, 6, 5, 7, 8, 6, 9, 7, 5, 6, 8, 7, 6, 5, 7, 8, 9, 6, 7, 5, 6)
  fit <- vrox_infer(m, y, "lba", vrox_default_algo_settings("lba"), NULL, FALSE)$fit
  big_season <- m; big_season$season <- list(period = 1e6)
  # an autoregression of order 1000: a 1000 x 1000 state per time point
  big_state <- m; big_state$model$sys_eq <- "identity"; big_state$param$lag <- rep(1e-4, 1000)
  cases <- list(
    list(quote(vrox_infer(m, y, "ffbs", list(num_particle = 1e9), NULL, FALSE)), "^vrox_infer: "),
    list(quote(vrox_infer(m, y, "ffbs", list(num_particle = 10, num_smooth = 2e9, do_smoothing = TRUE), NULL,
                          FALSE)), "^SMC::FFBS: "),
    list(quote(vrox_infer(big_state, rep(1, 2e5), "lba", list(), NULL, FALSE)), "^LinearBayes::filter: "),
    list(quote(vrox_infer(big_season, y, "lba", list(), NULL, FALSE)), "^Season: "),
    list(quote(vrox_simulate(m, 1e9, 5)), "^vrox_simulate: "),
    list(quote(vrox_forecast(fit, m, y, 1e9, 10, NULL, FALSE, FALSE, FALSE)), "^vrox_forecast: "),
    list(quote(vrox_forecast(fit, m, y, 2, 4e9, NULL, FALSE, FALSE, FALSE)), "^vrox_forecast: "),
    list(quote(vrox_posterior_predictive(fit, m, y, 1e9, NULL, 0.95, FALSE)), "^vrox_posterior_predictive: "),
    list(quote(dlognorm0(4e9, 1, 0.5)), "^dlognorm0: "),
    list(quote(dnbinom0(4e9, 0.5, 2)), "^dnbinom0: "))
  for (cs in cases) {
    t <- system.time(e <- tryCatch(eval(cs[[1]]), error = function(e) e))[["elapsed"]]
    expect_s3_class(e, "std::invalid_argument")
    msg <- conditionMessage(e)
    expect_match(msg, cs[[2]], info = deparse(cs[[1]]))
    if (!grepl("too large", msg)) expect_match(msg, too_big, info = deparse(cs[[1]]))
    expect_lt(t, 5)  # refused up front, not after filling memory
  }
})

test_that("under an address-space limit a request that would fit the machine is refused and R carries on", {
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "no address-space limit under AddressSanitizer")
  out <- run_child(c(
    "m <- vrox_default_model(); m$season <- NULL",
    "set.seed(1); y <- c(0, rpois(300, 5))",
    # about 8 GB of particles: fits this machine, not a 3 GB address space
    "r <- tryCatch(vrox_infer(m, y, 'ffbs', list(num_particle = 1e5), NULL, FALSE), error = function(e) conditionMessage(e))",
    "cat('REFUSED', r, '\\n')",
    "r <- tryCatch(numeric(6e8), error = function(e) 'R allocation failed')",
    "cat('RALLOC', if (is.character(r)) r else 'ok', '\\n')",
    "fit <- vrox_infer(m, y[1:40], 'ffbs', list(num_particle = 20), NULL, FALSE)$fit",
    "cat('ALIVE', dim(fit$psi_stored), '\\n')"), mem_gb = 3)
  expect_match(grep("^REFUSED", out, value = TRUE), "more than the [0-9.]+ [MG]B this machine can give R")
  expect_match(grep("^RALLOC", out, value = TRUE), "R allocation failed")
  expect_true(any(grepl("^ALIVE 40 20", out)), info = paste(out, collapse = "\n"))
})

test_that("a seeded fuzz batch of 300 calls over every entry point and engine crashes and hangs nothing", {
  skip_without_tools()
  source(file.path(tools_dir, "engines.R"), local = TRUE)
  source(file.path(tools_dir, "fuzz.R"), local = TRUE)
  res <- fuzz_run(300, seed = 7, batch = 300, call_limit = 2, hang_limit = 20, tools_dir = tools_dir,
                  lib = vrox_lib(), verbose = FALSE)
  expect_equal(sort(res$i), 1:300)
  bad <- res[res$outcome %in% c("crash", "hang"), ]
  expect_equal(nrow(bad), 0, info = paste(bad$i, bad$entry, bad$outcome, bad$msg, collapse = "\n"))
  expect_true(all(paste0("vrox_infer/", available_engines()) %in% res$entry))
  expect_gt(sum(res$outcome == "ok"), 30)
})

test_that("the fastest engines return control promptly on a time limit and on SIGINT, and fit again", {
  skip_without_tools()
  source(file.path(tools_dir, "engines.R"), local = TRUE)
  source(file.path(tools_dir, "interrupts.R"), local = TRUE)
  fast <- names(Filter(function(f) isTRUE(f$fast), engine_fixtures))
  # Latency is wall time: on a machine shared by many processes a stop can
  # wait for the CPU, so the bar here is looser than the tool's one second
  # (and looser still under the sanitizers, which slow every step).
  bar <- if (nzchar(Sys.getenv("VROX_SANITIZED"))) 20 else 3
  for (e in intersect(available_engines(), fast)) {
    r <- interrupt_engine(e, rounds = 3, after = 0.5, tools_dir = tools_dir, lib = vrox_lib())
    expect_true(interrupt_ok(r, max_latency = bar, max_growth = 20), info = format_interrupt(r))
  }
})

test_that("an interrupt during an allocation waits for the next poll and unwinds the C++ frames", {
  before <- probe("interrupt_probe_released")()
  # without the deferral R delivers the interrupt inside a garbage collection
  # of the loop, by a longjmp that skips the destructor
  how <- tryCatch({ probe("interrupt_probe_alloc")(); "returned" }, interrupt = function(e) "interrupt")
  expect_identical(how, "interrupt")
  expect_identical(probe("interrupt_probe_released")(), before + 1L)
  # every poll of the library lifts the deferral: a bare check under it
  # would never see an interrupt
  src <- normalizePath(file.path("..", "..", "src"), mustWork = FALSE)
  skip_if_not(dir.exists(src), "package sources not available")
  files <- setdiff(list.files(src, "\\.(cpp|h)$", recursive = TRUE, full.names = TRUE),
                   file.path(src, c("interrupts.h", "RcppExports.cpp")))
  bare <- Filter(function(f) any(grepl("checkUserInterrupt\\(\\)", readLines(f, warn = FALSE))), files)
  expect_identical(basename(bare), character(0))
})
