# The routines R can reach, their arities, and that nothing else is reachable.
routine_table <- data.frame(
  name = c("_vrox_ess_cpp", "_vrox_split_rhat_cpp", "_vrox_lognorm2serial", "_vrox_serial2lognorm",
           "_vrox_dnbinom0", "_vrox_dlognorm0", "_vrox_vrox_default_algo_settings",
           "_vrox_vrox_default_model", "_vrox_vrox_simulate", "_vrox_vrox_infer",
           "_vrox_vrox_posterior_predictive", "_vrox_vrox_forecast"),
  nargs = c(1, 1, 2, 2, 3, 3, 1, 0, 4, 6, 7, 9),
  stringsAsFactors = FALSE)

test_that("only .Call routines are registered, with their arities, in table order", {
  reg <- getDLLRegisteredRoutines("vrox")
  expect_length(reg$.C, 0)
  expect_length(reg$.Fortran, 0)
  expect_length(reg$.External, 0)
  calls <- reg$.Call
  got <- vapply(calls, function(r) r$name, "")
  nargs <- vapply(calls, function(r) r$numParameters, 0)
  expect_true(all(got %in% routine_table$name))
  # the registered routines keep the order of the full table
  expect_equal(unname(got), routine_table$name[routine_table$name %in% got])
  expect_equal(unname(nargs), routine_table$nargs[match(got, routine_table$name)])
  for (f in c("ess_cpp", "split_rhat_cpp", "lognorm2serial", "serial2lognorm", "dnbinom0",
              "dlognorm0", "vrox_default_model"))
    expect_true(paste0("_vrox_", f) %in% got, info = f)
})

test_that("dynamic symbol lookup is off", {
  dll <- getLoadedDLLs()[["vrox"]]
  expect_false(unclass(dll)$dynamicLookup)
  expect_error(.Call("vrox_default_model", PACKAGE = "vrox"))
})

test_that("a wrong number of arguments is refused by .Call before the library is entered", {
  expect_error(.Call(vrox:::`_vrox_dlognorm0`, 5, 1), "3")
  expect_error(.Call(vrox:::`_vrox_vrox_default_model`, 1), "0")
})
