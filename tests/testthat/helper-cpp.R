# Test-only access to the C++ components. Every file in cpp/ holds small
# probes (each with // [[Rcpp::export]]) that call one component. They are
# concatenated and compiled once per test run into a shared object linked
# against the installed vrox library, so the probes see the same registries
# and code that R loaded.
vrox_probes <- local({
  env <- NULL
  function() {
    if (!is.null(env)) return(env)
    src_dir <- normalizePath(file.path("..", "..", "src"), mustWork = FALSE)
    if (!dir.exists(src_dir)) testthat::skip("package sources not available")
    so <- system.file("libs", "vrox.so", package = "vrox")
    files <- sort(list.files("cpp", pattern = "\\.cpp$", full.names = TRUE))
    code <- c("// [[Rcpp::depends(RcppArmadillo)]]", "// [[Rcpp::plugins(cpp17)]]",
              unlist(lapply(files, readLines)))
    tmp <- file.path(tempdir(), "vrox_probes.cpp")
    writeLines(code, tmp)
    old <- Sys.getenv(c("PKG_CPPFLAGS", "PKG_LIBS"))
    on.exit(do.call(Sys.setenv, as.list(old)), add = TRUE)
    Sys.setenv(PKG_CPPFLAGS = paste0("-I", src_dir), PKG_LIBS = so)
    e <- new.env()
    Rcpp::sourceCpp(tmp, env = e, cacheDir = file.path(tempdir(), "vrox_probe_cache"))
    env <<- e
    e
  }
})

# Convenience: look up a probe by name.
probe <- function(name) get(name, envir = vrox_probes())
