# Runs the testthat suite against the installed package and ends with the line
# "N passed, N failed"; exits non-zero when anything failed or errored.
suppressPackageStartupMessages({
  library(testthat)
  library(vrox)
})
res <- testthat::test_dir("tests/testthat", reporter = testthat::ProgressReporter$new(show_praise = FALSE),
                          stop_on_failure = FALSE, load_package = "none")
df <- as.data.frame(res)
passed <- sum(df$passed)
failed <- sum(df$failed) + sum(as.integer(df$error))
skipped <- sum(as.integer(df$skipped))
if (skipped > 0) cat(sprintf("%d skipped\n", skipped))
cat(sprintf("%d passed, %d failed\n", passed, failed))
quit(status = if (failed > 0) 1L else 0L)
