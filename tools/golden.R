# Records the golden fits: every engine on several model variants and seeds,
# with small sizes, saved to tests/testthat/golden/fits.rds. The test
# test-golden.R refits each case and asks for a bit-for-bit identical result,
# so that a restructuring of the engines that keeps their draws cannot change
# what they return.
#
#   R_LIBS=.lib Rscript tools/golden.R      (run only when a change of results is intended)
suppressPackageStartupMessages(library(vrox))
source("tests/testthat/helper-golden.R")
out <- lapply(golden_cases(), run_golden_case)
names(out) <- vapply(golden_cases(), `[[`, "", "id")
dir.create("tests/testthat/golden", showWarnings = FALSE)
saveRDS(out, "tests/testthat/golden/fits.rds", version = 3, compress = "xz")
cat(length(out), "golden fits written,", file.size("tests/testthat/golden/fits.rds"), "bytes\n")
