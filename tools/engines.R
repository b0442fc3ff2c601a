# The inference engines the reliability harnesses exercise (fuzzing,
# sanitizers, valgrind, interrupts, repeated use), in one place. An engine
# joins every harness by its method name: list it here with
#   small  settings of a quick fit (well under a second on the series of
#          `engine_series()`), merged into the engine's default settings;
#   long   settings, with the series length `long_n`, of a fit that runs for
#          many seconds without holding much memory (for the interrupt
#          check);
#   fast   TRUE when its interrupt check is quick enough for `make test`.
# Engines this build does not have (their default settings cannot be
# fetched) are skipped by name, so the harnesses pick up a new engine as
# soon as it is merged.
engine_fixtures <- list(
  # (a plain linear Bayes fit of 250000 days takes a fraction of a second:
  # the long one adds the evidence of 40 pairs of scales, a filter each)
  lba  = list(small = list(), long = list(do_smoothing = FALSE,
                                          scale_grid = cbind(W = rep(c(0.001, 0.01, 0.1, 1), 10), rho = 30)),
              long_n = 250000, fast = TRUE),
  ffbs = list(small = list(num_particle = 40, num_smooth = 40, do_smoothing = TRUE),
              long = list(num_particle = 1000, num_smooth = 1000, do_smoothing = TRUE), long_n = 3000, fast = TRUE),
  tfs  = list(small = list(num_particle = 40, num_smooth = 40, do_smoothing = TRUE),
              long = list(num_particle = 1000, num_smooth = 1000, do_smoothing = TRUE), long_n = 3000, fast = TRUE),
  mcs  = list(small = list(num_particle = 40, num_smooth = 40, num_backward = 3),
              long = list(num_particle = 1000, num_backward = 10), long_n = 3000, fast = FALSE),
  pl   = list(small = list(num_particle = 40, num_smooth = 40, do_smoothing = TRUE),
              long = list(num_particle = 1000, num_smooth = 1000, do_smoothing = TRUE), long_n = 3000, fast = FALSE),
  mcmc = list(small = list(nburnin = 20, nsample = 20),
              long = list(nburnin = 1e6, nsample = 50), long_n = 200, fast = TRUE),
  hva  = list(small = list(niter = 20, nsample = 20, num_particle = 40, num_particle_sample = 20),
              long = list(niter = 1e6, nsample = 20, num_particle = 200), long_n = 200, fast = FALSE)
)

# Whether the installed vrox has an engine of this name.
engine_available <- function(name) {
  !inherits(tryCatch(vrox::vrox_default_algo_settings(name), error = function(e) e), "error")
}

# Names of the listed engines this build has.
available_engines <- function() Filter(engine_available, names(engine_fixtures))

# An engine's settings: its defaults with the fixture's entries ("small" or
# "long") merged in.
engine_settings <- function(name, which = c("small", "long")) {
  which <- match.arg(which)
  utils::modifyList(vrox::vrox_default_algo_settings(name), engine_fixtures[[name]][[which]])
}

# The model the harnesses fit: the defaults without zero inflation, with a
# fixed seasonal intercept (so that building it draws no random number).
engine_model <- function() {
  m <- vrox::vrox_default_model()
  m$zero$inflated <- FALSE
  m$season$init <- 2
  m
}

# A count series of n values (time 0 first) simulated from that model, so
# that every engine fits it without trouble; the same series for a given n.
engine_series <- function(n = 40) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else assign(".Random.seed", old, globalenv()))
  set.seed(4242)
  m <- engine_model()
  m$param$err$par1 <- m$param$err$var[1, 1] <- 1e-4
  y <- as.vector(vrox::vrox_simulate(m, n - 1, 5, NULL)$y)
  y[!is.finite(y)] <- 0
  pmin(y, 1e6)
}

# The model of the long fits: a short serial interval (six lags), so that a
# long fit spends its time computing rather than filling memory.
engine_long_model <- function() {
  m <- engine_model()
  m$param$lag <- c(0.5, 0.3)
  m
}

# A long series of n values (time 0 first) for the long fits.
engine_long_series <- function(n) {
  old <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv()) else NULL
  on.exit(if (is.null(old)) rm(".Random.seed", envir = globalenv()) else assign(".Random.seed", old, globalenv()))
  set.seed(3)
  c(0, stats::rpois(n - 1, 20))
}

# Resident memory of this process, in MB (Linux).
rss_mb <- function() {
  s <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep("^VmRSS:", s, value = TRUE))) / 1024
}

# A fit without its wall-clock timings (the "hva" engine reports how long its
# phases took), so that two fits from the same seed can be compared whole.
fit_content <- function(f) f[!grepl("^elapsed", names(f))]

# One fit of an engine on a series (time 0 included).
engine_fit <- function(name, y = engine_series(), which = "small", settings = engine_settings(name, which),
                       model = if (which == "long") engine_long_model() else engine_model()) {
  vrox::vrox_infer(model, y, name, settings, NULL, FALSE)$fit
}
