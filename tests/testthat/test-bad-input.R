test_that("malformed arguments to the entry points end in clear R errors", {
  cases <- list(
    list(quote(dlognorm0(-1, 1, 1)), "'nL' must be a finite, non-negative whole number."),
    list(quote(dlognorm0(NA, 1, 1)), "'nL' must be a finite, non-negative whole number."),
    list(quote(dlognorm0(1e12, 1, 1)), "'nL' must be a finite, non-negative whole number."),
    list(quote(dlognorm0(c(1, 2), 1, 1)), "Expecting a single value: [extent=2]."),
    list(quote(dlognorm0(NULL, 1, 1)), "Expecting a single value: [extent=0]."),
    list(quote(dnbinom0(3, "a", 1)), "Not compatible with requested type"),
    list(quote(serial2lognorm(1:2, 1)), "Expecting a single value: [extent=2]."),
    list(quote(lognorm2serial(1, list())), "Expecting a single value: [extent=0]."),
    list(quote(split_rhat_cpp(1:10)), "Not a matrix."),
    list(quote(split_rhat_cpp("a")), "Not compatible with requested type: [type=character; target=double]."),
    list(quote(ess_cpp("a")), "Not compatible with requested type: [type=character; target=double]."),
    list(quote(ess_cpp(NULL)), "Not compatible with requested type: [type=NULL; target=double].")
  )
  for (cs in cases) expect_error(eval(cs[[1]]), cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
  expect_equal(as.vector(dlognorm0(2.9, 1, 0.5)), as.vector(dlognorm0(2, 1, 0.5)))
  expect_equal(nrow(dlognorm0(0, 1, 0.5)), 0)
})
