#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when something is missing.
set -euo pipefail
have_all() {
  Rscript -e 'p <- c("Rcpp","RcppArmadillo","BH","RcppProgress","testthat",
                     "future","future.apply","progressr","knitr","markdown");
              q(status = as.integer(!all(vapply(p, requireNamespace, logical(1), quietly = TRUE))))' \
    >/dev/null 2>&1 && [ -f "$(Rscript -e 'cat(R.home("include"))' 2>/dev/null)/R.h" ]
}
if have_all; then exit 0; fi
if [ "$(id -u)" = "0" ] && command -v apt-get >/dev/null 2>&1; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "$@" >/dev/null 2>&1 || { apt-get update -qq && apt-get install -y -qq "$@"; }
else
  echo "vrox needs R (>= 4.2) with headers and the R packages Rcpp, RcppArmadillo, BH, RcppProgress, testthat," >&2
  echo "future, future.apply, progressr, knitr and markdown." >&2
  echo "On Debian, as root: apt-get install $*" >&2
  exit 1
fi
have_all || { echo "dependencies still missing after installation" >&2; exit 1; }
