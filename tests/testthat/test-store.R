# store = "minimal": the particle engines keep only a window of their particle
# store, yet every summary and every stored psi draw must be what the full
# store gives, and the last time point's joint state must be its last slice.
test_that("a minimal store gives the full store's results, psi draws and last joint state", {
  y <- c(3, 4, 2, 6, 5, 9, 7, 12, 10, 15, 14, 18, 22, 17, 25, 21, 28, 19, 24, 20, 0, 18, 15)
  base <- vrox_default_model()
  models <- list(base = base, zero_free = modifyList(base, list(zero = list(inflated = FALSE))))
  for (m in c("ffbs", "tfs", "mcs")) for (mod in names(models)) for (sm in c(FALSE, TRUE)) {
    s <- modifyList(vrox_default_algo_settings(m), list(num_particle = 60L, num_smooth = 40L, do_smoothing = sm))
    if (m == "mcs") s$num_backward <- 4L
    set.seed(7); full <- vrox_infer(models[[mod]], y, m, s, NULL, TRUE)$fit
    set.seed(7); mini <- vrox_infer(models[[mod]], y, m, modifyList(s, list(store = "minimal")), NULL, TRUE)$fit
    id <- paste(m, mod, sm)
    keys <- setdiff(names(full), c("Theta_stored", grep("^elapsed_", names(full), value = TRUE)))
    for (k in keys) expect_identical(mini[[k]], full[[k]], label = paste(id, k))
    expect_null(mini$Theta_stored)
    Th <- full$Theta_stored
    expect_identical(mini$Theta_last, Th[, , nrow(full$psi_stored)], label = paste(id, "Theta_last"))
  }
})

test_that("the store setting is checked", {
  for (bad in list("some", 1, c("full", "minimal"))) {
    expect_error(vrox_infer(vrox_default_model(), c(1, 2, 3), "ffbs", list(num_particle = 10, store = bad), NULL, TRUE),
                 "\"store\" must be \"full\" or \"minimal\"", fixed = TRUE)
  }
})
