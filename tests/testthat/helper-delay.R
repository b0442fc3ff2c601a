# An outbreak seen through delays, simulated in plain R: renewal infections
# with a known Rt, then an incubation period and a reporting delay per case
# (gamma, rounded to days by the time of day of the infection). `known(cut)`
# gives the counts by onset of the cases reported by day `cut`.
delay_sim <- local({
  cache <- list()
  function(seed = 1, n = 90, R = function(t) ifelse(t <= 45, 1.5, 0.7), seed_cases = 30,
           incubation = c(5, 2.5), reporting = c(4, 3)) {
    key <- paste(seed, n, seed_cases, paste(deparse(R), collapse = ""), paste(incubation, reporting, collapse = ","))
    if (!is.null(cache[[key]])) return(cache[[key]])
    set.seed(seed)
    w <- diff(stats::pgamma(0:20, (4.7 / 2.9)^2, 4.7 / 2.9^2)); w <- w / sum(w)
    Rt <- R(seq_len(n))
    inf <- numeric(n); inf[1] <- seed_cases
    for (t in 2:n) {
      lam <- sum(w[seq_len(min(t - 1, 20))] * inf[t - seq_len(min(t - 1, 20))])
      inf[t] <- stats::rnbinom(1, size = 20, mu = Rt[t] * lam)
    }
    days <- function(k, m) { s <- (m[1] / m[2])^2; floor(stats::rgamma(k, s, s / m[1]) + stats::runif(k)) }
    day <- rep(seq_len(n), inf)
    onset <- day + days(length(day), incubation)
    report <- onset + days(length(day), reporting)
    ll <- data.frame(onset = onset, report = report)
    out <- list(Rt = Rt, infections = inf, linelist = ll, si = serial_interval(4.7, 2.9),
                incubation = delay(incubation[1], incubation[2], family = "gamma"),
                reporting = delay(reporting[1], reporting[2], family = "gamma"),
                known = function(cut) tabulate(onset[report <= cut & onset >= 1], nbins = cut),
                complete = function(cut) tabulate(onset[onset >= 1 & onset <= cut], nbins = cut))
    cache[[key]] <<- out
    out
  }
})
