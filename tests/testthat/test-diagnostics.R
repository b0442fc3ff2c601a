# Split R-hat written out in plain R, straight from its textbook definition.
rhat_ref <- function(d) {
  N <- nrow(d); h <- N %/% 2
  Z <- do.call(cbind, lapply(seq_len(ncol(d)), function(c) cbind(d[1:h, c], d[(N - h + 1):N, c])))
  Z <- Z[apply(is.finite(Z), 1, all), , drop = FALSE]
  n <- nrow(Z)
  W <- mean(apply(Z, 2, var))
  B <- n * var(colMeans(Z))
  sqrt(((n - 1) / n * W + B / n) / W)
}

test_that("split R-hat matches the textbook formula", {
  set.seed(1)
  for (dims in list(c(100, 4), c(5, 1), c(51, 3))) {
    d <- matrix(rnorm(prod(dims)), dims[1])
    expect_equal(split_rhat_cpp(d), rhat_ref(d), info = paste(dims, collapse = "x"))
  }
  d <- matrix(rnorm(400), 100); d[10, 2] <- NA; d[90, 3] <- Inf
  expect_equal(split_rhat_cpp(d), rhat_ref(d))
  expect_lt(abs(split_rhat_cpp(matrix(rnorm(4000), 1000)) - 1), 0.02)
  shifted <- matrix(rnorm(4000), 1000); shifted[, 1] <- shifted[, 1] + 10
  expect_gt(split_rhat_cpp(shifted), 2)
})

test_that("split R-hat degenerate cases and errors", {
  expect_equal(split_rhat_cpp(matrix(3, 10, 2)), 1)
  expect_equal(split_rhat_cpp(cbind(rep(1, 10), rep(2, 10))), Inf)
  expect_error(split_rhat_cpp(matrix(1:3, 3)), "split_rhat: chain length < 4 leaves nothing to split.", fixed = TRUE)
  expect_error(split_rhat_cpp(matrix(numeric(0), 10, 0)), "split_rhat: at least one chain (column) is required.", fixed = TRUE)
  d <- matrix(rnorm(8), 4); d[1, 1] <- NaN
  expect_error(split_rhat_cpp(d), "split_rhat: fewer than 2 finite rows after filtering.", fixed = TRUE)
})

test_that("effective sample size edge cases", {
  expect_equal(ess_cpp(c(1, 2)), 2)
  expect_equal(ess_cpp(c(NaN, 3, NA)), 1)
  expect_equal(ess_cpp(numeric(0)), 0)
  expect_equal(ess_cpp(rep(5, 100)), 100)
  expect_equal(ess_cpp(rep(0.1, 100)), 100)      # rounding residue after centring is not a signal
  expect_equal(ess_cpp(rep(c(1, -1), 50)), 100, tolerance = 1e-8)
  expect_lte(ess_cpp(rep(c(1, -1), 50)), 100)
  set.seed(2)
  rw <- cumsum(rnorm(1000))
  expect_lt(ess_cpp(rw), 50)
  expect_gte(ess_cpp(rw), 1)
  iid <- rnorm(4000)
  expect_gt(ess_cpp(iid), 3000)
})

test_that("effective sample size matches a direct autocorrelation sum", {
  set.seed(3)
  x <- as.numeric(arima.sim(list(ar = 0.6), 500))
  n <- length(x); c0 <- x - mean(x)
  gam <- vapply(0:(n - 1), function(k) sum(c0[1:(n - k)] * c0[(1 + k):n]) / (n - k), 0)
  rho <- gam / gam[1]; S <- 0
  for (l in seq(2, n - 1, by = 2)) { P <- rho[l] + rho[l + 1]; if (P < 0) break; S <- S + P }
  expect_equal(ess_cpp(x), n / (1 + 2 * S), tolerance = 1e-8)
})
