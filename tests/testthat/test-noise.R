# State disturbances, the seasonal design and the zero-inflation indicators.

test_that("ErrDist::sample: no disturbance below EPS, whatever the keyword", {
  smp <- probe("probe_noise_sample")
  for (name in c("gaussian", "constant", "unknown")) {
    expect_identical(smp(name, 0, 1.5, 6, TRUE, NULL)[, 1], numeric(7), info = name)
    expect_identical(smp(name, -1, 1.5, 6, FALSE, NULL)[, 1], numeric(7), info = name)
  }
})

test_that("ErrDist::sample: a Gaussian random walk from w0", {
  smp <- probe("probe_noise_sample")
  set.seed(1)
  psi <- smp("normal", 0.01, 1.5, 20000, TRUE, NULL)[, 1]
  expect_length(psi, 20001)
  expect_identical(psi[1], 1.5)
  d <- diff(psi)
  expect_lt(abs(sd(d) - 0.1), 0.1 * 4 / sqrt(2 * 20000))
  expect_lt(abs(mean(d)), 0.1 * 4 / sqrt(20000))
  set.seed(1)
  w <- smp("gaussian", 0.01, 1.5, 20000, FALSE, NULL)[, 1]
  expect_equal(cumsum(w), psi)
})

test_that("ErrDist::sample: constant states and unknown keywords", {
  smp <- probe("probe_noise_sample")
  expect_identical(smp("constant", 1, 0, 4, FALSE, c(3, 1, 2))[, 1], c(3, 1, 2, 0, 0))
  expect_identical(smp("constant", 1, 0, 2, TRUE, c(3, 1, 2, 7, 8))[, 1], c(3, 4, 6))
  expect_error(smp("constant", 1, 0, 4, FALSE, NULL), "Constant states undefined.", fixed = TRUE)
  expect_error(smp("student", 1, 0, 4, FALSE, NULL), "Undefined.", fixed = TRUE)
})

test_that("build_season_X cycles forwards through the coefficients", {
  sx <- probe("probe_noise_season_X")
  P <- function(p) { M <- matrix(0, p, p); for (i in seq_len(p - 1)) M[i, i + 1] <- 1; M[p, 1] <- 1; M }
  expect_identical(sx(3, 4, P(3)), diag(3)[, c(1, 2, 3, 1, 2)])
  expect_identical(sx(1, 3, P(1)), matrix(1, 1, 4))
  X <- sx(7, 30, P(7))
  expect_identical(apply(X, 2, which.max) - 1, (0:30) %% 7)
  expect_identical(dim(sx(0, 5, matrix(0, 0, 0))), c(0L, 6L))
  expect_error(sx(3, 4, diag(2)), "period x period")
})

test_that("setZ fixes the indicators and switches inflation on when needed", {
  setZ <- probe("probe_noise_setZ")
  out <- setZ(c(0, 1, 1, 1, 1), 4, FALSE)
  expect_identical(out$z[, 1], c(0, 1, 1, 1, 1))
  expect_identical(out$prob, out$z)
  expect_false(out$inflated)                    # s = nT: no structural zero
  expect_true(setZ(c(0, 1, 0, 1, 1), 4, FALSE)$inflated)
  expect_true(setZ(c(0, 0, 0, 0, 0), 4, TRUE)$inflated)   # never switched off
  expect_false(setZ(c(0, 0, 0, 0, 0), 4, FALSE)$inflated) # s = 0
  # a shorter vector fills the tail
  expect_identical(setZ(c(0, 1), 4, FALSE)$z[, 1], c(0, 1, 1, 0, 1))
  expect_error(setZ(rep(1, 6), 4, FALSE), "Col::tail(): size out of bounds", fixed = TRUE)
})

test_that("simulateZ draws the indicator chain", {
  simZ <- probe("probe_noise_simulateZ")
  none <- numeric(0); X0 <- matrix(0, 0, 0)
  expect_identical(simZ(5, FALSE, -40, 0, none, X0)$z[, 1], c(0, 1, 1, 1, 1, 1))
  expect_identical(simZ(5, TRUE, 40, 0, none, X0)$z[, 1], c(0, 1, 1, 1, 1, 1))

  # plain-R version of the chain on the same uniforms
  chain_R <- function(nT, intercept, coef, beta, X) {
    z <- c(0, numeric(nT)); prob <- z
    for (t in 1:nT) {
      l <- intercept + (if (z[t] == 1) coef else 0) + (if (length(X)) sum(beta * X[, t + 1]) else 0)
      prob[t + 1] <- 1 / (1 + exp(-l)); z[t + 1] <- as.numeric(runif(1) < prob[t + 1])
    }
    list(z = z, prob = prob)
  }
  X <- rbind(sin(0:40), cos(0:40))
  set.seed(7); got <- simZ(40, TRUE, -0.5, 1.5, c(0.8, -0.3), X)
  set.seed(7); ref <- chain_R(40, -0.5, 1.5, c(0.8, -0.3), X)
  expect_identical(got$z[, 1], ref$z)
  expect_equal(got$prob[, 1], ref$prob)

  # the transition probabilities of a long chain
  set.seed(8)
  z <- simZ(40000, TRUE, -0.5, 1.5, none, X0)$z[, 1]
  prev <- z[-length(z)][-1]; nxt <- z[-(1:2)]
  expect_lt(abs(mean(nxt[prev == 1]) - plogis(1)), 0.02)
  expect_lt(abs(mean(nxt[prev == 0]) - plogis(-0.5)), 0.02)
  expect_error(simZ(5, TRUE, 0, 0, c(1, 2, 3), X[, 1:6]), "Zero: dimension of beta")
  expect_error(simZ(10, TRUE, 0, 0, c(1, 2), X[, 1:6]), "fewer columns")
})
