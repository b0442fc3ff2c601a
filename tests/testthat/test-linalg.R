# Inverse of a symmetric positive-definite matrix through its Cholesky factor.

test_that("spd_inverse agrees with solve() on symmetric positive-definite matrices", {
  inv <- probe("linalg_spd_inverse")
  set.seed(11)
  A <- matrix(rnorm(25), 5)
  S <- crossprod(A) + diag(0.1, 5)
  expect_equal(inv(S), solve(S), tolerance = 1e-10)
  expect_true(isSymmetric(inv(S)))
  expect_equal(inv(matrix(4)), matrix(0.25))
  expect_equal(inv(diag(c(2, 5, 0.5))), diag(c(0.5, 0.2, 2)))
  # badly scaled but positive definite
  D <- diag(c(1e-3, 1, 1e3))
  expect_equal(inv(D %*% S[1:3, 1:3] %*% D), solve(D %*% S[1:3, 1:3] %*% D), tolerance = 1e-8)
})

test_that("spd_inverse fails with its runtime error when the factorisation fails", {
  inv <- probe("linalg_spd_inverse")
  for (X in list(matrix(c(1, 2, 2, 1), 2), diag(c(1, 0, 2)), matrix(-1), matrix(c(1, NaN, NaN, 1), 2))) {
    # (a NaN also draws the library's asymmetry warning on the console)
    capture.output(msg <- tryCatch(inv(X), error = conditionMessage), type = "message")
    expect_identical(msg, "\nError: matrice is not invertible.")
  }
  expect_error(inv(matrix(1:6, 2)), "chol(): given matrix must be square sized", fixed = TRUE)
})
