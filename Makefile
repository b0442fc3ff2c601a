# Set-up, tests, demo, checks and benchmarks for vrox.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
DEB_PKGS := r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-bh r-cran-rcppprogress r-cran-testthat \
            r-cran-future r-cran-future.apply r-cran-progressr r-cran-knitr r-cran-markdown
# Optional: ggplot2 for autoplot() and chromium for the report's browser test
# (their tests skip without them); qpdf only for `make check`.
OPT_PKGS := r-cran-ggplot2 chromium
CHECK_PKGS := qpdf

.PHONY: deps check-deps install vignette test demo check bench clean fuzz sanitize valgrind interrupts repeat

deps:
	@$(CURDIR)/tools/deps.sh $(DEB_PKGS)
	@OPTIONAL=1 $(CURDIR)/tools/deps.sh $(OPT_PKGS)

check-deps: deps
	@CHECK_TOOLS=1 $(CURDIR)/tools/deps.sh $(CHECK_PKGS)

install: deps
	@mkdir -p $(LIB)
	@# R does not track header dependencies: a changed header invalidates every object.
	@if [ -f $(LIB)/.stamp ] && [ -n "$$(find src -name '*.h' -newer $(LIB)/.stamp)" ]; then \
	  rm -f src/*.o src/*/*.o src/*.so; fi
	@MAKEFLAGS=-j2 $(R) CMD INSTALL --no-test-load --library=$(LIB) . > $(LIB)/install.log 2>&1 || (cat $(LIB)/install.log; exit 1)
	@touch $(LIB)/.stamp
	@grep -E "warning:" $(LIB)/install.log || true
	@if [ ! -f inst/doc/vrox.html ] || [ -n "$$(find vignettes/vrox.Rmd R DESCRIPTION -newer inst/doc/vrox.html)" ]; then \
	  $(MAKE) --no-print-directory vignette; fi

# The vignette, built against the package just installed and installed with
# it, so that vignette("vrox") finds it; rebuilt when it or the R code changes.
vignette: inst/doc/vrox.html

inst/doc/vrox.html: vignettes/vrox.Rmd $(wildcard R/*.R) DESCRIPTION
	@rm -rf .vig-build && mkdir -p .vig-build inst/doc && cp vignettes/vrox.Rmd .vig-build/
	@if (cd .vig-build && R_LIBS=$(LIB) $(RSCRIPT) -e 'tools::buildVignette("vrox.Rmd", tangle = TRUE)') > $(LIB)/vignette.log 2>&1; then \
	  cp .vig-build/vrox.html .vig-build/vrox.R vignettes/vrox.Rmd inst/doc/ && rm -rf .vig-build && \
	  $(R) CMD INSTALL --no-test-load --library=$(LIB) . > $(LIB)/install.log 2>&1 || (cat $(LIB)/install.log; exit 1); \
	else tail -20 $(LIB)/vignette.log; rm -rf .vig-build; echo "note: the vignette could not be built (see above); vignette(\"vrox\") will not find it." >&2; fi

test: install
	@R_LIBS=$(LIB) $(RSCRIPT) tools/run-tests.R

demo: install
	@R_LIBS=$(LIB) $(RSCRIPT) tools/demo.R

check: check-deps
	rm -rf vrox.Rcheck vrox_*.tar.gz
	$(R) CMD build .
	R_LIBS=$(LIB) _R_CHECK_FORCE_SUGGESTS_=false _R_CHECK_SYSTEM_CLOCK_=false _R_CHECK_PKG_SIZES_=false $(R) CMD check --as-cran --no-manual vrox_*.tar.gz

bench: install
	@for f in bench/*.R; do echo "== $$f"; R_LIBS=$(LIB) $(RSCRIPT) $$f || exit 1; done

# Reliability harnesses (slow; not part of `make test`, which runs a small
# fuzz batch and the interrupt check of the fastest engines).
fuzz: install
	@R_LIBS=$(LIB) $(RSCRIPT) tools/fuzz.R --calls 5000 --seed 1 --out fuzz-report.txt

sanitize: deps
	@tools/sanitize.sh

valgrind: install
	@tools/valgrind.sh

interrupts: install
	@R_LIBS=$(LIB) $(RSCRIPT) tools/interrupts.R --rounds 3

repeat: install
	@R_LIBS=$(LIB) $(RSCRIPT) tools/repeat.R

clean:
	rm -f src/*.o src/*/*.o src/*.so
	rm -rf inst/doc .vig-build
	rm -rf vrox.Rcheck vrox_*.tar.gz
