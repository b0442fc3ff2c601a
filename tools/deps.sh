#!/usr/bin/env bash
# Installs the Debian packages the project needs, only when something is missing.
#   tools/deps.sh PKGS...                 the R build and test dependencies (fails if they cannot be had)
#   OPTIONAL=1 tools/deps.sh PKGS...      optional packages (ggplot2, chromium for the browser test): tries, never fails
#   CHECK_TOOLS=1 tools/deps.sh PKGS...   tools for `make check` (qpdf): tries, warns if missing
set -euo pipefail
apt_install() {
  [ "$(id -u)" = "0" ] && command -v apt-get >/dev/null 2>&1 || return 1
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y -qq "$@" >/dev/null 2>&1 || { apt-get update -qq >/dev/null 2>&1 && apt-get install -y -qq "$@" >/dev/null 2>&1; }
}
# An optional package is present: an R package (r-cran-NAME) that loads, or a
# program (chromium) on the PATH.
have_optional() {
  case "$1" in
    r-cran-*) Rscript -e "q(status = as.integer(!requireNamespace('${1#r-cran-}', quietly = TRUE)))" >/dev/null 2>&1 ;;
    chromium) command -v chromium >/dev/null 2>&1 || command -v chromium-browser >/dev/null 2>&1 ;;
    *) command -v "$1" >/dev/null 2>&1 ;;
  esac
}
optional_note() {
  case "$1" in
    r-cran-ggplot2) echo "note: ggplot2 is not installed; autoplot() is unavailable and its tests are skipped (Debian: apt-get install r-cran-ggplot2)." >&2 ;;
    chromium) echo "note: no headless browser; the report's browser test is skipped (Debian: apt-get install chromium, or set VROX_BROWSER)." >&2 ;;
    *) echo "note: optional package $1 is not installed." >&2 ;;
  esac
}
if [ "${OPTIONAL:-}" = "1" ]; then
  for p in "$@"; do
    have_optional "$p" && continue
    apt_install "$p" && have_optional "$p" || optional_note "$p"
  done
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
