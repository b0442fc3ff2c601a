# The Polya-Gamma generator: moments in every regime against the closed
# forms, the choice of regime, the inverse of y(v), and its input guards.

pg_mean <- function(b, z) if (z == 0) b / 4 else b / (2 * z) * tanh(z / 2)
pg_var <- function(b, z) if (z == 0) b / 24 else b / (4 * z^3) * (sinh(z) - z) / cosh(z / 2)^2

test_that("the mean and variance of PG(b, z) draws match the closed forms in every regime", {
  draws <- probe("pg_draws")
  set.seed(20)
  n <- 1e5
  # b = 1, 2: exact series; 1.5: gamma series; 13.5: saddle point; 200: normal
  for (b in c(1, 2, 1.5, 13.5, 200)) {
    for (z in c(0, 2, 8, -5)) {
      x <- draws(b, z, n)
      m <- pg_mean(b, abs(z)); v <- pg_var(b, abs(z))
      info <- sprintf("b = %g, z = %g", b, z)
      # Monte Carlo errors of the sample mean and variance
      expect_lt(abs(mean(x) - m) / sqrt(v / n), 4.5, label = info)
      se_v <- sqrt((mean((x - m)^4) - v^2) / n)
      expect_lt(abs(var(x) - v) / se_v, 4.5, label = info)
      expect_true(all(x > 0), info = info)
    }
  }
})

test_that("the regime is chosen by b alone", {
  draws <- probe("pg_draws")
  same <- function(b, z, method, k = 5) {
    set.seed(3); a <- draws(b, z, k, "hybrid")
    set.seed(3); r <- draws(b, z, k, method)
    identical(a, r)
  }
  expect_true(same(1, 0.7, "devroye"))
  expect_true(same(1.5, 0.7, "gamma"))
  expect_true(same(13, 0.7, "gamma"))
  expect_true(same(13.5, 0.7, "saddle"))
  expect_true(same(170, 0.7, "saddle"))
  expect_true(same(170.5, 0.7, "normal"))
  # b = 2 is the sum of two exact PG(1, z) draws
  set.seed(4); a <- draws(2, 1.3, 3)
  set.seed(4); r <- draws(1, 1.3, 6, "devroye")
  expect_equal(a, r[c(1, 3, 5)] + r[c(2, 4, 6)])
  # no draw for b <= 0 or NaN
  set.seed(5)
  expect_equal(c(draws(0, 1, 2), draws(-1, 1, 1), draws(NaN, 1, 1)), c(0, 0, 0, 0))
  u1 <- runif(1); set.seed(5)
  expect_equal(u1, runif(1))
  # the normal approximation at z = 0: mean b/4, variance b/24
  set.seed(6); x <- draws(400, 0, 2e4, "normal")
  expect_lt(abs(mean(x) - 100) / sqrt(400 / 24 / 2e4), 4.5)
  expect_equal(var(x), 400 / 24, tolerance = 0.05)
})

test_that("v_eval inverts y(v) = tan(sqrt v) / sqrt v over the grid and beyond", {
  v_eval <- probe("pg_v_eval")
  yv <- function(v) ifelse(v > 0, tan(sqrt(v)) / sqrt(v), ifelse(v < 0, tanh(sqrt(-v)) / sqrt(-v), 1))
  for (y in c(0.07, 0.2, 0.5, 0.99, 1, 1.01, 2, 7.5, 15.9)) expect_equal(yv(v_eval(y)), y, tolerance = 1e-6, info = y)
  expect_equal(v_eval(1), 0)
  # a grid point, y = 2^(-4 + 0.1 k) with k = 30 (the grid holds 7 digits)
  expect_equal(v_eval(0.5), -3.667256, tolerance = 1e-6)
  # outside [1/16, 16]: the asymptotic forms
  expect_equal(v_eval(0.05), -1 / 0.05^2)
  expect_equal(v_eval(20), atan(pi / 2 * 20)^2)
})

test_that("non-finite arguments end in an error, never a hang", {
  draws <- probe("pg_draws")
  for (b in c(1, 2, 1.5, 13.5, 200))
    for (z in c(NaN, Inf, -Inf))
      expect_error(draws(b, z, 1), "pg::rpg_scalar_hybrid: z must be finite", info = paste(b, z))
  expect_error(draws(Inf, 1, 1), "pg::rpg_scalar_hybrid: b must be finite.", fixed = TRUE)
  # huge but finite z in the exact regime still returns (the draw is tiny)
  set.seed(1)
  x <- draws(1, 1e6, 3)
  expect_true(all(is.finite(x) & x >= 0))
})
