test_that("component lookups map every alias to its code and unknown keywords to 0", {
  cases <- read.table(header = TRUE, stringsAsFactors = FALSE, text = "
    registry      key                code
    algo          lba                0
    algo          linear_bayes       0
    algo          smc                1
    algo          twofilter          2
    algo          ffbs               3
    algo          mcs                4
    algo          particle_learning  5
    algo          mcmc               6
    algo          hybrid-variation   8
    algo          vb                 8
    loss          mae                0
    loss          rmse               1
    static_param  w                  0
    static_param  delta              2
    static_param  par1               13
    static_param  lag_par1           13
    static_param  par2               14
    static_param  zzcoef             16
    tuning_param  eps                10
    tuning_param  numbackward        8
    tuning_param  k                  11
    dist          identity           11
    dist          uniform            11
    dist          nbinom             1
    dist          solow              2
    dist          half_t             9
    dist          ig                 5
    dist          constant           12
    dist          gamma_x            0
    obs           nbinom             1
    obs           normal             4
    obs           poisson            3
    lag           nbinom             2
    lag           koyama             0
    lag           flat               11
    err           normal             4
    err           constant           12
    gain          softplus           2
    gain          Softplus           0
    gain          linear             0
    gain          logistic           4
    link          logistic           2
    link          exponential        1
    trans         koyama             0
    trans         solow              1
    trans         iter               1
    sys           nbinom             2
    sys           ar                 0
    discount      FIRST_ELEM         2
    discount      all_lag_elems      1
    discount      unknown            0
  ")
  # keys containing blanks are checked separately
  for (i in seq_len(nrow(cases))) {
    expect_equal(probe("probe_lookup")(cases$registry[i], cases$key[i])[1], cases$code[i],
                 info = paste(cases$registry[i], cases$key[i]))
  }
  expect_equal(probe("probe_lookup")("tuning_param", "learn rate")[1], 9)
  expect_equal(probe("probe_lookup")("tuning_param", "eps step size")[1], 10)
})

test_that("registries have exactly their entries and a miss never inserts", {
  sizes <- c(algo = 21, loss = 7, static_param = 15, tuning_param = 24, dist = 28, obs = 6,
             lag = 8, err = 3, gain = 5, link = 3, trans = 6, sys = 3)
  for (r in names(sizes)) {
    probe("probe_lookup")(r, "definitely-not-a-keyword")
    expect_equal(probe("probe_lookup")(r, "definitely-not-a-keyword")[2], unname(sizes[r]), info = r)
  }
})
