# Reading the series the user gives: daily counts as a numeric vector, a data
# frame of dated counts (gaps become missing reports or zeros), a line list's
# dates (aggregated to daily counts), counts by date from table() or tapply(),
# a sliding-window style frame with `dates` and `I` or `local` and `imported`,
# or an incidence2 object.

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
  if (is_named_counts(data)) {
    # table(onset) counts cases, so a date it leaves out had none; tapply()
    # of counts by date leaves out the dates the data lacked, which are
    # missing reports unless `fill_gaps` says otherwise.
    if (inherits(data, "table")) fill <- 0
    data <- named_counts_frame(data, fun)
    date_col <- "date"; count_col <- "cases"
  }
  if (is.data.frame(data)) return(read_frame(data, date_col, count_col, fun, fill, date_format))
  if (is.table(data) || is.array(data) && length(dim(data)) > 1L && !is.matrix(data) ||
      is.matrix(data) && ncol(data) > 1L)
    abort(fun, "`data` is a ", length(dim(data)), "-way ", if (is.table(data)) "table" else "array",
          " (dimensions ", paste(dim(data), collapse = " x "), "); give one series of daily counts, or fit the ",
          "columns of a date-by-region table with estimate_rt_many(as.data.frame(data, responseName = \"cases\"), ",
          "by = ...).")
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
  check_step(dates, what_d, fun)
  check_isolated(dates, rep(1, length(dates)), seq_along(dates), what_d, "row", fun)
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
    if (is.na(fill))
      message(fun, ": ", filled, " day", if (filled == 1L) " was" else "s were", " missing from ", what_d, " (",
              describe_days(all_days[is.na(at)]), "); filled with NA (missing reports). Use fill_gaps = 0 if a ",
              "missing day means no cases.")
    dates <- all_days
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
  pos <- which(!is.na(d))
  if (na > 0L) {
    message(fun, ": ", na, " case", if (na == 1L) "" else "s", " without a date in `data` left out.")
    d <- d[pos]
  }
  first <- min(d)
  span <- as.numeric(max(d) - first)
  if (span < 1) abort(fun, "`data` must span at least two days; every case is dated ", format_day(first), ".")
  days <- sort(unique(d))
  at <- match(as.numeric(d), as.numeric(days))
  check_isolated(days, tabulate(at, nbins = length(days)), split(pos, factor(at, levels = seq_along(days))),
                 "`data`", "case", fun)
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

# Counts at a regular step of k > 1 days (weekly, or every other day) read as
# daily ones would be nonsense: every day between would become a missing
# report, or a count of k days would be explained by one day's infectiousness.
# Refuse them and say what to do.
check_step <- function(dates, what, fun) {
  step <- as.numeric(diff(dates))
  if (length(step) < 1L || any(step == 1)) return(invisible())
  k <- Reduce(gcd, step)
  if (k <= 1) return(invisible())
  if (k %% 7 == 0)
    abort(fun, what, " steps by ", if (all(step == 7)) "7 days: these look like weekly counts" else
            "multiples of 7 days: these look like weekly counts with gaps", ", but estimate_rt needs daily counts. ",
          "Use daily data, or disaggregate each week's count to its seven days (for example spread evenly, or by a ",
          "known weekday pattern) and give the daily series.")
  abort(fun, what, " steps by ", if (all(step == k)) paste(k, "days") else paste0("multiples of ", k, " days"),
        ": the counts come every ", k, " days, but estimate_rt needs daily counts. If each is the count of ", k,
        " days, disaggregate it to its days; if each is one day's count and the days between were not reported, ",
        "add those days with NA counts.")
}

gcd <- function(a, b) if (b == 0) a else gcd(b, a %% b)

# Days listed as "2021-03-05 to 2021-03-07, 2021-03-20 and 2021-04-02" (runs
# of consecutive days joined), the first few runs only.
describe_days <- function(days, max_runs = 3L) {
  v <- as.numeric(days)
  run <- cumsum(c(TRUE, diff(v) != 1))
  from <- days[!duplicated(run)]
  to <- days[!duplicated(run, fromLast = TRUE)]
  txt <- ifelse(from == to, format_day(from), paste(format_day(from), "to", format_day(to)))
  k <- length(txt)
  if (k > max_runs) txt <- c(txt[seq_len(max_runs)], paste(k - max_runs, "more stretch", if (k - max_runs > 1L) "es" else ""))
  if (length(txt) == 1L) return(txt)
  paste0(paste(txt[-length(txt)], collapse = ", "), " and ", txt[length(txt)])
}

# A date far from all the others, such as a mistyped year, would have the
# engines fit every empty day in between (thousands of them) without a word.
# `days` are the sorted distinct days, `weight` the cases (or rows) on each,
# `rows` the user's rows of each day (a list, or a vector). Where one gap of
# empty days leaves a small part of the data (at most 2 cases or 5%) apart
# from the rest: a gap of a year or more is refused, a shorter one as long as
# the rest's own span (and at least 60 days) is warned about.
check_isolated <- function(days, weight, rows, what, unit, fun) {
  if (length(days) < 3L) return(invisible())
  v <- as.numeric(days)
  gap <- diff(v) - 1
  i <- which.max(gap)
  side <- list(seq_len(i), (i + 1L):length(v))
  small <- which.min(vapply(side, function(s) sum(weight[s]), 0))
  few <- side[[small]]
  rest <- side[[3L - small]]
  if (sum(weight[few]) > max(2, 0.05 * sum(weight))) return(invisible())
  rest_span <- diff(range(v[rest])) + 1
  if (gap[i] < max(60, rest_span)) return(invisible())
  r <- unlist(if (is.list(rows)) rows[few] else rows[few])
  n_few <- sum(weight[few])
  where <- paste0(if (length(r) == 1L) paste0(" (row ", r, ", on ") else
                    paste0(" (rows ", paste(utils::head(r, 5L), collapse = ", "), if (length(r) > 5L) ", ..." else "", ", on "),
                  describe_days(days[few]), ")")
  msg <- paste0(what, " has ", n_few, " ", unit, if (n_few != 1) "s" else "", where, " ",
                format(gap[i] + 1, big.mark = ","), " days ", if (small == 1L) "before" else "after", " the other ",
                format(sum(weight[rest]), big.mark = ","), " (", format_day(days[rest[1L]]), " to ",
                format_day(days[rest[length(rest)]]), "): a mistyped date?")
  if (gap[i] >= 365)
    abort(fun, msg, " The series would span ", format(diff(range(v)) + 1, big.mark = ","), " days, nearly all empty. ",
          "Correct or drop ", if (n_few == 1) "it" else "them", ", or fit the two parts separately.")
  warning(fun, ": ", msg, " The empty days between are fitted too; correct or drop ",
          if (n_few == 1) "it" else "them", " if that is not so.", call. = FALSE)
  invisible()
}

# Counts by date as table() or tapply() give them: a one-way table or array
# (or a named numeric vector) whose names are the dates.
is_named_counts <- function(x) {
  d <- dim(x)
  (is.table(x) || is.array(x)) && length(d) == 1L ||
    is.numeric(x) && is.null(d) && !is.null(names(x)) && inherits(x, "table")
}

named_counts_frame <- function(x, fun) {
  nm <- if (length(dim(x)) == 1L) dimnames(x)[[1L]] else names(x)
  v <- as.vector(x)
  if (!is.numeric(v)) abort(fun, "`data` is a table or array of ", class(v)[1L], ", not of counts.")
  if (is.null(nm)) return(data.frame(date = seq_along(v), cases = as.numeric(v)))
  dates <- if (all(grepl("^-?[0-9]+$", nm))) as.numeric(nm) else nm
  o <- order(if (is.character(dates)) as_dates(dates, "the names of `data`", fun) else dates)
  data.frame(date = dates[o], cases = as.numeric(v)[o], stringsAsFactors = FALSE)
}

# The parts of an incidence2 object: its data frame and the names of its date,
# count, count-variable and group columns. Read through the package's
# accessors where it is installed, otherwise from the attributes it keeps them
# in, so that a saved object reads without the package.
incidence_parts <- function(x, fun) {
  ns <- if (requireNamespace("incidence2", quietly = TRUE)) asNamespace("incidence2") else NULL
  ask <- function(f, attr_name) {
    v <- if (!is.null(ns) && exists(f, envir = ns, inherits = FALSE))
      tryCatch(get(f, envir = ns)(x), error = function(e) NULL)
    if (is.null(v)) v <- attr(x, attr_name, exact = TRUE)
    if (is.null(v)) NULL else as.character(v)
  }
  date_name <- ask("get_date_index_name", "date_index")
  if (is.null(date_name)) date_name <- ask("get_dates_name", "dates")
  count_name <- ask("get_count_value_name", "count_value")
  if (is.null(count_name)) count_name <- ask("get_counts_name", "counts")
  df <- as.data.frame(unclass(x), stringsAsFactors = FALSE)
  if (length(date_name) != 1L || length(count_name) < 1L || !all(c(date_name, count_name) %in% names(df)))
    abort(fun, "`data` is an incidence2 object whose date and count columns could not be found.")
  if (length(count_name) > 1L)
    abort(fun, "`data` is an incidence2 object with several count columns (", paste(count_name, collapse = ", "),
          "); keep one.")
  var_name <- ask("get_count_variable_name", "count_variable")
  if (length(var_name) == 1L && var_name %in% names(df) && length(unique(df[[var_name]])) > 1L)
    abort(fun, "`data` is an incidence2 object counting several variables (",
          paste0("\"", unique(df[[var_name]]), "\"", collapse = ", "), "); keep one, e.g. with subset().")
  groups <- intersect(ask("get_group_names", "groups"), names(df))
  dates <- df[[date_name]]
  if (!inherits(dates, c("Date", "POSIXt")))
    dates <- tryCatch(as.Date(dates), error = function(e)
      abort(fun, "`data` is an incidence2 object whose dates (class ", class(dates)[1L], ") are not days; ",
            "build it with interval = \"day\"."))
  list(df = df, dates = as_dates(dates, "the dates of `data`", fun), counts = as.numeric(df[[count_name]]),
       groups = groups, date_name = date_name, count_name = count_name)
}

# An incidence2 object without groups as a data frame of `date` and `cases`.
incidence_frame <- function(x, fun) {
  p <- incidence_parts(x, fun)
  if (length(p$groups) > 0L)
    abort(fun, "`data` is an incidence2 object grouped by ", paste0("\"", p$groups, "\"", collapse = ", "),
          "; fit its groups with estimate_rt_many(data, serial_interval = ...), which reads them directly, or ",
          "build the incidence without groups.")
  o <- order(p$dates)
  data.frame(date = p$dates[o], cases = p$counts[o])
}

# A grouped incidence2 object as one series per group (groups of several
# columns are named "a / b"), every one over the same days: from the first to
# the last date of the whole object, the days a group has no row for counted
# as 0 (incidence2 leaves out the days without cases), so that every group's
# latest Rt is that of the same day.
incidence_groups <- function(x, fun) {
  p <- incidence_parts(x, fun)
  if (length(p$groups) == 0L) return(list(all = incidence_frame(x, fun)))
  key <- do.call(paste, c(unname(lapply(p$groups, function(g) as.character(p$df[[g]]))), sep = " / "))
  if (anyNA(p$df[p$groups])) key[!stats::complete.cases(p$df[p$groups])] <- "(missing)"
  ok <- !is.na(p$dates)
  all_days <- seq(min(p$dates[ok]), max(p$dates[ok]), by = "day")
  out <- lapply(split(seq_along(key)[ok], factor(key[ok], levels = unique(key[ok]))), function(i) {
    at <- match(as.numeric(p$dates[i]), as.numeric(all_days))
    v <- vapply(split(p$counts[i], factor(at, levels = seq_along(all_days))), sum, 0)
    data.frame(date = all_days, cases = unname(v))
  })
  out
}
