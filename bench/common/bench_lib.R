# A library of the bench's own (bench/.lib, git-ignored) for the packages the
# bench compares against or reads data from: the sliding-window estimator
# EpiEstim and the outbreak data of `outbreaks`, from CRAN. They are never
# dependencies of the package; nothing outside bench/ loads them.

bench_lib <- function() {
  lib <- file.path("bench", ".lib")
  dir.create(lib, showWarnings = FALSE, recursive = TRUE)
  normalizePath(lib)
}

# Makes `pkgs` loadable, installing what is missing from CRAN into the bench's
# library (with their dependencies, of which the system library already holds
# most). Returns, per package, whether it can be loaded; an install that fails
# (no network, a dependency that does not build) is reported, never fatal.
bench_require <- function(pkgs, repos = getOption("repos")) {
  lib <- bench_lib()
  if (!lib %in% .libPaths()) .libPaths(c(.libPaths(), lib))
  if (is.null(repos) || identical(unname(repos["CRAN"]), "@CRAN@")) repos <- c(CRAN = "https://cloud.r-project.org")
  missing <- pkgs[!vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)]
  if (length(missing)) {
    message("bench: installing ", paste(missing, collapse = ", "), " into ", lib)
    # (a mirror may answer 404 for one index format before serving another:
    # warnings are passed on, never taken as failure)
    tryCatch(withCallingHandlers(
               utils::install.packages(missing, lib = lib, repos = repos, quiet = TRUE, Ncpus = 2L),
               warning = function(w) {
                 message("bench: ", conditionMessage(w))
                 invokeRestart("muffleWarning")
               }),
             error = function(e) message("bench: install failed: ", conditionMessage(e)))
  }
  vapply(pkgs, requireNamespace, logical(1), quietly = TRUE)
}
