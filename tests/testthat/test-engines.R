# The engine table: every keyword of a method reaches the same row.

test_that("every alias of a method has the canonical method's defaults and fit", {
  aliases <- list(lba = c("LBE", "linearbayes", "linear_bayes"), tfs = c("two_filter", "TwoFilter"),
                  pl = c("particlelearning", "particle_learning"),
                  hva = c("hybridvariation", "hybrid_variation", "hybrid-variation", "hybridvb", "hvb", "vb"))
  for (m in names(aliases)) for (a in aliases[[m]])
    expect_identical(vrox_default_algo_settings(a), vrox_default_algo_settings(m), info = a)
  y <- c(3, 5, 4, 8, 7, 10, 9, 12)
  set.seed(1); f1 <- vrox_infer(vrox_default_model(), y, "tfs", list(num_particle = 20), NULL, TRUE)
  set.seed(1); f2 <- vrox_infer(vrox_default_model(), y, "Two_Filter", list(num_particle = 20), NULL, TRUE)
  expect_identical(f1, f2)
})
