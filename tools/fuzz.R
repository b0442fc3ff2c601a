# Fuzzer of the vrox entry points: malformed calls to every registered
# routine, to every engine through vrox_infer (engines listed in
# tools/engines.R, joined by name) and to the front door (estimate_rt and
# predict) where the package has it.
#
# Every call is generated from (seed, index) alone, so a batch can be resumed
# after any call and any call can be replayed. Batches run in child R
# processes under an address-space limit; the child logs the start and the
# end of every call, and the parent watches the log: a child that dies
# inside a call is a crash, a call that does not return within the hang
# limit is a hang (the child is killed). Either way the parent records the
# call and carries on with the next one in a new child. Every call also runs
# under R's elapsed-time limit, so that a slow but interruptible call returns
# control (counted as "timeouts"), and every fourth call runs with warnings
# turned into errors (options(warn = 2)).
#
#   Rscript tools/fuzz.R [--calls 5000] [--seed 1] [--batch 250]
#                        [--call-limit 2] [--hang-limit 20] [--mem-gb 6] [--out fuzz-report.txt]
#
# prints the table of calls, R errors, successes, timeouts, crashes and hangs
# by entry point, and exits non-zero on any crash or hang. `make fuzz` runs
# the full 5,000 calls; tests/testthat/test-reliability.R runs a seeded batch
# of 300.

# --- value pools --------------------------------------------------------------

fuzz_weird <- function() {
  list(NULL, NA, NA_real_, NaN, Inf, -Inf, NA_integer_, NA_character_, "a", "", TRUE, FALSE, 0, -1, 0.5,
       2.9, -0.5, 1e9, 1e12, -1e9, 2^31, 2^32, .Machine$double.xmax, .Machine$double.eps, 1e-300, numeric(0),
       integer(0), character(0), logical(0), list(), c(1, 2), 1:3, matrix(1:4, 2), list(a = 1), 1i,
       as.raw(1), factor("a"), data.frame(x = 1), quote(x), function() 1, new.env(), array(1, c(1, 1, 1)),
       c(a = 1, b = 2), -0, c(NA, 1), "NBINOM", list(NULL))
}

pick <- function(x) x[[sample.int(length(x), 1L)]]
coin <- function(p) stats::runif(1) < p

# A size: mostly small and sound, sometimes negative, fractional, missing,
# infinite or far beyond the machine.
fuzz_size <- function(small = 1:5) {
  if (coin(0.3)) return(pick(as.list(small)))
  pick(list(-1, 0, 0.5, 2.9, -2.5, NA, NaN, Inf, -Inf, 1e9, 1e12, 2^31, 2^32, 2^32 - 1, 4e9, "3", TRUE,
            c(2, 3), NULL, numeric(0), 1e9 + 0.5, -1e12))
}

# A number: mostly ordinary, sometimes extreme or not a number at all.
fuzz_number <- function(typical) {
  if (coin(0.1)) return(typical)
  if (coin(0.6)) return(pick(list(0, -1, 1e-12, 1e12, 1e300, -1e300, NA, NaN, Inf, -Inf, typical * 10, -typical)))
  pick(fuzz_weird())
}

fuzz_flag <- function(typical = FALSE) {
  if (coin(0.2)) return(typical)
  pick(list(NA, NA_integer_, "TRUE", "yes", 2, -1, c(TRUE, FALSE), logical(0), NULL, 0.5, NaN, list(TRUE)))
}

# A keyword: the given one, in another case, misspelt, or not a string.
fuzz_keyword <- function(words) {
  w <- pick(as.list(words))
  r <- stats::runif(1)
  if (r < 0.2) return(w)
  if (r < 0.45) return(toupper(w))
  if (r < 0.6) return(paste0(toupper(substr(w, 1, 1)), substring(w, 2)))
  if (r < 0.8) return(pick(list(paste0(w, "x"), substring(w, 2), "", " ", "unknown", paste0(" ", w))))
  pick(list(NA_character_, NA, 1, c(w, w), character(0), NULL, list(w), factor(w), TRUE))
}

# A count series: mostly sound, sometimes empty, short, all zeros, huge
# counts, negative, fractional or missing values, or not numbers.
fuzz_series <- function(base) {
  y <- base
  n <- length(base)
  pick(list(
    function() rep(0, n),
    function() rep(1e9, n),
    function() { y[sample.int(n, 3)] <- 1e9; y },
    function() { y[sample.int(n, 1)] <- pick(list(NA, NaN, Inf, -Inf, -3, 2.5, 1e300)); y },
    function() head(base, pick(list(0, 1, 2, 3, 5))),
    function() c(base, base, base, base, base),
    function() as.integer(base),
    function() c(0, rep(0, 20), 1, rep(0, 10)),
    function() c(rep(0, n - 1), 1e9),
    function() -base,
    function() base + 0.5,
    function() matrix(base, 2),
    function() as.character(base),
    function() c(TRUE, FALSE, TRUE),
    function() pick(fuzz_weird())))()
}

# --- structured mutation of settings lists ------------------------------------

# Paths (as name vectors) of every element of a nested list.
list_paths <- function(x, prefix = character(0)) {
  if (!is.list(x) || is.data.frame(x) || length(x) == 0) return(list())
  out <- list()
  nms <- names(x)
  for (i in seq_along(x)) {
    key <- if (!is.null(nms) && nzchar(nms[i])) nms[i] else as.character(i)
    p <- c(prefix, key)
    out[[length(out) + 1]] <- p
    out <- c(out, list_paths(x[[i]], p))
  }
  out
}

get_path <- function(x, p) { for (k in p) x <- if (k %in% names(x)) x[[k]] else x[[as.integer(k)]]; x }

set_path <- function(x, p, value) {
  k <- p[1]
  idx <- if (!is.null(names(x)) && k %in% names(x)) k else as.integer(k)
  if (length(p) == 1) {
    if (is.null(value)) x[idx] <- list(NULL) else x[[idx]] <- value
    return(x)
  }
  x[[idx]] <- set_path(x[[idx]], p[-1], value)
  x
}

drop_path <- function(x, p) {
  if (length(p) == 1) {
    idx <- if (!is.null(names(x)) && p %in% names(x)) match(p, names(x)) else as.integer(p)
    return(x[-idx])
  }
  k <- if (p[1] %in% names(x)) p[1] else as.integer(p[1])
  x[[k]] <- drop_path(x[[k]], p[-1])
  x
}

misspell <- function(s) {
  pick(list(toupper(s), paste0(s, "_"), sub(".$", "", s), sub("_", "", s), paste0(" ", s), gsub("e", "3", s)))
}

# Applies n random mutations: replace a leaf by an odd value, drop or add a
# key, misspell a name, change a keyword's case, unname a list, turn a
# sub-list into a scalar.
mutate_list <- function(x, n = 1, keys = character(0)) {
  for (j in seq_len(n)) {
    if (!is.list(x)) return(x)
    paths <- list_paths(x)
    if (length(paths) == 0) { x$extra <- 1; next }
    p <- pick(paths)
    v <- get_path(x, p)
    op <- sample.int(8, 1)
    x <- switch(op,
      set_path(x, p, pick(fuzz_weird())),
      drop_path(x, p),
      { parent <- p[-length(p)]
        extra <- pick(as.list(c("extra", "junk", keys, "num_particle", "nsample", "k", "verbose")))
        val <- pick(list(1, 1e9, -1, NA, "x", NULL, list(1)))
        if (length(parent) == 0) { if (is.null(val)) x[extra] <- list(NULL) else x[[extra]] <- val; x }
        else { sub <- get_path(x, parent); if (is.list(sub)) { if (is.null(val)) sub[extra] <- list(NULL) else sub[[extra]] <- val; set_path(x, parent, sub) } else x } },
      { parent <- p[-length(p)]
        sub <- if (length(parent)) get_path(x, parent) else x
        if (is.list(sub) && !is.null(names(sub))) {
          i <- match(p[length(p)], names(sub))
          if (!is.na(i)) names(sub)[i] <- misspell(names(sub)[i])
          if (length(parent)) set_path(x, parent, sub) else sub
        } else x },
      if (is.character(v) && length(v) == 1) set_path(x, p, pick(list(toupper(v), paste0(v, "?"), tolower(v)))) else
        set_path(x, p, if (is.numeric(v) && length(v) > 0) v * pick(list(-1, 0, 1e9, NA, 0.5)) else v),
      { parent <- p[-length(p)]
        sub <- if (length(parent)) get_path(x, parent) else x
        if (is.list(sub)) { sub <- unname(sub); if (length(parent)) set_path(x, parent, sub) else sub } else x },
      if (is.list(v)) set_path(x, p, pick(list(1, "a", NULL, NA, list()))) else set_path(x, p, list(v)),
      set_path(x, p, if (is.numeric(v)) fuzz_number(if (length(v)) v[1] else 1) else pick(fuzz_weird())))
  }
  x
}

# --- model settings -----------------------------------------------------------

# Sound models off the beaten path: every system, observation, link and gain,
# full-rank state noise, seasonality in the state, zero inflation.
model_variant <- function(m) {
  pick(list(
    function() { m$model$sys_eq <- "nbinom"; m$param$lag <- c(0.4, 3); m },
    function() { m$model$sys_eq <- "identity"; m$param$lag <- c(0.3, 0.2, 0.1); m },
    function() { m$param$err$full_rank <- TRUE; m$param$err$var <- matrix(0.01); m },
    function() { m$season <- list(period = 7, in_state = TRUE, init = 1:7 / 7); m },
    function() { m$season <- list(period = 7, in_state = FALSE); m },
    function() { m$zero <- list(inflated = TRUE, intercept = 1, coef = 0.5, beta = numeric(0)); m },
    function() { m$model$obs_dist <- "poisson"; m },
    function() { m$model$obs_dist <- "gaussian"; m$param$obs <- c(0, 4); m },
    function() { m$model$obs_dist <- "nbinomp"; m$model$link_func <- "logistic"; m },
    function() { m$model$link_func <- "exponential"; m$model$gain_func <- "exponential"; m },
    function() { m$model$gain_func <- "ramp"; m },
    function() { m$model$lag_dist <- "nbinom"; m$param$lag <- c(0.4, 3); m },
    function() { m$model$lag_dist <- "uniform"; m$param$lag <- c(5, 0); m }))()
}

fuzz_model <- function(base) {
  r <- stats::runif(1)
  if (r < 0.05) return(base)
  if (r < 0.10) return(pick(fuzz_weird()))
  if (r < 0.30) return(model_variant(if (coin(0.3)) model_variant(base) else base))
  m <- if (coin(0.3)) model_variant(base) else base
  # targeted changes of the model's own vocabulary and parameters
  for (j in seq_len(sample.int(3, 1))) {
    what <- sample.int(14, 1)
    m <- switch(what,
      { m$model$obs_dist <- fuzz_keyword(c("nbinom", "nbinomm", "nbinomp", "poisson", "gaussian", "normal", "solow")); m },
      { m$model$link_func <- fuzz_keyword(c("identity", "exponential", "logistic")); m },
      { m$model$gain_func <- fuzz_keyword(c("softplus", "exponential", "identity", "ramp", "logistic")); m },
      { m$model$lag_dist <- fuzz_keyword(c("lognorm", "nbinom", "uniform", "koyama", "flat")); m },
      { m$model$sys_eq <- fuzz_keyword(c("shift", "nbinom", "identity"))
        if (identical(m$model$sys_eq, "identity") && coin(0.7)) m$param$lag <- stats::runif(sample.int(6, 1), 0, 0.3)
        m },
      { m$model$err_dist <- fuzz_keyword(c("gaussian", "normal", "constant")); m },
      { m$param$obs <- pick(list(c(0, fuzz_number(30)), c(fuzz_number(0), 30), fuzz_number(30), c(0, 30, 1),
                                  numeric(0))); m },
      { m$param$lag <- pick(list(c(fuzz_number(1.4), fuzz_number(0.3)), c(0.5, 0.5), c(1.4, 0), c(-1, 2),
                                  c(50, 1), c(0.9, 20), fuzz_number(1.4), stats::runif(60), 1e6, 2^32)); m },
      { v <- pick(list(matrix(pick(list(0.01, -0.01, 0, NA, Inf, 1e300, NaN))), matrix(c(1, 2, 2, 1), 2), matrix(c(-1, 0, 0, -1), 2),
                       matrix(NA_real_, 2, 2), diag(3) * -0.1, matrix(c(1, 1, 1, 1), 2), matrix(1e300),
                       diag(60), matrix(numeric(0), 0, 0), -0.01))
        m$param$err$var <- v
        m$param$err$full_rank <- fuzz_flag(coin(0.5))
        if (coin(0.3)) m$param$err$par1 <- fuzz_number(0.01)
        m },
      { m$param$lag_prob_thres <- pick(list(0, 1, 0.5, 0.9999999, NA, NULL, 2, -1, 0.995)); m },
      { if (!is.list(m$season)) m$season <- list()
        m$season$period <- fuzz_size(c(0, 1, 2, 7))
        if (coin(0.4)) m$season$in_state <- fuzz_flag(TRUE)
        if (coin(0.3)) m$season$init <- pick(list(NA, c(1, 2, 3), numeric(0), -5, "a"))
        if (coin(0.2)) { m$season$lobnd <- 10; m$season$hibnd <- pick(list(1, 10, NA)) }
        m },
      { if (!is.list(m$zero)) m$zero <- list()
        m$zero$inflated <- fuzz_flag(TRUE)
        if (coin(0.5)) m$zero$beta <- pick(list(NA, numeric(0), c(1, 2), fuzz_number(1)))
        if (coin(0.5)) m$zero$intercept <- fuzz_number(0)
        if (coin(0.3)) m$zero$coef <- fuzz_number(0)
        m },
      { m$season <- NULL; m },
      mutate_list(m, sample.int(2, 1), c("model", "param", "season", "zero", "obs", "lag", "err", "var")))
  }
  m
}

# --- fits to feed the forecaster and the posterior predictive summary ----------

fuzz_fit <- function(fits, y) {
  r <- stats::runif(1)
  name <- pick(as.list(names(fits)))
  f <- fits[[name]]
  if (r < 0.25) return(f)
  if (r < 0.45) return(pick(fuzz_weird()))
  if (r < 0.55) return(list())
  if (r < 0.75) {
    key <- pick(as.list(names(f)))
    f[[key]] <- pick(list(matrix(0, 2, 2), matrix(NA_real_, length(y), 3), numeric(0), NULL, "a", -1,
                          matrix(1e300, length(y), 5), array(0, c(1, 1, 1)), matrix(0, length(y) + 3, 4)))
    return(f)
  }
  if (r < 0.85) {
    f[[pick(list("W", "rho", "par1", "par2", "seas", "W_forecast", "Theta", "mt", "Ct"))]] <-
      pick(list(-1, NA, c(1, 2), numeric(0), matrix(0, 1, 1), array(0, c(2, 2, 2)), 1e300, 0))
    return(f)
  }
  mutate_list(f, sample.int(2, 1), c("psi_stored", "psi", "psi_filter", "Theta", "W"))
}

# --- the calls --------------------------------------------------------------------

# Context every call draws on: the base model and series, one small fit per
# engine present, and the engine list. Built once per child, with a fixed
# seed.
fuzz_context <- function() {
  set.seed(99)
  engines <- available_engines()
  y <- engine_series(30)
  m <- engine_model()
  fits <- list()
  for (e in engines) fits[[e]] <- tryCatch(engine_fit(e, y), error = function(err) NULL)
  fits <- Filter(Negate(is.null), fits)
  front <- exists("estimate_rt") && exists("serial_interval")
  list(engines = engines, y = y, model = m, fits = fits, front = front)
}

# The entry points and their weights in the mix.
fuzz_entries <- function(ctx) {
  e <- c(ess_cpp = 3, split_rhat_cpp = 3, lognorm2serial = 2, serial2lognorm = 2, dnbinom0 = 3, dlognorm0 = 3,
         vrox_default_algo_settings = 3, vrox_default_model = 1, vrox_simulate = 8, vrox_posterior_predictive = 7,
         vrox_forecast = 7, .Call = 2)
  inf <- stats::setNames(rep(8, length(ctx$engines) + 1), c(paste0("vrox_infer/", ctx$engines), "vrox_infer/other"))
  e <- c(e, inf)
  if (ctx$front) e <- c(e, estimate_rt = 8, "predict.vrox_rt" = 3)
  e
}

# Call number i of a seeded run: the entry point's name, the function and
# its arguments (values). Every argument has a sound value and a malformed
# one; a call makes 0 to 3 of its arguments malformed (most often one), so
# that the deeper checks are reached as well as the first.
fuzz_case <- function(ctx, seed, i) {
  set.seed((seed * 1000003 + i) %% .Machine$integer.max)
  ent <- fuzz_entries(ctx)
  name <- sample(names(ent), 1, prob = ent)
  ns <- asNamespace("vrox")
  y <- ctx$y
  m <- ctx$model
  fit <- function() if (length(ctx$fits)) pick(ctx$fits) else list()
  # arg(sound, malformed): the malformed value is generated only when used
  arg <- function(sound, wild) list(sound = sound, wild = substitute(wild), env = parent.frame())
  arg_plan <- switch(name,
    ess_cpp = list(arg(stats::rnorm(50), pick(list(stats::rnorm(sample.int(200, 1)), rep(1, 10), c(1, NA, 3),
                                               c(Inf, 1, 2), numeric(0), 1, stats::rnorm(2), pick(fuzz_weird()))))),
    split_rhat_cpp = list(arg(matrix(stats::rnorm(40), 10),
                              pick(list(matrix(stats::rnorm(6), 3), matrix(1, 10, 2), matrix(c(stats::rnorm(19), NA), 10),
                                        matrix(numeric(0), 0, 3), matrix(stats::rnorm(4), 1), matrix(stats::rnorm(3), 3),
                                        pick(fuzz_weird()))))),
    lognorm2serial = list(arg(1, fuzz_number(1)), arg(0.5, fuzz_number(0.5))),
    serial2lognorm = list(arg(5, fuzz_number(5)), arg(4, fuzz_number(4))),
    dnbinom0 = list(arg(10, fuzz_size(c(1, 5, 30))), arg(0.4, fuzz_number(0.4)), arg(2, fuzz_number(2))),
    dlognorm0 = list(arg(10, fuzz_size(c(1, 5, 30))), arg(1, fuzz_number(1)), arg(0.5, fuzz_number(0.5))),
    vrox_default_algo_settings = list(arg(pick(as.list(ctx$engines)),
                                          fuzz_keyword(c(names(engine_fixtures), "smc", "two_filter", "hybridvb",
                                                         "vb", "particle_learning", "none")))),
    vrox_default_model = list(),
    vrox_simulate = list(arg(m, fuzz_model(m)), arg(30, fuzz_size(c(0, 1, 5, 30))), arg(5, fuzz_number(5)),
                         arg(NULL, pick(list(c(0, 1, 1, 0), rep(1, 40), rep(c(0, 1), 20), c(NA, 1), "a", -1,
                                             numeric(0))))),
    vrox_posterior_predictive = list(arg(fit(), fuzz_fit(ctx$fits, y)), arg(m, fuzz_model(m)), arg(y, fuzz_series(y)),
                                     arg(2, fuzz_size(c(0, 1, 2))),
                                     arg(NULL, pick(list(rep(1, length(y)), c(1, 2), NA, "a", rep(NA, length(y))))),
                                     arg(0.95, fuzz_number(0.95)), arg(FALSE, fuzz_flag(FALSE))),
    vrox_forecast = list(arg(fit(), fuzz_fit(ctx$fits, y)), arg(m, fuzz_model(m)), arg(y, fuzz_series(y)),
                         arg(2, fuzz_size(c(1, 2, 3))), arg(5, fuzz_size(c(1, 3, 7))),
                         arg(NULL, pick(list(rep(5, 5), 1, c(NA, 1, 1, 1, 1), "a", numeric(0), rep(1e9, 5)))),
                         arg(FALSE, fuzz_flag(FALSE)), arg(TRUE, fuzz_flag(TRUE)), arg(FALSE, fuzz_flag(FALSE))),
    .Call = {
      rout <- pick(list("_vrox_vrox_infer", "_vrox_vrox_simulate", "_vrox_dlognorm0", "_vrox_vrox_forecast",
                        "_vrox_vrox_default_model", "_vrox_ess_cpp"))
      c(list(arg(get(rout, ns), get(rout, ns))),
        lapply(seq_len(sample.int(10, 1) - 1), function(j) arg(pick(fuzz_weird()), pick(fuzz_weird()))))
    },
    estimate_rt = {
      dates <- as.Date("2024-01-01") + seq_along(y) - 1
      d0 <- data.frame(date = dates[-1], cases = y[-1])
      list(arg(pick(list(y[-1], d0)),
               pick(list(data.frame(day = dates[-1], n = y[-1]), data.frame(date = rev(dates[-1]), cases = y[-1]),
                         data.frame(date = dates[c(2, 2, 3:length(y))], cases = y[-1]),
                         data.frame(date = dates[-1] + (seq_along(y[-1]) > 10), cases = y[-1]),
                         data.frame(date = as.character(dates[-1]), cases = y[-1]),
                         -y, c(y[-1], NA), y[-1] + 0.5, numeric(0), rep(0, 30), rep(1e9, 30), "a", NULL, list(1, 2)))),
           arg(get("serial_interval")(6, 2),
               tryCatch(get("serial_interval")(fuzz_number(6), fuzz_number(2)), error = function(e) pick(fuzz_weird()))),
           arg(pick(as.list(ctx$engines)), fuzz_keyword(c(ctx$engines, "smc", "none"))),
           settings = arg(list(num_particle = 40, nsample = 10, niter = 10, nburnin = 10),
                          mutate_list(list(num_particle = 40, nsample = 10, niter = 10), 1)),
           model = arg(list(), mutate_list(list(param = list(obs = c(0, 30))), 1)),
           day_of_week = arg(FALSE, fuzz_flag(TRUE)))
    },
    predict.vrox_rt = {
      f <- tryCatch(get("estimate_rt")(y[-1], get("serial_interval")(6, 2), settings = list()),
                    error = function(e) NULL)
      list(arg(f, pick(fuzz_weird())), horizon = arg(7, fuzz_size(c(1, 7, 14))))
    },
    {
      # vrox_infer through one engine (or a name that is no engine)
      eng <- sub("^vrox_infer/", "", name)
      sound_algo <- if (eng %in% names(engine_fixtures)) engine_settings(eng) else list()
      list(arg(m, fuzz_model(m)), arg(y, fuzz_series(y)),
           arg(if (eng == "other") pick(list("smc", "none", "hmc", "")) else eng,
               if (eng == "other") fuzz_keyword(c("smc", "none", "LBA ", "two filter", "mcmc2")) else fuzz_keyword(eng)),
           arg(sound_algo, fuzz_algo(sound_algo)),
           arg(NULL, pick(list(matrix(stats::rnorm(length(y)), 1), matrix(stats::rnorm(2 * length(y)), 2),
                               matrix(1, 1, 3), matrix(NA_real_, 1, length(y)), 1:3, "a"))),
           arg(FALSE, fuzz_flag(FALSE)))
    })
  k <- length(arg_plan)
  nwild <- if (k == 0) 0 else min(k, sample(0:3, 1, prob = c(0.15, 0.5, 0.25, 0.1)))
  wild <- if (nwild) sample.int(k, nwild) else integer(0)
  args <- lapply(seq_len(k), function(j) {
    a <- arg_plan[[j]]
    if (j %in% wild) tryCatch(eval(a$wild, a$env), error = function(e) pick(fuzz_weird())) else a$sound
  })
  names(args) <- names(arg_plan)
  # list(NULL) elements must survive as arguments
  fun <- if (name == ".Call") .Call else if (startsWith(name, "vrox_infer")) get("vrox_infer", ns) else
    if (name == "estimate_rt") get("estimate_rt") else if (name == "predict.vrox_rt") stats::predict else
      get(name, ns)
  if (name == "vrox_default_model" && coin(0.1)) args <- list(1)
  list(entry = name, fun = fun, args = args)
}

# Malformed algorithm settings: odd sizes and flags, a dropped, added or
# misspelt key, or no list at all.
fuzz_algo <- function(algo) {
  keys <- c("num_particle", "num_smooth", "nsample", "nburnin", "niter", "nthin", "num_backward",
            "num_particle_sample", "k", "leap", "max_iter", "num_paths")
  for (j in seq_len(sample.int(2, 1))) {
    r <- stats::runif(1)
    if (r < 0.40) algo[[pick(as.list(keys))]] <- fuzz_size(c(1, 2, 10))
    else if (r < 0.45) algo[[pick(list("store", "scale_grid"))]] <-
      pick(list("rt", "minimal", "RT", NA, cbind(c(0.01, 1), c(10, 100)), matrix(c(-1, 10), 1), matrix(1e300, 1, 2),
                matrix(0, 0, 2), 1:3))
    else if (r < 0.65) algo[[pick(as.list(c("use_discount", "do_smoothing", "verbose", "resample_all")))]] <- fuzz_flag(TRUE)
    else if (r < 0.75) algo$discount_factor <- pick(list(0, 1, 2, -1, NA, 0.95, 1e-300))
    else if (r < 0.95) algo <- mutate_list(algo, 1, keys)
    else algo <- pick(fuzz_weird())
  }
  algo
}

# Names of the numeric elements of a result that hold NaN (a number that is
# not missing but undefined: a sign of arithmetic gone wrong).
nan_paths <- function(x, prefix = "") {
  if (is.list(x) && !is.data.frame(x)) {
    nms <- names(x)
    unlist(lapply(seq_along(x), function(i)
      nan_paths(x[[i]], paste0(prefix, "$", if (!is.null(nms) && nzchar(nms[i])) nms[i] else i))))
  } else if (is.double(x) && any(is.nan(x))) {
    if (nzchar(prefix)) prefix else "<value>"
  } else character(0)
}

# Runs one case with R's time limit; "ok", "error", or "timeout". With
# warn2, warnings become errors (options(warn = 2)): a warning raised deep
# inside the C++ code must then unwind it cleanly.
run_case <- function(case, call_limit, warn2 = FALSE) {
  res <- local({
    setTimeLimit(elapsed = call_limit, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    if (warn2) {
      op <- options(warn = 2)
      on.exit(options(op), add = TRUE)
    }
    tryCatch({
      val <- if (warn2) do.call(case$fun, case$args) else suppressWarnings(do.call(case$fun, case$args))
      bad <- nan_paths(val)
      if (length(bad)) list(outcome = "ok-nan", msg = paste(utils::head(bad, 5), collapse = " "))
      else list(outcome = "ok", msg = "")
    }, interrupt = function(e) list(outcome = "timeout", msg = "interrupted"),
    error = function(e) {
      msg <- conditionMessage(e)
      list(outcome = if (grepl("time limit", msg)) "timeout" else "error", msg = msg)
    })
  })
  res
}

# --- child: run calls from..to, logging each -----------------------------------

fuzz_child <- function(seed, from, to, log, call_limit) {
  con <- file(log, open = "a")
  on.exit(close(con))
  writeLines(sprintf("PID %d", Sys.getpid()), con); flush(con)
  ctx <- fuzz_context()
  writeLines("READY", con); flush(con)
  null <- file(nullfile(), open = "w")
  for (i in seq.int(from, to)) {
    case <- tryCatch(fuzz_case(ctx, seed, i), error = function(e) e)
    if (inherits(case, "error")) {
      writeLines(sprintf("E\t%d\t(generator)\terror\t%s", i, gsub("[\t\n]", " ", conditionMessage(case))), con)
      next
    }
    writeLines(sprintf("S\t%d\t%s", i, case$entry), con); flush(con)
    sink(null); sink(null, type = "message")
    res <- run_case(case, call_limit, warn2 = i %% 4 == 0)
    sink(type = "message"); sink()
    msg <- gsub("[\t\n\r]", " ", substr(res$msg, 1, 300))
    writeLines(sprintf("E\t%d\t%s\t%s\t%s", i, case$entry, res$outcome, msg), con); flush(con)
    # a fresh RNG and no leftover time limit for the next call
    setTimeLimit(elapsed = Inf)
  }
  writeLines("DONE", con); flush(con)
}

# --- parent: batches in children, crash and hang accounting ---------------------

pid_alive <- function(pid) isTRUE(tools::pskill(pid, 0L))

read_log <- function(log) if (file.exists(log)) readLines(log, warn = FALSE) else character(0)

# Starts a child on calls from..to and watches it. Returns the parsed log
# records and how the child ended: "done", "crash" or "hang" (with the call
# that was running).
fuzz_batch <- function(seed, from, to, call_limit, hang_limit, mem_gb, tools_dir, lib) {
  log <- tempfile("fuzz-", fileext = ".log")
  errf <- tempfile("fuzz-", fileext = ".err")
  rscript <- file.path(R.home("bin"), "Rscript")
  expr <- sprintf(paste0("source(%s); source(%s); suppressPackageStartupMessages(library(vrox)); ",
                         "fuzz_child(%d, %d, %d, %s, %g)"),
                  deparse(file.path(tools_dir, "engines.R")), deparse(file.path(tools_dir, "fuzz.R")),
                  seed, from, to, deparse(log), call_limit)
  # AddressSanitizer reserves terabytes of address space for its shadow
  # memory: no address-space limit under it (its own allocation cap applies).
  if (grepl("asan", Sys.getenv("LD_PRELOAD"))) mem_gb <- 0
  ulimit <- if (mem_gb > 0) sprintf("ulimit -v %d; ", as.integer(mem_gb * 1024^2)) else ""
  cmd <- sprintf("%sR_LIBS=%s exec %s -e %s", ulimit, shQuote(lib), shQuote(rscript), shQuote(expr))
  system2("bash", c("-c", shQuote(cmd)), wait = FALSE, stdout = FALSE, stderr = errf)
  pid <- NA_integer_
  last_len <- -1L; last_change <- Sys.time(); started <- Sys.time()
  repeat {
    Sys.sleep(0.05)
    lines <- read_log(log)
    if (is.na(pid) && length(lines) && startsWith(lines[1], "PID ")) pid <- as.integer(sub("PID ", "", lines[1]))
    if (length(lines) != last_len) { last_len <- length(lines); last_change <- Sys.time() }
    if (length(lines) && lines[length(lines)] == "DONE") { status <- "done"; break }
    waited <- as.numeric(difftime(Sys.time(), last_change, units = "secs"))
    if (is.na(pid)) {
      if (as.numeric(difftime(Sys.time(), started, units = "secs")) > 60) { status <- "start-failure"; break }
      next
    }
    if (!pid_alive(pid)) {
      Sys.sleep(0.2)
      lines <- read_log(log)
      status <- if (length(lines) && lines[length(lines)] == "DONE") "done" else "crash"
      break
    }
    # the child's set-up (fits of every engine) counts as one long step
    limit <- if (!any(lines == "READY")) max(hang_limit, 60) else hang_limit
    if (waited > limit) {
      tools::pskill(pid, tools::SIGKILL)
      status <- "hang"
      break
    }
  }
  lines <- read_log(log)
  stderr_txt <- if (file.exists(errf)) readLines(errf, warn = FALSE) else character(0)
  unlink(c(log, errf))
  ends <- grep("^E\t", lines, value = TRUE)
  recs <- if (length(ends)) {
    parts <- strsplit(ends, "\t", fixed = TRUE)
    data.frame(i = as.integer(vapply(parts, `[`, "", 2)), entry = vapply(parts, `[`, "", 3),
               outcome = vapply(parts, `[`, "", 4), msg = vapply(parts, function(p) if (length(p) >= 5) p[5] else "", ""),
               stringsAsFactors = FALSE)
  } else data.frame(i = integer(0), entry = character(0), outcome = character(0), msg = character(0))
  starts <- grep("^S\t", lines, value = TRUE)
  open_call <- NULL
  if (status != "done" && length(starts)) {
    last <- strsplit(starts[length(starts)], "\t", fixed = TRUE)[[1]]
    li <- as.integer(last[2])
    if (!(li %in% recs$i)) open_call <- list(i = li, entry = last[3])
  }
  list(recs = recs, status = status, open_call = open_call, stderr = stderr_txt)
}

# Runs `calls` calls of a seed in batches. Returns a data frame of every call
# (i, entry, outcome, msg) with crashes and hangs included.
fuzz_run <- function(calls = 5000, seed = 1, batch = 250, call_limit = 2, hang_limit = 20, mem_gb = 6,
                     tools_dir = "tools", lib = Sys.getenv("R_LIBS"), verbose = TRUE) {
  tools_dir <- normalizePath(tools_dir)
  all <- list()
  nxt <- 1L
  failures <- 0L
  while (nxt <= calls) {
    to <- min(calls, nxt + batch - 1L)
    b <- fuzz_batch(seed, nxt, to, call_limit, hang_limit, mem_gb, tools_dir, lib)
    all[[length(all) + 1]] <- b$recs
    done_to <- if (nrow(b$recs)) max(b$recs$i) else nxt - 1L
    if (b$status == "done") {
      nxt <- to + 1L
      next
    }
    if (!is.null(b$open_call)) {
      tail_err <- paste(utils::tail(b$stderr, 5), collapse = " | ")
      all[[length(all) + 1]] <- data.frame(i = b$open_call$i, entry = b$open_call$entry,
                                          outcome = if (b$status == "hang") "hang" else "crash",
                                          msg = substr(tail_err, 1, 300), stringsAsFactors = FALSE)
      if (verbose) message(sprintf("call %d (%s): %s; replay with fuzz_case(fuzz_context(), %d, %d)",
                                   b$open_call$i, b$open_call$entry, b$status, seed, b$open_call$i))
      nxt <- b$open_call$i + 1L
    } else {
      # the child died outside a call (start-up): count it once and stop
      failures <- failures + 1L
      if (verbose) message("a child failed outside any call: ", paste(utils::tail(b$stderr, 10), collapse = "\n"))
      if (failures >= 3) stop("fuzz children keep failing to start")
      nxt <- done_to + 1L
    }
  }
  do.call(rbind, all)
}

fuzz_table <- function(res) {
  lev <- c("ok", "ok-nan", "error", "timeout", "crash", "hang")
  entries <- sort(unique(res$entry))
  tab <- t(vapply(entries, function(e) {
    o <- res$outcome[res$entry == e]
    n <- vapply(lev, function(l) sum(o == l), 0)
    c(length(o), n[["error"]], n[["ok"]] + n[["ok-nan"]], n[["ok-nan"]], n[["timeout"]], n[["crash"]], n[["hang"]])
  }, numeric(7)))
  colnames(tab) <- c("calls", "R errors", "successes", "(with NaN)", "timeouts", "crashes", "hangs")
  rbind(tab, total = colSums(tab))
}

# Messages that look like a failure escaping without a clear explanation.
unclear_messages <- function(res) {
  pat <- "bad_alloc|c\\+\\+ exception|unknown reason|std::|Mat::|Cube::|subview|index out of bounds|cannot allocate"
  m <- res[res$outcome == "error" & grepl(pat, res$msg), c("entry", "msg")]
  if (!nrow(m)) return(m)
  agg <- stats::aggregate(list(count = rep(1, nrow(m))), m, sum)
  agg[order(-agg$count), ]
}

fuzz_main <- function(argv = commandArgs(trailingOnly = TRUE)) {
  opt <- list(calls = 5000, seed = 1, batch = 250, "call-limit" = 2, "hang-limit" = 20, "mem-gb" = 6,
              out = "", dump = "")
  i <- 1
  while (i <= length(argv)) {
    key <- sub("^--", "", argv[i])
    if (!key %in% names(opt)) stop("unknown option ", argv[i])
    opt[[key]] <- if (key %in% c("out", "dump")) argv[i + 1] else as.numeric(argv[i + 1])
    i <- i + 2
  }
  tools_dir <- dirname(normalizePath(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE)[1])))
  t0 <- Sys.time()
  res <- fuzz_run(opt$calls, opt$seed, opt$batch, opt[["call-limit"]], opt[["hang-limit"]], opt[["mem-gb"]],
                  tools_dir)
  secs <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
  tab <- fuzz_table(res)
  options(width = 200)
  out <- c(sprintf("vrox fuzz: seed %d, %d calls in %.0f s (call limit %g s, hang limit %g s, %g GB address space)",
                   opt$seed, nrow(res), secs, opt[["call-limit"]], opt[["hang-limit"]], opt[["mem-gb"]]),
           "", utils::capture.output(print(tab)), "")
  bad <- res[res$outcome %in% c("crash", "hang"), ]
  if (nrow(bad)) out <- c(out, "Crashes and hangs:", utils::capture.output(print(bad)), "")
  tm <- res[res$outcome == "timeout", c("i", "entry")]
  if (nrow(tm)) out <- c(out, sprintf("Calls stopped by the time limit: %s", paste(tm$i, collapse = " ")), "")
  nn <- res[res$outcome == "ok-nan", ]
  if (nrow(nn)) {
    agg <- stats::aggregate(list(count = rep(1, nrow(nn))), nn[, c("entry", "msg")], sum)
    out <- c(out, "Successful calls whose result holds NaN:", utils::capture.output(print(agg, row.names = FALSE)), "")
  }
  um <- unclear_messages(res)
  if (nrow(um)) out <- c(out, "Errors whose message may not be clear:", utils::capture.output(print(um, row.names = FALSE)))
  cat(out, sep = "\n")
  if (nzchar(opt$out)) writeLines(out, opt$out)
  if (nzchar(opt$dump)) utils::write.table(res, opt$dump, sep = "\t", quote = FALSE, row.names = FALSE)
  quit(status = if (nrow(bad)) 1L else 0L)
}

if (sys.nframe() == 0L && !interactive()) fuzz_main()
