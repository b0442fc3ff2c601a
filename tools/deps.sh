#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when something is missing.
set -euo pipefail
have_r() {
  Rscript -e 'p <- c("Rcpp","RcppArmadillo","BH","RcppProgress","testthat",
                     "future","future.apply","progressr","knitr","markdown");
              q(status = as.integer(!all(vapply(p, requireNamespace, logical(1), quietly = TRUE))))' \
    >/dev/null 2>&1 && [ -f "$(Rscript -e 'cat(R.home("include"))' 2>/dev/null)/R.h" ]
}
# qpdf is only needed by R CMD check --as-cran once the vignette is built.
have_all() { have_r && command -v qpdf >/dev/null 2>&1; }
if have_all; then exit 0; fi
if [ "$(id -u)" = "0" ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "$@" >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq "$@"; }
elif have_r; then
  echo "note: the qpdf tool is missing; 'make check' will warn about it (Debian: apt-get install qpdf)." >&2
  exit 0
else
  echo "vrox needs R (>= 4.2) with headers and the R packages Rcpp, RcppArmadillo, BH, RcppProgress, testthat," >&2
  echo "future, future.apply, progressr, knitr and markdown (and the qpdf tool for 'make check')." >&2
  echo "On Debian, as root: apt-get install $*" >&2
  exit 1
fi
have_all || { echo "dependencies still missing after installation" >&2; exit 1; }
