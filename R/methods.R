# Inference methods as the front door sees them.
#
# The library's algorithm registry decides which keywords name a method, and
# its default-settings routine answers for each keyword whether an engine is
# built in. Here we only keep the registry's vocabulary (one canonical keyword
# per engine with its aliases) so that we can list and name engines; which of
# them can run is asked of the library, so an engine added to the library shows
# up here without any change.
.algo_keywords <- list(
  lba = c("lba", "lbe", "linearbayes", "linear_bayes"),
  smc = "smc",
  tfs = c("tfs", "two_filter", "twofilter"),
  ffbs = "ffbs",
  mcs = "mcs",
  pl = c("pl", "particlelearning", "particle_learning"),
  mcmc = "mcmc",
  hva = c("hva", "hybridvariation", "hybrid_variation", "hybrid-variation", "hybridvb", "hvb", "vb")
)

.vrox_cache <- new.env(parent = emptyenv())

# Canonical keywords of the engines this build can run, in registry order.
vrox_methods <- function() {
  if (is.null(.vrox_cache$methods)) {
    ok <- vapply(names(.algo_keywords), function(m)
      is.list(tryCatch(vrox_default_algo_settings(m), error = function(e) NULL)), logical(1))
    .vrox_cache$methods <- names(.algo_keywords)[ok]
  }
  .vrox_cache$methods
}

# The canonical keyword of a registered alias (the keyword itself, lower-cased,
# when the registry knows it under a name not listed above).
canonical_method <- function(method) {
  m <- tolower(method)
  for (k in names(.algo_keywords)) if (m %in% .algo_keywords[[k]]) return(k)
  m
}

# Where the front door's defaults differ from an engine's own. The hybrid
# engine's own default stores, per parameter draw, the filter mean of the
# state, whose band shows the parameter uncertainty only; an Rt band for
# users must also carry the state's uncertainty, so each draw stores a path
# sampled from the particle approximation instead.
# The particle smoothers smooth by default: the filter alone gives each day's
# Rt from the counts up to that day only, and its stored particles are not
# paths, so neither the instantaneous Rt (which pools several days' states)
# nor a forecast can be read from them jointly.
# The hybrid engine's own iteration counts (5000 optimisation steps, 1000
# sampling filters of 500 particles) take minutes on a year of data; with the
# scales set by the data before it runs, a few hundred of each give a stable
# band (R-hat below 1.05 on the bundled series) in seconds.
# Linear Bayes updates the linear predictor at its posterior mode: the
# conjugate update, matched at the forecast mean, weighs a count far below the
# forecast as if it were as noisy as one at the forecast, so it follows a
# decline weeks late (Rt held at 7 where the counts say 0.3 at the end of a
# smallpox outbreak); the update at the mode follows the exact filter.
.front_defaults <- list(lba = list(mode_update = TRUE),
                        hva = list(sample_paths = TRUE, niter = 100L, nsample = 300L, num_particle = 300L),
                        ffbs = list(do_smoothing = TRUE),
                        # The block update of the path (its window length tuned
                        # in burn-in), 300 + 2 x 700 iterations from the linear
                        # Bayes start: the worst day and grid point of the bundled
                        # series keep about 0.1 effective draws per iteration, so
                        # every other of 1400 is kept for at least 100 a chain,
                        # with a margin for the share of a day a grid point
                        # supplies (bench/mcmc_mixing.R).
                        mcmc = list(nburnin = 300L, nsample = 700L, nthin = 2L, state_update = "block", block_size = 0L),
                        tfs = list(do_smoothing = TRUE), mcs = list(do_smoothing = TRUE),
                        pl = list(do_smoothing = TRUE))

# Checks a method name and returns the canonical keyword, the engine's
# default settings, the front door's own settings for it (`front`, above:
# the engine's table supplies everything else, by its own rules) and what
# the engine's fits hold (`caps`, the engine table's capabilities). Errors
# list the methods that can run.
resolve_method <- function(method, fun) {
  avail <- paste0("\"", vrox_methods(), "\"", collapse = ", ")
  if (!is.character(method) || length(method) != 1L || is.na(method))
    abort(fun, "`method` must be a single method name, one of ", avail, "; got ", show_value(method), ".")
  defaults <- tryCatch(vrox_default_algo_settings(method), error = function(e) e)
  if (inherits(defaults, "error")) {
    msg <- conditionMessage(defaults)
    if (startsWith(msg, "Unknown inference method"))
      abort(fun, "unknown `method` \"", method, "\"; available methods: ", avail, ".")
    abort(fun, "`method` \"", method, "\" has no engine in this build (", msg, "); available methods: ", avail, ".")
  }
  name <- canonical_method(method)
  front <- if (is.null(.front_defaults[[name]])) list() else .front_defaults[[name]]
  list(name = name, defaults = defaults, front = front, caps = attr(defaults, "capabilities"))
}
