#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when something is missing.
#   tools/deps.sh PKGS...                 the R build and test dependencies (fails if they cannot be had)
#   OPTIONAL=1 tools/deps.sh PKGS...      optional R packages (ggplot2): tries, never fails
#   CHECK_TOOLS=1 tools/deps.sh PKGS...   tools for `make check` (qpdf): tries, warns if missing
set -euo pipefail
apt_install() {
  [ "$(id -u)" = "0" ] && command -v apt-get >/dev/null 2>&1 || return 1
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "$@" >/dev/null 2>&1 || { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "$@" >/dev/null 2>&1; }
}
if [ "${OPTIONAL:-}" = "1" ]; then
  Rscript -e 'q(status = as.integer(!requireNamespace("ggplot2", quietly = TRUE)))' >/dev/null 2>&1 && exit 0
  apt_install "$@" || echo "note: ggplot2 is not installed; autoplot() is unavailable and its tests are skipped (Debian: apt-get install r-cran-ggplot2)." >&2
  exit 0
fi
if [ "${CHECK_TOOLS:-}" = "1" ]; then
  command -v qpdf >/dev/null 2>&1 && exit 0
  apt_install "$@" || echo "note: the qpdf tool is missing; 'make check' will warn about it (Debian: apt-get install qpdf)." >&2
  exit 0
fi
have_r() {
  Rscript -e 'p <- c("Rcpp","RcppArmadillo","BH","RcppProgress","testthat",
                     "future","future.apply","progressr","knitr","markdown");
              q(status = as.integer(!all(vapply(p, requireNamespace, logical(1), quietly = TRUE))))' \
    >/dev/null 2>&1 && [ -f "$(Rscript -e 'cat(R.home("include"))' 2>/dev/null)/R.h" ]
}
if have_r; then exit 0; fi
if ! apt_install "$@"; then
  echo "vrox needs R (>= 4.2) with headers and the R packages Rcpp, RcppArmadillo, BH, RcppProgress, testthat," >&2
  echo "future, future.apply, progressr, knitr and markdown (optionally ggplot2; the qpdf tool for 'make check')." >&2
  echo "On Debian, as root: apt-get install $*" >&2
  exit 1
fi
have_r || { echo "dependencies still missing after installation" >&2; exit 1; }
