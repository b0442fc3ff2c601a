# Every engine's fit, forecast and predictive summary on fixed cases must stay
# bit-for-bit what tools/golden.R recorded: restructuring that keeps the draws
# must not change the results.
golden <- readRDS(test_path("golden", "fits.rds"))

# Every entry that was recorded must be identical; entries added since are not
# compared, so that a fit may gain keys without its recorded values changing.
expect_same_entries <- function(got, want, label) {
  if (is.list(want) && !is.null(names(want)) && is.list(got)) {
    for (k in names(want)) expect_same_entries(got[[k]], want[[k]], paste0(label, "$", k))
  } else {
    expect_identical(got, want, label = label)
  }
}

test_that("engines reproduce their golden fits exactly", {
  for (case in golden_cases()) {
    got <- run_golden_case(case)
    want <- golden[[case$id]]
    expect_false(is.null(want), label = paste("golden fit recorded for", case$id))
    expect_same_entries(got, want, case$id)
  }
})
