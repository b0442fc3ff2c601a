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

test_that("failures inside the fitting and evaluating routines are told in the caller's terms", {
  m <- vrox_default_model()
  y <- c(3, 5, 4, 8, 7, 10, 9, 12)
  internal <- "\\(\\): |Not compatible|Index out of bounds|Expecting a single"
  cases <- list(
    # a state path that is text, not numbers
    list(quote(vrox_posterior_predictive(list(psi_stored = matrix("a", 9, 2)), m, c(0, y), 1, NULL, 0.9, FALSE)),
         "vrox_posterior_predictive: an entry of its arguments has the wrong type or length"),
    # a settings entry of the wrong type
    list(quote(vrox_infer(m, y, "ffbs", list(num_particle = "a"), NULL, TRUE)),
         "vrox_infer (method \"ffbs\"): an entry of its arguments has the wrong type or length"),
    # seasonal bounds that leave nothing to draw the seasonal effects from
    list(quote(vrox_infer({s <- m; s$season <- list(period = 3L, lobnd = 2, hibnd = 2); s}, y, "ffbs",
                          list(num_particle = 10), NULL, TRUE)),
         "vrox_infer (method \"ffbs\"): the range of a uniform draw is empty"),
    list(quote(vrox_simulate({s <- m; s$season <- list(period = 3L, lobnd = 2, hibnd = 2); s}, 10, 2)),
         "vrox_simulate: the range of a uniform draw is empty")
  )
  for (cs in cases) {
    msg <- tryCatch({ eval(cs[[1]]); "no error" }, error = conditionMessage)
    expect_match(msg, cs[[2]], fixed = TRUE, info = deparse(cs[[1]]))
    expect_no_match(msg, internal, info = deparse(cs[[1]]))
  }
})

test_that("a count setting near the unsigned limit is refused by every engine, naming it", {
  m <- vrox_default_model()
  set.seed(1); y <- rpois(30, 5)
  # every count setting each engine reads
  keys <- list(lba = "num_paths", tfs = c("num_particle", "num_smooth"), ffbs = c("num_particle", "num_smooth"),
               mcs = c("num_particle", "num_backward"), pl = c("num_particle", "max_iter"),
               mcmc = c("nburnin", "nsample", "nthin", "leap", "max_lag"),
               hva = c("nsample", "niter", "num_particle", "num_particle_sample", "k"))
  for (e in names(keys)) for (k in keys[[e]]) for (v in c(4294967295, 2^31)) {
    s <- list(num_particle = 20, do_smoothing = TRUE)
    s[[k]] <- v
    msg <- tryCatch({ vrox_infer(m, y, e, s, NULL, TRUE); "no error" }, error = conditionMessage)
    expect_match(msg, sprintf("\"%s\" is %.0f, more than the largest count a setting can take", k, v),
                 fixed = TRUE, info = paste(e, k, v))
  }
  # a smoothing window longer than the series is the whole series: the same
  # fit, without slots for times that do not exist
  set.seed(2); a <- vrox_infer(m, y, "mcs", list(num_particle = 20, num_backward = 31), NULL, TRUE)$fit
  set.seed(2); b <- vrox_infer(m, y, "mcs", list(num_particle = 20, num_backward = 2e9), NULL, TRUE)$fit
  expect_identical(a, b)
})
