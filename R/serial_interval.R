# The serial interval in the forms people have it: a mean and sd (a lognormal
# or negative binomial discretised to days), a probability vector over days, or
# a set of candidates (ranges of mean and sd, or several probability vectors)
# that expresses the uncertainty about it.

# The model allows at most this many daily lags.
si_max_lag <- 50L

serial_interval <- function(mean, sd, family = c("lognorm", "nbinom"), pmf = NULL, n_grid = 3) {
  fun <- "serial_interval"
  if (!is.null(pmf)) {
    if (!missing(mean) || !missing(sd))
      abort(fun, "give either `mean` and `sd` or `pmf`, not both.")
    return(si_from_pmf(pmf, fun))
  }
  if (missing(mean) || missing(sd))
    abort(fun, "give the serial interval's `mean` and `sd` in days, or its daily probabilities as `pmf`.")
  family <- check_choice(family, c("lognorm", "nbinom"), fun, "family")
  g <- mean_sd_grid(mean, sd, n_grid, fun)      # (R/delay.R)
  # The model's shortest lag is one day: a serial interval shorter than that
  # would put nearly all its weight on lag 1, and Rt would be that of a one-day
  # serial interval, whatever was asked for.
  if (min(mean) < 1)
    abort(fun, "`mean` must be at least 1 day: the model counts by day, and its shortest serial interval is 1 day, ",
          "got ", show_value(mean), ". For a serial interval shorter than a day, counts by day cannot tell Rt apart; ",
          "use counts at a finer time step.")
  if (is.null(g)) return(si_parametric(mean, sd, family, fun))
  set <- lapply(seq_len(nrow(g)), function(i) {
    tryCatch(si_parametric(g$mean[i], g$sd[i], family, fun), error = function(e)
      abort(fun, "the candidate with mean ", format(g$mean[i]), " and sd ", format(g$sd[i]), " of the ranges fails: ",
            sub("^serial_interval: ", "", conditionMessage(e))))
  })
  centre <- si_parametric(base::mean(range(mean)), base::mean(range(sd)), family, fun)
  centre$set <- set
  centre$range <- list(mean = range(mean), sd = range(sd))
  centre
}

# A lognormal or negative binomial serial interval from its mean and sd.
si_parametric <- function(mean, sd, family, fun) {
  m <- as.numeric(mean); s <- as.numeric(sd)
  max_lag <- si_max_lag; min_lag <- 2L; p <- 0.995
  if (family == "lognorm") {
    # Mean and variance of log(SI) for a lognormal with mean m and variance s^2;
    # day d carries the probability of (d - 1, d].
    lag <- as.numeric(serial2lognorm(m, s^2))
    q <- stats::qlnorm(p, lag[1], sqrt(lag[2]))
    nlag <- as.integer(min(max_lag, max(min_lag, trunc(q))))
    mass <- stats::plnorm(nlag, lag[1], sqrt(lag[2]))
    implied <- c(m, s)
  } else {
    # Day l carries the probability of l - 1 failures of a negative binomial with
    # size r (a whole number in the weights) and failure probability kappa:
    # SI mean 1 + r kappa / (1 - kappa), variance r kappa / (1 - kappa)^2.
    a <- m - 1
    if (a <= 0 || s^2 <= a)
      abort(fun, "the negative binomial family needs `mean` > 1 and `sd`^2 > `mean` - 1 ",
            "(got mean ", m, ", sd ", s, "); use family = \"lognorm\".")
    r <- max(1, round(a^2 / (s^2 - a)))
    kappa <- a / (r + a)                 # keeps the mean exact for the rounded size
    lag <- c(kappa, r)
    # The size is a whole number, so the sd is matched only approximately, and
    # not at all where the size asked for is below 1 (sd^2 far above the mean).
    sd_got <- sqrt(r * kappa) / (1 - kappa)
    if (abs(sd_got - s) > 0.1 * s)
      abort(fun, sprintf(paste0("the negative binomial family takes a whole-number size (at least 1), and with mean %s ",
                                "the nearest it gives has sd %s days, not %s (it would need size %.2g); use ",
                                "family = \"lognorm\", or give the daily probabilities as `pmf`."),
                         format(m), format(signif(sd_got, 3)), format(s), a^2 / (s^2 - a)))
    q <- stats::qnbinom(p, size = r, prob = 1 - kappa)
    nlag <- as.integer(min(max_lag, max(min_lag, trunc(q))))
    mass <- stats::pnbinom(nlag - 1, size = r, prob = 1 - kappa)
    implied <- c(1 + r * kappa / (1 - kappa), sqrt(r * kappa) / (1 - kappa))
  }
  if (mass < 0.5)
    abort(fun, sprintf("the %d daily lags the model allows hold only %.1f%% of this serial interval's probability; ", nlag,
                       100 * mass), "the model cannot use a serial interval this long.")
  if (mass < 0.95)
    warning(sprintf(paste0("serial_interval: the %d daily lags the model allows hold only %.0f%% of this serial ",
                           "interval's probability; the lag weights are not renormalised, so Rt will be biased upwards."),
                    nlag, 100 * mass), call. = FALSE)
  structure(list(mean = m, sd = s, family = family, lag = lag, nlag = nlag, mass = mass, implied = implied),
            class = "vrox_si")
}

# A discrete serial interval from one probability vector (lag 0 first), or a
# set of them from a list or a matrix with one vector per column; the centre of
# a set is their average, the mixture of the candidates.
si_from_pmf <- function(pmf, fun) {
  if (is.data.frame(pmf)) pmf <- as.list(pmf)
  if (is.matrix(pmf)) {
    if (ncol(pmf) == 1L) pmf <- as.vector(pmf)
    else pmf <- lapply(seq_len(ncol(pmf)), function(j) pmf[, j])
  }
  if (is.list(pmf)) {
    if (length(pmf) == 0L) abort(fun, "`pmf` holds no probability vector.")
    dropped <- 0L
    ws <- lapply(seq_along(pmf), function(j) {
      w <- pmf_weights(pmf[[j]], paste0("`pmf` (vector ", j, ")"), fun)
      if (attr(w, "lag0") > 0) dropped <<- dropped + 1L
      w
    })
    if (dropped > 0L)
      message("serial_interval: the weight of lag 0 (the first element) was not 0 in ", dropped, " of the ",
              length(ws), " vectors of `pmf`; it was dropped and the rest renormalised (the model has no ",
              "same-day transmission).")
    L <- max(lengths(ws))
    pad <- function(w) c(as.vector(w), rep(0, L - length(w)))
    set <- lapply(ws, function(w) si_discrete(pad(w)))
    centre <- si_discrete(rowMeans(vapply(ws, pad, numeric(L))))
    centre$set <- set
    return(centre)
  }
  w <- pmf_weights(pmf, "`pmf`", fun)
  if (attr(w, "lag0") > 0)
    message(sprintf(paste0("serial_interval: the weight of lag 0 (the first element of `pmf`), %s, was dropped and ",
                           "the rest renormalised: the model has no same-day transmission."), format(attr(w, "lag0"))))
  si_discrete(as.vector(w))
}

# Weights of lags 1..L from a probability vector that starts at lag 0: checked,
# lag 0 dropped (its weight is kept in the attribute "lag0"), trailing zeros
# dropped, renormalised to sum 1.
pmf_weights <- function(p, what, fun) {
  if (!is.numeric(p) || !is.null(dim(p)) && length(dim(p)) > 1L)
    abort(fun, what, " must be a numeric vector of daily probabilities starting at lag 0, got ", show_value(p), ".")
  p <- as.numeric(p)
  if (length(p) < 2L)
    abort(fun, what, " must hold the weights of lag 0 and at least lag 1 (it starts at lag 0), got ", length(p),
          " value", if (length(p) == 1L) "" else "s", ".")
  bad <- which(!is.finite(p) | p < 0)
  if (length(bad) > 0L)
    abort(fun, what, " must hold non-negative finite probabilities; element ", bad[1L], " (lag ", bad[1L] - 1L,
          ") is ", show_value(p[bad[1L]]), ".")
  w <- p[-1L]
  if (sum(w) <= 0) abort(fun, what, " puts no weight on any lag from 1 day on.")
  L <- max(which(w > 0))
  if (L > si_max_lag) {
    cut <- sum(w[-seq_len(si_max_lag)]) / sum(w)
    if (cut > 0.05)
      abort(fun, what, sprintf(" puts %.1f%% of its weight beyond the %d daily lags the model allows.", 100 * cut,
                               si_max_lag))
    warning(sprintf("serial_interval: %s puts %.2f%% of its weight beyond lag %d, the longest the model allows; it was cut there and renormalised.",
                    what, 100 * cut, si_max_lag), call. = FALSE)
    L <- si_max_lag
  }
  w <- w[seq_len(L)]
  structure(w / sum(w), lag0 = p[1L])
}

# A "discrete" serial interval from the weights of lags 1..L (summing to 1).
si_discrete <- function(w) {
  if (length(w) < 2L) w <- c(w, 0)        # the model needs at least two lags
  l <- seq_along(w)
  m <- sum(l * w)
  s <- sqrt(sum((l - m)^2 * w))
  structure(list(mean = m, sd = s, family = "discrete", lag = as.numeric(serial2lognorm(m, max(s, 0.3)^2)),
                 nlag = length(w), mass = 1, implied = c(m, s), weights = w),
            class = "vrox_si")
}

si_family_name <- function(si) {
  switch(si$family, lognorm = "lognormal", nbinom = "negative binomial", discrete = "discrete", si$family)
}

# One line describing a serial interval (and its candidates), for prints.
describe_si <- function(si) {
  out <- sprintf("%s, mean %s d, sd %s d (%d lags)", si_family_name(si), format(signif(si$mean, 3)),
                 format(signif(si$sd, 3)), si$nlag)
  if (length(si$set) > 0L) out <- paste0(out, sprintf("; %d candidates", length(si$set)))
  out
}

print.vrox_si <- function(x, ...) {
  if (length(x$set) > 0L) {
    ms <- vapply(x$set, `[[`, numeric(1), "mean"); ss <- vapply(x$set, `[[`, numeric(1), "sd")
    cat(sprintf("Serial interval (%s): a set of %d candidates, mean %s-%s days, sd %s-%s days\n", si_family_name(x),
                length(x$set), format(signif(min(ms), 3)), format(signif(max(ms), 3)), format(signif(min(ss), 3)),
                format(signif(max(ss), 3))))
    cat(sprintf("  centre: mean %s days, sd %s days, %d daily lags\n", format(signif(x$mean, 3)),
                format(signif(x$sd, 3)), x$nlag))
    return(invisible(x))
  }
  cat(sprintf("Serial interval (%s): mean %s days, sd %s days\n", si_family_name(x), format(signif(x$mean, 4)),
              format(signif(x$sd, 4))))
  if (x$family == "lognorm") {
    cat(sprintf("  lag parameters: mu = %.4g, sigma2 = %.4g (mean and variance of the log)\n", x$lag[1], x$lag[2]))
  } else if (x$family == "nbinom") {
    cat(sprintf("  lag parameters: kappa = %.4g, r = %d; implied mean %.3g, sd %.3g days\n",
                x$lag[1], as.integer(x$lag[2]), x$implied[1], x$implied[2]))
  } else {
    w <- x$weights
    shown <- paste(formatC(utils::head(w, 10L), digits = 3, format = "g"), collapse = " ")
    cat(sprintf("  weights of lags 1-%d: %s%s\n", x$nlag, shown, if (length(w) > 10L) " ..." else ""))
  }
  cat(sprintf("  %d daily lags, holding %.1f%% of the probability\n", x$nlag, 100 * x$mass))
  invisible(x)
}

# Settings of the model that carry a serial interval.
si_model_settings <- function(si, model) {
  if (identical(si$family, "discrete")) {
    # The model takes the discrete weights directly. Its lag distribution is
    # set to the lognormal matched to the same mean and sd, cut at the same
    # number of lags, for anything that reads the lag parameters.
    model$model$lag_dist <- "lognorm"
    model$param$lag <- si$lag
    model$param$lag_prob_thres <- stats::plnorm(si$nlag + 0.5, si$lag[1L], sqrt(si$lag[2L]))
    model$lag_weights <- as.numeric(si$weights)
    return(model)
  }
  model$model$lag_dist <- si$family
  model$param$lag <- si$lag
  model
}

# Weights of lags 1..nlag as the model uses them: the lognormal puts
# P(d - 1 < X <= d) on day d, the negative binomial the probability of d - 1
# failures, and a discrete serial interval its own weights.
si_weights <- function(si) {
  L <- si$nlag
  switch(si$family,
         discrete = as.numeric(si$weights),
         lognorm = diff(stats::plnorm(0:L, si$lag[1L], sqrt(si$lag[2L]))),
         nbinom = stats::dnbinom(0:(L - 1L), size = si$lag[2L], prob = 1 - si$lag[1L]),
         stop("unknown serial interval family"))
}
