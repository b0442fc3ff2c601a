# Growth rate, doubling and halving times from Rt.
#
# With the serial-interval weights w_l of lags 1..L as the model uses them, the
# Euler-Lotka relation 1/R = sum_l w_l exp(-r l) ties the reproduction number R
# to the exponential growth rate r per day. Its right side is decreasing in r,
# so r is increasing in R: the bands of r are r of the bands of R.

add_growth <- function(rt_table, si) {
  g <- growth_from_rt(list(median = rt_table$Rt_median, lower = rt_table$Rt_lower_95, upper = rt_table$Rt_upper_95),
                      si_weights(si))
  rt_table$growth_median <- g$median
  rt_table$growth_lower_95 <- g$lower
  rt_table$growth_upper_95 <- g$upper
  # A doubling (halving) time only where the data say the epidemic grows
  # (shrinks): the growth rate's 95% band above (below) 0. Where the band
  # straddles 0, as on the days the data do not inform and wherever Rt is
  # near 1, log(2) / r of a median near 0 is a time of hundreds or thousands
  # of days that the data do not support.
  m <- g$median
  u <- if ("informed" %in% names(rt_table)) !is.na(rt_table$informed) & !rt_table$informed else FALSE
  up <- !is.na(m) & !u & !is.na(g$lower) & g$lower > 0
  down <- !is.na(m) & !u & !is.na(g$upper) & g$upper < 0
  rt_table$doubling_time <- ifelse(up, log(2) / m, NA_real_)
  rt_table$halving_time <- ifelse(down, -log(2) / m, NA_real_)
  rt_table
}

# r for every R of a list of vectors, solved together. Each root lies in a
# bracket given by the weights' smallest and largest lags (on either side of
# the root log M(r) is bounded by straight lines of those slopes); r is taken
# on a grid spanning the brackets, interpolated at every R, then polished by
# Newton steps on f(r) = log M(r) + log R, a convex decreasing function of r,
# so the steps converge from any start. R = 0 gives -Inf, R = Inf gives Inf,
# NA stays NA.
growth_from_rt <- function(Rs, w, grid = 128L, tol = 1e-12) {
  lens <- lengths(Rs)
  R <- as.numeric(unlist(Rs, use.names = FALSE))
  out <- rep(NA_real_, length(R))
  out[!is.na(R) & R == 0] <- -Inf
  out[!is.na(R) & R == Inf] <- Inf
  ok <- which(is.finite(R) & R > 0)
  if (length(ok) > 0L) {
    lags <- which(w > 0)
    lw <- log(w[lags] / sum(w[lags]))
    lR <- log(R[ok]) + log(sum(w[lags]))      # the weights, renormalised, and R scaled alike
    span <- range(lags)
    # M(r) = sum_l w_l exp(-r l), each term scaled by exp(-shift) with shift the
    # largest of -r l, so that no exp overflows.
    terms <- function(r) {
      shift <- pmax(-r * span[1L], -r * span[2L])
      list(E = exp(outer(-r, lags) - shift + rep(lw, each = length(r))), shift = shift)
    }
    br <- range(outer(range(lR), span, `/`))
    rg <- seq(br[1L] - 1e-9, br[2L] + 1e-9, length.out = grid)
    tg <- terms(rg)
    r <- stats::spline(-(tg$shift + log(rowSums(tg$E))), rg, xout = lR, method = "hyman")$y
    r <- pmin(pmax(r, br[1L]), br[2L])
    todo <- seq_along(r)
    for (k in 1:60) {
      t <- terms(r[todo])
      s <- rowSums(t$E)
      f <- t$shift + log(s) + lR[todo]
      r[todo] <- r[todo] + f * s / as.vector(t$E %*% lags)  # f' = -(mean lag under the tilted weights)
      todo <- todo[abs(f) > tol]
      if (length(todo) == 0L) break
    }
    out[ok] <- r
  }
  split_as(out, lens, names(Rs))
}

split_as <- function(x, lens, nm) {
  ends <- cumsum(lens)
  out <- lapply(seq_along(lens), function(i) x[seq_len(lens[i]) + ends[i] - lens[i]])
  names(out) <- nm
  out
}
