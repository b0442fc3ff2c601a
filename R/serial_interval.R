serial_interval <- function(mean, sd, family = c("lognorm", "nbinom")) {
  fun <- "serial_interval"
  family <- match.arg(family)
  for (a in c("mean", "sd")) {
    v <- get(a)
    if (!is.numeric(v) || length(v) != 1L || !is.finite(v) || v <= 0)
      abort(fun, "`", a, "` must be a single positive number of days, got ", show_value(v), ".")
  }
  m <- as.numeric(mean); s <- as.numeric(sd)
  max_lag <- 50L; min_lag <- 2L; p <- 0.995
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


print.vrox_si <- function(x, ...) {
  fam <- if (x$family == "lognorm") "lognormal" else "negative binomial"
  cat(sprintf("Serial interval (%s): mean %s days, sd %s days\n", fam, format(x$mean), format(x$sd)))
  if (x$family == "lognorm") {
    cat(sprintf("  lag parameters: mu = %.4g, sigma2 = %.4g (mean and variance of the log)\n", x$lag[1], x$lag[2]))
  } else {
    cat(sprintf("  lag parameters: kappa = %.4g, r = %d; implied mean %.3g, sd %.3g days\n",
                x$lag[1], as.integer(x$lag[2]), x$implied[1], x$implied[2]))
  }
  cat(sprintf("  %d daily lags, holding %.1f%% of the probability\n", x$nlag, 100 * x$mass))
  invisible(x)
}

# Settings of the model that carry a serial interval.
si_model_settings <- function(si, model) {
  model$model$lag_dist <- si$family
  model$param$lag <- si$lag
  model
}
