# Set-up, tests, demo, checks and benchmarks for vrox.
R ?= R
RSCRIPT ?= Rscript
LIB := $(CURDIR)/.lib
DEB_PKGS := r-base-dev r-cran-rcpp r-cran-rcpparmadillo r-cran-bh r-cran-rcppprogress r-cran-testthat \
            r-cran-future r-cran-future.apply r-cran-progressr r-cran-knitr r-cran-markdown
# Optional: ggplot2 for autoplot() (its tests skip without it); qpdf only for `make check`.
OPT_PKGS := r-cran-ggplot2
CHECK_PKGS := qpdf

.PHONY: deps check-deps install test demo check bench clean fuzz sanitize valgrind interrupts repeat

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
	rm -rf vrox.Rcheck vrox_*.tar.gz
