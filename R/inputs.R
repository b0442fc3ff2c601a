# Reading the series the user gives: daily counts as a numeric vector, a data
# frame of dated counts (gaps become missing reports or zeros), a line list's
# dates (aggregated to daily counts), a sliding-window style frame with
# `dates` and `I` or `local` and `imported`, or an incidence2 object.

# Dates, counts (NA where a day's report is missing) and imported cases (0
# when none are given), checked. `rows` maps each day to the user's row (NA for
# a day that was filled in), for error messages.
read_series <- function(data, date_col = "date", count_col = "cases", fun = "estimate_rt", fill_gaps = NA,
                        date_format = NULL) {
  for (a in c("date_col", "count_col")) {
    v <- get(a)
    if (!is.character(v) || length(v) != 1L || is.na(v))
      abort(fun, "`", a, "` must be a single column name, got ", show_value(v), ".")
  }
  if (!is.atomic(fill_gaps) || length(fill_gaps) != 1L || !(is.na(fill_gaps) || (is.numeric(fill_gaps) && fill_gaps == 0)))
    abort(fun, "`fill_gaps` must be NA (a day missing from the data is a missing report) or 0 (a missing day ",
          "had no cases), got ", show_value(fill_gaps), ".")
  fill <- as.numeric(fill_gaps)
  if (!is.null(date_format) && (!is.character(date_format) || length(date_format) != 1L || is.na(date_format) ||
                                !nzchar(date_format)))
    abort(fun, "`date_format` must be a single format such as \"%d/%m/%Y\", got ", show_value(date_format), ".")

  if (inherits(data, "incidence2")) {
    data <- incidence_frame(data, fun)
    date_col <- "date"; count_col <- "cases"
    fill <- 0                                # incidence2 leaves out the days without cases
  }
  if (is.data.frame(data)) return(read_frame(data, date_col, count_col, fun, fill, date_format))
  if (is.numeric(data) && (is.null(dim(data)) || is.matrix(data) && ncol(data) == 1L)) {
    cases <- as.vector(data)
    if (is.integer(cases)) cases <- as.numeric(cases)
    if (length(cases) < 2L) abort(fun, "`data` must hold at least two days, got ", length(cases), ".")
    n <- length(cases)
    return(list(dates = seq_len(n), cases = cases, imported = numeric(n), what = "`data`", has_dates = FALSE,
                rows = seq_len(n), columns = c(date = date_col, cases = count_col)))
  }
  if (is.null(dim(data)) && (inherits(data, c("Date", "POSIXt", "factor")) || is.character(data)))
    return(read_line_list(data, fun, date_format, date_col, count_col))
  abort(fun, "`data` must be a numeric vector of daily counts, a vector of dates (one per case), or a data frame ",
        "with a date column and a count column, got ", class(data)[1L], ".")
}

read_frame <- function(data, date_col, count_col, fun, fill, date_format) {
  nm <- names(data)
  # The sliding-window tool's layout: `dates` with `I`, or with `local` and
  # `imported`. Recognised only where the default names are absent.
  if (!date_col %in% nm && date_col == "date" && "dates" %in% nm) date_col <- "dates"
  if (!count_col %in% nm && count_col == "cases") {
    if ("I" %in% nm) count_col <- "I" else if ("local" %in% nm) count_col <- "local"
  }
  miss <- setdiff(c(date_col, count_col), nm)
  if (length(miss) > 0L) {
    hint <- if (identical(miss, count_col) && date_col %in% nm)
      paste0("; for a line list (one row per case) give the date column alone, e.g. estimate_rt(data$", date_col, ", ...)")
    else ""
    abort(fun, "`data` has no column ", paste0("\"", miss, "\"", collapse = " and no column "),
          " (its columns: ", paste0("\"", nm, "\"", collapse = ", "),
          "); name the date and count columns with `date_col` and `count_col`", hint, ".")
  }
  what_d <- paste0("`data$", date_col, "`")
  what <- paste0("`data$", count_col, "`")
  dates <- as_dates(data[[date_col]], what_d, fun, date_format)
  cases <- count_column(data[[count_col]], what, fun)
  imp_col <- if ("imported" %in% nm && count_col != "imported") "imported" else NULL
  imported <- if (is.null(imp_col)) numeric(length(cases)) else count_column(data[[imp_col]], "`data$imported`", fun)
  if (!is.null(imp_col)) {
    bad <- which(is.na(imported) | imported < 0 | abs(imported - round(imported)) > 1e-8)
    if (length(bad) > 0L)
      abort(fun, "`data$imported` must hold non-negative whole counts of imported cases; ", show_value(imported[bad[1L]]),
            " on ", format_day(dates[bad[1L]]), " (row ", bad[1L], ").")
  }
  if (length(cases) < 2L) abort(fun, "`data` must hold at least two days, got ", length(cases), ".")
  check_daily(dates, what_d, fun)
  check_not_weekly(dates, what_d, fun)
  # Days missing between the first and the last date.
  rows <- seq_along(dates)
  span <- as.numeric(dates[length(dates)] - dates[1L])
  if (span + 1 > length(dates)) {
    all_days <- dates[1L] + 0:span
    at <- match(as.numeric(all_days), as.numeric(dates))
    filled <- sum(is.na(at))
    cases <- ifelse(is.na(at), fill, cases[at])
    imported <- ifelse(is.na(at), fill, imported[at])
    rows <- at
    dates <- all_days
    if (is.na(fill))
      message(fun, ": ", filled, " day", if (filled == 1L) " was" else "s were", " missing from ", what_d, " between ",
              format_day(dates[1L]), " and ", format_day(dates[length(dates)]),
              "; filled with NA (missing reports). Use fill_gaps = 0 if a missing day means no cases.")
  }
  list(dates = dates, cases = cases, imported = imported, what = what, has_dates = TRUE, rows = rows,
       columns = c(date = date_col, cases = count_col))
}

count_column <- function(x, what, fun) {
  if (is.logical(x) && all(is.na(x))) x <- as.numeric(x)
  if (!is.numeric(x)) abort(fun, what, " must hold numbers, got ", class(x)[1L], ".")
  as.numeric(x)
}

# A line list's dates (one per case) as complete daily counts from the first
# to the last date; days without a case count 0.
read_line_list <- function(x, fun, date_format, date_col, count_col) {
  d <- as_dates(x, "`data`", fun, date_format, allow_na = TRUE)
  na <- sum(is.na(d))
  if (na == length(d)) abort(fun, "`data` holds no date (every one of its ", length(d), " values is missing).")
  if (na > 0L) {
    message(fun, ": ", na, " case", if (na == 1L) "" else "s", " without a date in `data` left out.")
    d <- d[!is.na(d)]
  }
  first <- min(d)
  span <- as.numeric(max(d) - first)
  if (span < 1) abort(fun, "`data` must span at least two days; every case is dated ", format_day(first), ".")
  cases <- tabulate(as.integer(d - first) + 1L, nbins = span + 1L)
  n <- length(cases)
  list(dates = first + 0:span, cases = as.numeric(cases), imported = numeric(n), what = "`data`", has_dates = TRUE,
       rows = seq_len(n), columns = c(date = date_col, cases = count_col))
}

date_hint <- "Date, or text like \"2020-03-01\"; give `date_format` for other forms such as \"%d/%m/%Y\""

# Calendar days from Date, date-time, ISO text, text in `date_format`, factor or
# day numbers. A date-time keeps the calendar day of its own time zone.
as_dates <- function(x, what, fun, date_format = NULL, allow_na = FALSE) {
  if (is.factor(x)) x <- as.character(x)
  if (inherits(x, "Date")) {
    d <- as.Date(floor(as.numeric(x)), origin = "1970-01-01")
  } else if (inherits(x, "POSIXt")) {
    d <- as.Date(format(x, "%Y-%m-%d"))
  } else if (is.character(x)) {
    d <- parse_text_dates(x, what, fun, date_format)
  } else if (is.numeric(x) && !is.object(x)) {
    d <- x
  } else {
    d <- tryCatch(as.Date(x), error = function(e) NULL)
    if (!inherits(d, "Date") || length(d) != length(x))
      abort(fun, what, " must hold dates (", date_hint, "), got ", class(x)[1L], ".")
  }
  if (!allow_na) {
    bad <- which(is.na(d))
    if (length(bad) > 0L)
      abort(fun, what, " must hold a date on every row; row ", bad[1L], " has none (NA). Leave out the rows ",
            "without a date, or give the day's date.")
  }
  d
}

# Text dates: ISO form ("2020-03-01", optionally followed by a time) unless a
# `date_format` is given. Anything that does not parse is an error naming the
# row; empty text and NA are missing dates.
parse_text_dates <- function(x, what, fun, date_format) {
  s <- trimws(x)
  s[!is.na(s) & s == ""] <- NA
  if (is.null(date_format)) {
    iso <- grepl("^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}([T ][0-9:.]*(Z|[+-][0-9:]+)?)?$", s)
    d <- rep(as.Date(NA), length(s))
    d[iso] <- as.Date(sub("[T ].*$", "", s[iso]), format = "%Y-%m-%d", optional = TRUE)
    fmt_used <- "ISO form \"%Y-%m-%d\""
  } else {
    d <- as.Date(s, format = date_format, optional = TRUE)
    fmt_used <- paste0("the format \"", date_format, "\"")
  }
  bad <- which(!is.na(s) & is.na(d))
  if (length(bad) > 0L) {
    v <- s[bad[1L]]
    hint <- if (is.null(date_format) && grepl("^[0-9]{1,2}[/.-][0-9]{1,2}[/.-][0-9]{4}$", v))
      paste0(" For day/month/year text give date_format = \"%d", substr(gsub("[0-9]", "", v), 1, 1), "%m",
             substr(gsub("[0-9]", "", v), 1, 1), "%Y\" (or \"%m/%d/%Y\" for month first).")
    else if (is.null(date_format) && grepl("^[0-9]{4}/[0-9]{1,2}/[0-9]{1,2}$", v)) " Give date_format = \"%Y/%m/%d\"."
    else if (is.null(date_format)) " Give `date_format` for dates written in another form."
    else ""
    abort(fun, what, " must hold dates (", date_hint, "); row ", bad[1L], " holds \"", v, "\", which is not a date in ",
          fmt_used, ".", hint)
  }
  d
}

# Dates must be sorted and not repeated; the first offending date is named.
# Days missing in between are filled by read_frame.
check_daily <- function(dates, what, fun) {
  if (length(dates) < 2L) return(invisible())
  step <- as.numeric(diff(dates))
  first <- function(cond) { i <- which(cond); if (length(i)) i[1L] else 0L }
  show <- function(i) format_day(dates[i])
  if ((i <- first(step < 0)) > 0L)
    abort(fun, what, " must be sorted in increasing order: ", show(i + 1L), " (row ", i + 1L, ") comes after ",
          show(i), ".")
  if ((i <- first(step == 0)) > 0L)
    abort(fun, what, " must not repeat a date: ", show(i + 1L), " appears twice (rows ", i, " and ", i + 1L, "); ",
          "for a line list (one row per case) give the date column alone, e.g. estimate_rt(data$date, ...).")
  if ((i <- first(abs(step - round(step)) > 1e-8)) > 0L)
    abort(fun, what, " must hold whole days: ", show(i + 1L), " (row ", i + 1L, ") is not a whole number of days after ",
          show(i), ".")
  invisible()
}

# Weekly (or other multiple-of-7) counts read as daily ones would be nonsense:
# refuse them and say what to do.
check_not_weekly <- function(dates, what, fun) {
  step <- as.numeric(diff(dates))
  if (length(step) >= 1L && all(step %% 7 == 0)) {
    abort(fun, what, " steps by ", if (all(step == 7)) "7 days: these look like weekly counts" else
            "multiples of 7 days: these look like weekly counts with gaps", ", but estimate_rt needs daily counts. ",
          "Use daily data, or disaggregate each week's count to its seven days (for example spread evenly, or by a ",
          "known weekday pattern) and give the daily series.")
  }
  invisible()
}

# An incidence2 object as a data frame of `date` and `cases`: one count
# variable and no groups.
incidence_frame <- function(x, fun) {
  if (!requireNamespace("incidence2", quietly = TRUE))
    abort(fun, "`data` is an incidence2 object, but the incidence2 package is not installed.")
  ns <- asNamespace("incidence2")
  ask <- function(f) if (exists(f, envir = ns, inherits = FALSE)) tryCatch(get(f, envir = ns)(x), error = function(e) NULL)
  date_name <- ask("get_date_index_name"); if (is.null(date_name)) date_name <- ask("get_dates_name")
  count_name <- ask("get_count_value_name"); if (is.null(count_name)) count_name <- ask("get_counts_name")
  var_name <- ask("get_count_variable_name")
  groups <- ask("get_group_names")
  if (length(date_name) != 1L || length(count_name) < 1L)
    abort(fun, "`data` is an incidence2 object whose date and count columns could not be found.")
  if (length(groups) > 0L)
    abort(fun, "`data` is an incidence2 object grouped by ", paste0("\"", groups, "\"", collapse = ", "),
          "; fit the groups with estimate_rt_many(as.data.frame(data), by = \"", groups[1L],
          "\", date_col = \"", date_name, "\", count_col = \"", count_name[1L], "\", ...), or build the incidence ",
          "without groups.")
  df <- as.data.frame(x)
  if (length(count_name) > 1L)
    abort(fun, "`data` is an incidence2 object with several count columns (", paste(count_name, collapse = ", "),
          "); keep one.")
  if (length(var_name) == 1L && var_name %in% names(df) && length(unique(df[[var_name]])) > 1L)
    abort(fun, "`data` is an incidence2 object counting several variables (",
          paste0("\"", unique(df[[var_name]]), "\"", collapse = ", "), "); keep one, e.g. with subset().")
  dates <- df[[date_name]]
  if (!inherits(dates, c("Date", "POSIXt")))
    dates <- tryCatch(as.Date(dates), error = function(e)
      abort(fun, "`data` is an incidence2 object whose dates (class ", class(dates)[1L], ") are not days; ",
            "build it with interval = \"day\"."))
  o <- order(dates)
  data.frame(date = dates[o], cases = as.numeric(df[[count_name]])[o])
}
