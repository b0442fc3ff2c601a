# Shared fixtures of the front-door tests: a short simulated outbreak whose Rt
# is known, as a data frame with dates. The user's first day is the
# simulation's time 0, so the series starts with the outbreak, as real series
# should: the front door cannot know counts from before the first day.
front_sim <- local({
  cache <- list()
  function(ndays = 80, seed = 3, season = NULL) {
    key <- paste(ndays, seed, !is.null(season))
    if (!is.null(cache[[key]])) return(cache[[key]])
    si <- serial_interval(5.2, 1.7)
    set.seed(seed)
    s <- vrox_default_model(); s$zero$inflated <- FALSE; s$season <- season; s$param$lag <- si$lag
    s$param$err$w0 <- 0.6                     # Rt starts near 1
    sim <- vrox_simulate(s, ndays - 1, 5, NULL)
    y <- as.vector(sim$y)
    d <- data.frame(date = as.Date("2020-03-01") + seq_len(ndays) - 1L, cases = y)
    cache[[key]] <<- list(si = si, data = d, y = y, Rt = as.vector(sim$Rt), model = s)
    cache[[key]]
  }
})

# Quantiles by Hyndman and Fan's definition 5, row by row, with R's own code.
ref_row_quantiles <- function(X, p) t(apply(X, 1, stats::quantile, probs = p, type = 5, names = FALSE))
