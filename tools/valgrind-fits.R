# The representative subset run under valgrind (tools/valgrind.sh): one small
# fit of every engine listed in tools/engines.R, on the plain model and on
# variants that reach the other code paths (every system equation,
# observation family and link, full-rank noise, seasonality in the state,
# zero inflation), each followed by a forecast and a posterior predictive
# summary; a simulation; the helpers; errors thrown from deep inside the C++
# code; and a fit stopped by a time limit.
args <- commandArgs(trailingOnly = TRUE)
tools_dir <- if (length(args)) args[1] else "tools"
source(file.path(tools_dir, "engines.R"))
suppressPackageStartupMessages(library(vrox))

quiet <- function(expr) invisible(tryCatch(suppressWarnings(expr), error = function(e) conditionMessage(e)))
y <- engine_series(30)
base <- engine_model()
variants <- list(
  plain = base,
  nbinom_sys = local({ m <- base; m$model$sys_eq <- "nbinom"; m$param$lag <- c(0.4, 3); m }),
  ar = local({ m <- base; m$model$sys_eq <- "identity"; m$param$lag <- c(0.3, 0.2); m }),
  full_rank = local({ m <- base; m$param$err$full_rank <- TRUE; m }),
  season_state = local({ m <- base; m$season <- list(period = 7, in_state = TRUE, init = 1:7 / 7); m }),
  zero = local({ m <- base; m$zero <- list(inflated = TRUE, intercept = 1, coef = 0.5); m }),
  poisson_exp = local({ m <- base; m$model$obs_dist <- "poisson"; m$model$link_func <- "exponential";
                        m$model$gain_func <- "exponential"; m }),
  gaussian = local({ m <- base; m$model$obs_dist <- "gaussian"; m$param$obs <- c(0, 4); m }),
  nbinomp = local({ m <- base; m$model$obs_dist <- "nbinomp"; m$model$link_func <- "logistic"; m }))

for (e in available_engines()) {
  s <- engine_settings(e)
  for (v in names(variants)) {
    m <- variants[[v]]
    set.seed(1)
    f <- quiet(vrox_infer(m, y, e, s, NULL, FALSE)$fit)
    if (is.list(f)) {
      quiet(vrox_forecast(f, m, y, 2, 3, rep(5, 3), FALSE, TRUE, FALSE))
      quiet(vrox_posterior_predictive(f, m, y, 2, rep(1, length(y)), 0.9, FALSE))
    }
    cat(sprintf("%-5s %-13s %s\n", e, v, if (is.list(f)) "fit" else f))
  }
  # covariates of the zero inflation, and errors thrown deep inside
  quiet(vrox_infer(base, y, e, s, matrix(rnorm(2 * length(y)), 2), FALSE))
  quiet(vrox_infer(base, c(y[1:5], NaN, y[-(1:6)]), e, s, NULL, FALSE))
  quiet(vrox_infer(base, y, e, modifyList(s, list(num_particle = 1e9, nsample = 1e9)), NULL, FALSE))
}

# simulation, helpers, settings
set.seed(2)
for (v in variants) quiet(vrox_simulate(v, 40, 5, NULL))
quiet(vrox_simulate(base, 20, 5, c(0, 1, 1, 0, 1)))
quiet(list(dlognorm0(20, 1, 0.5), dnbinom0(20, 0.4, 3), serial2lognorm(6, 4), lognorm2serial(1, 0.5),
           ess_cpp(cumsum(rnorm(200))), split_rhat_cpp(matrix(rnorm(400), 100)), vrox_default_model()))
for (e in c(available_engines(), "smc", "unknown")) quiet(vrox_default_algo_settings(e))

# a fit stopped by a time limit: the unwinding must leave nothing behind
for (e in available_engines()) {
  quiet(local({
    setTimeLimit(elapsed = 2, transient = TRUE)
    on.exit(setTimeLimit(elapsed = Inf))
    tryCatch(vrox_infer(engine_long_model(), engine_long_series(engine_fixtures[[e]]$long_n), e,
                        engine_settings(e, "long"), NULL, FALSE),
             interrupt = function(i) "interrupted")
  }))
}
cat("valgrind subset done\n")
