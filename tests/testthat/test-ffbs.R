# The backward ancestor draws of "ffbs": an envelope-and-rejection sampler
# that must give exactly p(i) ~ pi_i N(m; psi_i, s^2), whichever of its
# branches (a cell, a tail, the exact scan after rejections) makes the draw.

ancestor_freq <- function(m, prev, sd, lp, n = 40000) {
  b <- probe("ffbs_ancestor_draws")(rep(m, n), prev, sd, lp)
  as.numeric(table(factor(b, seq_along(prev) - 1L))) / n
}

test_that("ancestor draws follow prior weight times transition density", {
  set.seed(7)
  prev <- c(sort(rnorm(60, 0, 1)), 3.5, -4)   # unsorted tail entries on purpose
  lp <- log(runif(62, 0.2, 2))
  cases <- list(
    list(m = 0.1, sd = 0.05),   # cells narrower than the particle spacing
    list(m = 0.1, sd = 0.4),    # several particles per cell
    list(m = 0.1, sd = 20),     # every particle in one cell
    list(m = 3.4, sd = 0.1),    # near an isolated particle
    list(m = 9, sd = 0.3)       # far beyond all particles: tails, then the exact scan
  )
  for (cs in cases) for (w in list(lp, numeric(0))) {
    p <- (if (length(w)) exp(w) else 1) * dnorm(cs$m, prev, cs$sd)
    p <- p / sum(p)
    f <- ancestor_freq(cs$m, prev, cs$sd, w)
    # total variation distance of 40000 draws from 62 cells stays far below 0.03
    expect_lt(sum(abs(f - p)) / 2, 0.03, label = sprintf("m = %g, sd = %g, prior = %d", cs$m, cs$sd, length(w)))
  }
})

test_that("ancestor draws handle ties, zero weights and degenerate spreads", {
  set.seed(8)
  prev <- c(0, 0, 0.2, 0.2, 0.2, 1)
  lp <- log(c(1, 0, 2, 0, 1, 1))          # two particles that can never be drawn
  p <- exp(lp) * dnorm(0.1, prev, 0.15); p <- p / sum(p)
  f <- ancestor_freq(0.1, prev, 0.15, lp)
  expect_equal(f[c(2, 4)], c(0, 0))
  expect_lt(sum(abs(f - p)) / 2, 0.02)
  # a tiny standard deviation picks the nearest particle; every prior weight
  # zero gives equal weights; no particles is an error
  b <- as.integer(probe("ffbs_ancestor_draws")(c(0.95, -1, 0.05), prev, 2.220446e-16, numeric(0)))
  expect_equal(b[1], 5L)
  expect_true(all(b[2:3] %in% 0:1))  # the two tied particles at 0
  b <- probe("ffbs_ancestor_draws")(rep(0.1, 6000), prev, 0.15, rep(-Inf, 6))
  expect_lt(max(abs(as.numeric(table(factor(b, 0:5))) / 6000 - 1 / 6)), 0.03)
  expect_error(probe("ffbs_ancestor_draws")(0.1, numeric(0), 1, numeric(0)), "no elements")
})
