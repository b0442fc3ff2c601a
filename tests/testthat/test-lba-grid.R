# The evidence of a grid of scales (W, rho) in one linear Bayes call.

grid_fixture <- function() {
  base <- vrox_default_model(); base$zero$inflated <- FALSE; base$season <- NULL
  pois <- base; pois$model$obs_dist <- "poisson"
  gauss <- base; gauss$model$obs_dist <- "gaussian"; gauss$model$gain_func <- "identity"
  nbsys <- base; nbsys$model$sys_eq <- "nbinom"; nbsys$param$lag <- c(0.4, 3)
  seas <- base; seas$season <- list(period = 3L, in_state = TRUE)
  set.seed(12)
  y <- rpois(60, 25 * exp(cumsum(rnorm(60, 0, 0.05))))
  y[c(5, 40)] <- 0
  list(models = list(base = base, pois = pois, gauss = gauss, nbsys = nbsys, seas = seas), y = y,
       grid = cbind(W = c(0.004, 0.05, 0.3, 0.01), rho = c(3, 30, 300, 30)))
}

test_that("each row of the grid is the filter at those scales, from the same start", {
  fx <- grid_fixture()
  G <- fx$grid
  for (nm in names(fx$models)) {
    s <- fx$models[[nm]]
    for (a in list(list(do_smoothing = FALSE, mode_update = TRUE), list())) {
      set.seed(3)
      fit <- vrox_infer(s, fx$y, "lba", c(a, list(scale_grid = G)), NULL, FALSE)$fit
      set.seed(3)
      plain <- vrox_infer(s, fx$y, "lba", a, NULL, FALSE)$fit
      # the fit at the model's own scales is untouched, and the grid follows its entries
      expect_identical(names(fit), append(names(plain), c("grid_log_evidence", "grid_log_predictive"),
                                          after = length(plain) - 1L), info = nm)
      expect_identical(fit[names(plain)], plain, info = nm)
      expect_equal(dim(fit$grid_log_predictive), c(nrow(G), length(fx$y)))
      for (k in seq_len(nrow(G))) {
        set.seed(3)
        one <- vrox_infer(vrox:::with_scales(s, G[k, 1], G[k, 2]), fx$y, "lba", a, NULL, FALSE)$fit
        expect_identical(fit$grid_log_evidence[k], one$log_marginal_likelihood, info = paste(nm, k))
        expect_identical(fit$grid_log_predictive[k, ], as.numeric(one$log_predictive), info = paste(nm, k))
      }
    }
  }
  # an empty grid gives empty results
  fit <- vrox_infer(fx$models$base, fx$y, "lba", list(scale_grid = matrix(0, 0, 2)), NULL, FALSE)$fit
  expect_identical(fit$grid_log_evidence, numeric(0))
  expect_equal(dim(fit$grid_log_predictive), c(0L, length(fx$y)))
})

test_that("invalid grids are refused, and a row whose filter breaks down gets -Inf", {
  fx <- grid_fixture()
  s <- fx$models$base
  shape <- "\"scale_grid\" must be a numeric matrix with two columns, W and rho"
  cases <- list(
    list(c(0.01, 10), shape),
    list(matrix(1, 2, 3), shape),
    list(data.frame(W = 0.01, rho = 10), shape),
    list(matrix(c("0.01", "10"), 1), shape),
    list(rbind(c(0.01, 10), c(-1, 10)), "row 2 of \"scale_grid\" holds W = -1, rho = 10; both scales must be finite and positive"),
    list(rbind(c(0.01, 0)), "row 1 of \"scale_grid\" holds W = 0.01, rho = 0"),
    list(rbind(c(NA, 10)), "row 1 of \"scale_grid\" holds W = NA, rho = 10"),
    list(rbind(c(0.01, Inf)), "rho = Inf"),
    list(matrix(c(1L, NA), 1), "row 1 of \"scale_grid\"")
  )
  for (cs in cases)
    expect_error(vrox_infer(s, fx$y, "lba", list(scale_grid = cs[[1]]), NULL, FALSE), cs[[2]], fixed = TRUE,
                 info = deparse(cs[[1]]))
  # W = 1e300 overflows the forecast variance and the recursion breaks down
  # (its moments turn NaN): that row gets -Inf, the others their evidence.
  G <- rbind(c(0.01, 30), c(1e300, 30), c(0.1, 10))
  fit <- vrox_infer(s, fx$y, "lba", list(do_smoothing = FALSE, scale_grid = G), NULL, FALSE)$fit
  expect_true(all(is.finite(fit$grid_log_evidence[-2])))
  expect_identical(fit$grid_log_evidence[2], -Inf)
  expect_true(all(fit$grid_log_predictive[2, ] == -Inf))
  # and the same fit on its own reports no evidence rather than that of its
  # first few days
  broken <- vrox_infer(vrox:::with_scales(s, 1e300, 30), fx$y, "lba", list(do_smoothing = FALSE), NULL, FALSE)$fit
  expect_true(is.nan(broken$log_marginal_likelihood))
  expect_true(is.na(broken$posterior$log_evidence))
})
