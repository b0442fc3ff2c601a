# No silent settings: the library reads only the keys and keywords it knows and
# quietly ignores (or maps to a default) any other, so a typo such as
# "num_particles" or obs_dist = "negbin" would fit some other model without a
# word. The front door refuses them, lists the valid names and suggests the
# nearest one.

# Keywords of the model's registry (lower case; the library lower-cases what it
# reads), with their aliases.
.model_keywords <- list(
  obs_dist = c("nbinom", "nbinomm", "nbinomp", "poisson", "gaussian", "normal"),
  link_func = c("identity", "exponential", "logistic"),
  gain_func = c("identity", "exponential", "softplus", "ramp", "logistic"),
  lag_dist = c("lognorm", "koyama", "nbinom", "nbinomp", "solow", "uniform", "flat", "identity"),
  sys_eq = c("identity", "shift", "nbinom"),
  err_dist = c("gaussian", "normal", "constant")
)

# Settings the engines read beyond those their defaults list.
.extra_algo_keys <- list(all = "verbose", pl = "W_init", mcmc = c("L", "Leap", "psi_init"),
                         ffbs = "store", tfs = "store", mcs = "store")

# Model entries the library reads beyond those of vrox_default_model().
# (The per-day entries missing, obs_scale, infector_scale and
# extra_infectors, exact_gradient and psi0 are the front door's own: it
# builds them from the data, `day_of_week` and an `imported` column.)
.extra_model_keys <- list(top = "lag_weights", param = "lag_prob_thres", season = "init")

check_keys <- function(settings, model, method, fun) {
  settings <- check_settings_list(settings, "settings", fun)
  model <- check_settings_list(model, "model", fun)
  valid <- c(names(vrox_default_algo_settings(method)), .extra_algo_keys$all, .extra_algo_keys[[method]],
             names(.front_defaults[[method]]))
  check_names(names(settings), valid, "settings", paste0("the \"", method, "\" method"), fun)
  if (length(model) == 0L) return(invisible())
  base <- vrox_default_model()
  check_names(names(model), c(names(base), .extra_model_keys$top), "model", "", fun)
  for (part in c("model", "param", "season", "zero")) {
    sub <- model[[part]]
    if (!is.list(sub) || length(sub) == 0L) next
    if (is.null(names(sub)) || any(names(sub) == ""))
      abort(fun, "`model$", part, "` must be a named list, got ", show_value(sub), ".")
    check_names(names(sub), c(names(base[[part]]), .extra_model_keys[[part]]), paste0("model$", part),
                "", fun)
  }
  for (key in intersect(names(model$model), names(.model_keywords))) {
    v <- model$model[[key]]
    if (!is.character(v) || length(v) != 1L || is.na(v))
      abort(fun, "`model$model$", key, "` must be a single keyword, one of ", quote_list(.model_keywords[[key]]),
            "; got ", show_value(v), ".")
    check_names(tolower(v), .model_keywords[[key]], paste0("model$model$", key), "", fun, what = "keyword")
  }
  invisible()
}

# Names (or keywords) not in `valid` are an error listing the valid ones and
# suggesting the nearest.
check_names <- function(keys, valid, arg, owner, fun, what = "name") {
  bad <- setdiff(keys, valid)
  if (length(bad) == 0L) return(invisible())
  valid <- unique(valid)
  near <- nearest_name(bad[1L], valid)
  abort(fun, "unknown ", what, if (length(bad) > 1L) "s" else "", " ", quote_list(bad), " in `", arg, "`",
        if (nzchar(owner)) paste0(" for ", owner) else "",
        if (!is.null(near)) paste0("; did you mean \"", near, "\"?") else ".",
        " Valid ", what, "s: ", quote_list(valid), ".")
}

nearest_name <- function(x, valid) {
  d <- utils::adist(tolower(x), tolower(valid), partial = FALSE)[1L, ]
  i <- which.min(d)
  if (length(i) == 0L || d[i] > max(2, nchar(x) %/% 2)) return(NULL)
  valid[i]
}

quote_list <- function(x) paste0("\"", x, "\"", collapse = ", ")
