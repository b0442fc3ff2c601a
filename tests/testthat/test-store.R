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
    # (the common format of the full store also holds the whole store)
    full$posterior$particle_states <- NULL
    mini$posterior$particle_states <- NULL
    for (k in keys) expect_identical(mini[[k]], full[[k]], label = paste(id, k))
    expect_null(mini$Theta_stored)
    Th <- full$Theta_stored
    expect_identical(mini$Theta_last, Th[, , nrow(full$psi_stored)], label = paste(id, "Theta_last"))
  }
})

# store = "rt": the minimal store plus R_t of every stored particle, which must
# be the instantaneous reproduction number of the particle's whole state in the
# cube the full store returns,
#   R_t = sum_{l <= min(nL, t)} phi_l x_{t-l} h(theta_t[l]) / Lambda_t,
# x the infectors (counts, zero on a missing day, plus extra infectors), and
# h(psi_t) where Lambda_t = 0. The series has a missing day, a reporting scale
# (which R_t leaves out) and a silent stretch with no infectiousness, ended by
# extra infectors.
test_that("an rt store gives the minimal store's results and the instantaneous Rt of the full store", {
  y <- c(3, 4, 2, 6, 5, 9, 7, 12, 10, 0, 0, 0, 0, 0, 0, 2, 4, 3, 0, 6, 11, 9, 14, 12)
  n <- length(y)
  phi <- c(0.15, 0.35, 0.3, 0.2)
  mod <- vrox_default_model()
  mod$zero$inflated <- FALSE
  mod$season <- NULL
  mod$lag_weights <- phi
  mod$missing <- seq_len(n) == 19
  mod$extra_infectors <- replace(numeric(n), c(15, 19), c(3, 5))
  mod$obs_scale <- rep(c(1, 0.8, 1.2), length.out = n)
  x <- ifelse(mod$missing, 0, y) + mod$extra_infectors
  inst_rt <- function(Th) {
    R <- matrix(0, dim(Th)[3], dim(Th)[2])
    for (t in seq_len(dim(Th)[3])) {
      l <- seq_len(min(length(phi), t - 1))
      c <- phi[l] * x[t - l]
      H <- log1p(exp(matrix(Th[, , t], dim(Th)[1])))
      R[t, ] <- if (sum(c) > 0) colSums(c * H[l, , drop = FALSE]) / sum(c) else H[1, ]
    }
    R
  }
  for (m in c("ffbs", "tfs", "mcs")) for (sm in c(FALSE, TRUE)) {
    s <- modifyList(vrox_default_algo_settings(m), list(num_particle = 50L, num_smooth = 30L, do_smoothing = sm))
    if (m == "mcs") s$num_backward <- 3L
    id <- paste(m, sm)
    set.seed(3); full <- vrox_infer(mod, y, m, s, NULL, FALSE)$fit
    set.seed(3); mini <- vrox_infer(mod, y, m, modifyList(s, list(store = "minimal")), NULL, FALSE)$fit
    set.seed(3); rt <- vrox_infer(mod, y, m, modifyList(s, list(store = "rt")), NULL, FALSE)$fit
    keys <- setdiff(names(mini), grep("^elapsed_", names(mini), value = TRUE))
    # (the common format of an Rt store also holds the Rt draws)
    expect_identical(rt$posterior$rt_draws, rt$Rt_stored)
    rt$posterior$rt_draws <- NULL
    mini$posterior$rt_draws <- NULL
    for (k in keys) expect_identical(rt[[k]], mini[[k]], label = paste(id, k))
    expect_setequal(setdiff(names(rt), names(mini)), "Rt_stored")
    ref <- inst_rt(full$Theta_stored[, , seq_len(n), drop = FALSE])
    expect_equal(rt$Rt_stored, ref, tolerance = 1e-12, label = paste(id, "Rt_stored"))
  }
})

test_that("the store setting is checked", {
  for (bad in list("some", 1, c("full", "minimal"))) {
    expect_error(vrox_infer(vrox_default_model(), c(1, 2, 3), "ffbs", list(num_particle = 10, store = bad), NULL, TRUE),
                 "\"store\" must be \"full\", \"minimal\" or \"rt\"", fixed = TRUE)
  }
  # R_t needs the lags of psi in the state
  nb <- modifyList(vrox_default_model(), list(model = list(sys_eq = "nbinom", lag_dist = "nbinom"),
                                              param = list(lag = c(0.4, 3))))
  ar <- modifyList(vrox_default_model(), list(model = list(sys_eq = "identity"), param = list(lag = c(0.5, 0.2))))
  for (m in c("ffbs", "tfs", "mcs")) for (mod in list(nb, ar)) {
    expect_error(vrox_infer(mod, c(1, 2, 3, 4, 2), m, list(num_particle = 10, store = "rt"), NULL, TRUE),
                 "store = \"rt\" needs the \"shift\" system", fixed = TRUE)
  }
})
