# Small helpers shared by the user-facing functions.

# Stop with a message that starts with the function's name.
abort <- function(fun, ...) stop(paste0(fun, ": ", ...), call. = FALSE)

# One of a few choices, as match.arg() takes it (the whole default vector
# means its first element; unique abbreviations are accepted), or an error
# naming the argument, the choices and the nearest one.
check_choice <- function(x, choices, fun, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (is.character(x) && length(x) == 1L && !is.na(x)) {
    i <- pmatch(x, choices)
    if (!is.na(i)) return(choices[i])
  }
  near <- if (is.character(x) && length(x) == 1L && !is.na(x)) nearest_name(x, choices)
  abort(fun, "`", arg, "` must be ", paste0("\"", choices, "\"", collapse = " or "), ", got ", show_value(x),
        if (!is.null(near)) paste0("; did you mean \"", near, "\"?") else ".")
}

is_flag <- function(x) is.logical(x) && length(x) == 1L && !is.na(x)

is_whole <- function(x) is.numeric(x) && all(is.finite(x)) && all(abs(x - round(x)) < 1e-8)

# A single positive whole number (days, draws, ...).
check_count <- function(x, fun, arg, what) {
  if (!is.numeric(x) || length(x) != 1L || !is.finite(x) || x < 1 || abs(x - round(x)) > 1e-8)
    abort(fun, "`", arg, "` must be a positive whole number", what, ", got ", show_value(x), ".")
  as.integer(round(x))
}

# A short printable form of a user value, for error messages.
show_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.function(x)) return("a function")
  if (is.list(x)) return(paste0("a list of length ", length(x)))
  if (length(x) == 0L) return(paste0("an empty ", class(x)[1L], " vector"))
  v <- if (is.character(x)) paste0("\"", x, "\"") else format(x)
  if (length(v) > 3L) v <- c(v[1:3], "...")
  paste(v, collapse = ", ")
}

# Every row of a matrix sorted in increasing order (a matrix of the same
# shape, whatever the number of columns).
sort_rows <- function(X) {
  if (ncol(X) <= 1L) return(X)
  t(apply(X, 1L, sort.int, method = "quick"))
}

# Quantiles of every row of a matrix, by Hyndman and Fan's definition 5 (the
# one the engines use for their own quantile summaries): the order statistics
# sit at probabilities (k - 0.5) / m and are interpolated linearly between.
row_quantiles <- function(X, probs) {
  m <- ncol(X)
  out <- matrix(NA_real_, nrow(X), length(probs))
  if (m == 0L || nrow(X) == 0L) return(out)
  h <- m * probs + 0.5
  lo <- pmin(pmax(floor(h), 1), m)
  hi <- pmin(lo + 1, m)
  w <- ifelse(h <= 1 | h >= m, 0, h - floor(h))
  # Only the order statistics the probabilities read, by a partial sort of
  # each row.
  idx <- sort(unique(c(lo, hi)))
  P <- matrix(apply(X, 1L, function(x) sort.int(x, partial = idx)[idx]), length(idx))
  a <- match(lo, idx); b <- match(hi, idx)
  out[] <- t(P[a, , drop = FALSE] + w * (P[b, , drop = FALSE] - P[a, , drop = FALSE]))
  out
}

# The gain h(psi) that turns the latent state into Rt, by the model's keyword.
# An unregistered keyword acts as the identity, as in the library.
gain_fun <- function(keyword) {
  big <- 709.782712893384
  texp <- function(x) {
    e <- exp(x)
    e[x >= big] <- .Machine$double.xmax
    e
  }
  switch(tolower(keyword),
         softplus = function(psi) log1p(texp(psi)),
         exponential = function(psi) texp(psi),
         ramp = function(psi) pmax(psi, 2.220446e-16),
         function(psi) psi)
}

# The psi at which the gain equals 1, so that P(Rt > 1) = P(psi > gain_at_one).
# Inverse of the gain, for values in its range.
gain_inverse <- function(keyword) {
  switch(tolower(keyword),
         softplus = function(r) ifelse(r > 30, r, log(expm1(pmax(r, 1e-300)))),
         exponential = function(r) log(r),
         function(r) r)
}

gain_at_one <- function(keyword) {
  switch(tolower(keyword), softplus = log(expm1(1)), exponential = 0, 1)
}

# The dates (or day numbers) of a fit, as a vector that prints and plots well.
format_day <- function(d) if (inherits(d, "Date")) format(d) else paste("day", d)

fmt <- function(x, digits = 2) formatC(x, digits = digits, format = "f")

# A data frame from equal-length columns, without data.frame()'s checks (the
# front door builds thousands of them in estimate_rt_many).
new_df <- function(...) {
  cols <- list(...)
  structure(cols, class = "data.frame", row.names = c(NA_integer_, -length(cols[[1L]])))
}
