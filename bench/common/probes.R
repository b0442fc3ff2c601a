# Shared by the benchmark scripts (run from the package root after
# `make install`): compiling C++ timing probes against the package's headers
# and its installed library, and the particle floor that every floor ratio
# divides by. Scripts in this folder are sourced, not run by `make bench`.

# The floor: per step one block of N normal draws, per particle one negative
# binomial log density at a mean that depends on the draw (the work every
# particle step of a filter must do). One definition, so that the floor ratios
# of all the scripts mean the same thing.
bench_floor_cpp <- '
// [[Rcpp::export]]
double bench_floor(arma::vec y, unsigned int N, double rho) {
    arma::vec z(N);
    double acc = 0.0;
    for (arma::uword t = 1; t < y.n_elem; t++) {
        z.randn();
        for (unsigned int i = 0; i < N; i++) {
            const double mu = 1.0 + y[t - 1] * (0.5 + 0.01 * z[i] * z[i]);
            acc += R::dnbinom_mu(y[t], rho, mu, 1);
        }
    }
    return acc;
}
'

# Compiles `code` (C++ with Rcpp export attributes, after `includes`, headers
# of src/) and defines its exported functions in the global environment.
compile_probes <- function(code, includes = character(0)) {
  src_dir <- normalizePath("src", mustWork = TRUE)
  so <- system.file("libs", "vrox.so", package = "vrox")
  tmp <- tempfile("bench_probe_", fileext = ".cpp")
  writeLines(c("// [[Rcpp::depends(RcppArmadillo)]]", "// [[Rcpp::plugins(cpp17)]]", "#include <RcppArmadillo.h>",
               sprintf("#include \"%s\"", includes), code), tmp)
  old <- Sys.getenv(c("PKG_CPPFLAGS", "PKG_LIBS"))
  on.exit(do.call(Sys.setenv, as.list(old)))
  Sys.setenv(PKG_CPPFLAGS = paste0("-I", src_dir), PKG_LIBS = so)
  Rcpp::sourceCpp(tmp, env = globalenv())
}
