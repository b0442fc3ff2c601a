# A report to share: one self-contained HTML page for a fit or a
# many-regions result. Everything is inline (styles, a few lines of script for
# sorting and filtering, the plots as base64 PNG), so the file opens in any
# browser without a server or a network, and can be sent as it is.
#
# What it holds, per region: the headline (with the caveat where the latest Rt
# is the prior), the fit's alerts, one figure with the incidence, the forecast
# fan and Rt, the latest days, the nowcast where one was made; for the whole
# page: the latest Rt of every region sorted, an index, the methods and
# settings needed to reproduce the result, and the warnings raised.
#
# Every string that comes from the user (region names, column names, alerts,
# settings) is escaped before it enters the page; element ids are numbers.

vrox_report <- function(x, file = "report.html", title = NULL, forecast = TRUE, horizon = 14, ndraws = 1000,
                        width = 720, height = 520) {
  fun <- "vrox_report"
  if (!inherits(x, c("vrox_rt", "vrox_rt_many")))
    abort(fun, "`x` must be a fit from estimate_rt() or estimate_rt_many(), got ", class(x)[1L], ".")
  if (!is.character(file) || length(file) != 1L || is.na(file) || !nzchar(file))
    abort(fun, "`file` must be a single file name, got ", show_value(file), ".")
  if (!dir.exists(dirname(file))) abort(fun, "the folder of `file`, \"", dirname(file), "\", does not exist.")
  if (!is.null(title) && (!is.character(title) || length(title) != 1L || is.na(title)))
    abort(fun, "`title` must be a single string, got ", show_value(title), ".")
  horizon <- check_count(horizon, fun, "horizon", " of days")
  ndraws <- check_count(ndraws, fun, "ndraws", " of forecast draws")
  width <- check_count(width, fun, "width", " of pixels")
  height <- check_count(height, fun, "height", " of pixels")
  fits <- if (inherits(x, "vrox_rt")) list(x) else x$fits
  names(fits) <- if (inherits(x, "vrox_rt")) (if (is.null(title)) "Series" else title) else names(x$fits)
  errors <- if (inherits(x, "vrox_rt_many")) x$errors else NULL
  fcs <- report_forecasts(fits, forecast, horizon, ndraws, fun)
  if (is.null(title)) title <- if (length(fits) == 1L && is.null(errors)) "Rt report" else "Rt report by region"
  dev <- report_device(width, height)
  regions <- unlist(lapply(seq_along(fits), function(i) region_section(fits[[i]], names(fits)[i], i, fcs[[i]], dev)))
  page <- c(page_head(title),
            page_header(title, fits, errors),
            overview_section(fits, errors, dev),
            if (length(fits) > 1L) index_section(names(fits)),
            regions,
            methods_section(fits),
            warnings_section(fits, errors, fcs),
            page_foot())
  con <- file(file, open = "w", encoding = "UTF-8")
  on.exit(close(con))
  writeLines(page, con, useBytes = FALSE)
  invisible(normalizePath(file))
}

# Forecasts of every region: computed (TRUE), none (FALSE), or given as a
# forecast of the fit or a many-regions forecast. A region whose forecast fails
# gets its error message instead, shown in the warnings.
report_forecasts <- function(fits, forecast, horizon, ndraws, fun) {
  if (isFALSE(forecast)) return(vector("list", length(fits)))
  if (inherits(forecast, "vrox_forecast") && length(fits) == 1L) return(list(forecast))
  if (inherits(forecast, "vrox_forecast_many")) return(lapply(names(fits), function(g) forecast$forecasts[[g]]))
  if (!isTRUE(forecast))
    abort(fun, "`forecast` must be TRUE, FALSE or a forecast from predict() on `x`, got ", show_value(forecast), ".")
  lapply(fits, function(f) tryCatch(stats::predict(f, horizon = horizon, ndraws = ndraws),
                                    error = function(e) conditionMessage(e)))
}

# The PNG device of the figures (cairo where R has it: no display needed).
report_device <- function(width, height) {
  type <- if (isTRUE(capabilities("cairo"))) "cairo" else getOption("bitmapType")
  list(width = width, height = height, type = type)
}

# A figure drawn by `draw()` as an inline PNG, loaded lazily.
png_img <- function(draw, dev, alt, width = dev$width, height = dev$height) {
  tmp <- tempfile(fileext = ".png")
  on.exit(unlink(tmp))
  grDevices::png(tmp, width = width, height = height, res = 96, type = dev$type, pointsize = 11)
  ok <- tryCatch({ draw(); TRUE }, error = function(e) conditionMessage(e), finally = grDevices::dev.off())
  if (!isTRUE(ok)) return(sprintf("<p class=\"warn\">The figure could not be drawn: %s</p>", html_escape(ok)))
  b64 <- base64_encode(readBin(tmp, "raw", file.size(tmp)))
  sprintf("<img loading=\"lazy\" decoding=\"async\" width=\"%d\" height=\"%d\" alt=\"%s\" src=\"data:image/png;base64,%s\">",
          width, height, html_escape(alt), b64)
}

# Base64 of raw bytes (RFC 4648), three bytes to four characters at a time.
base64_encode <- function(bytes) {
  abc <- c(LETTERS, letters, 0:9, "+", "/")
  n <- length(bytes)
  if (n == 0L) return("")
  pad <- (3L - n %% 3L) %% 3L
  b <- as.integer(c(bytes, as.raw(rep(0L, pad))))
  i <- seq(1L, length(b), by = 3L)
  v <- b[i] * 65536L + b[i + 1L] * 256L + b[i + 2L]
  out <- matrix(abc[c(v %/% 262144L, (v %/% 4096L) %% 64L, (v %/% 64L) %% 64L, v %% 64L) + 1L], nrow = 4L, byrow = TRUE)
  out <- as.vector(out)
  if (pad > 0L) out[length(out) - seq_len(pad) + 1L] <- "="
  paste(out, collapse = "")
}

html_escape <- function(x) {
  x <- gsub("&", "&amp;", as.character(x), fixed = TRUE)
  x <- gsub("<", "&lt;", x, fixed = TRUE)
  x <- gsub(">", "&gt;", x, fixed = TRUE)
  x <- gsub("\"", "&quot;", x, fixed = TRUE)
  gsub("'", "&#39;", x, fixed = TRUE)
}

# An HTML table from a data frame of text (escaped here); `raw` names columns
# whose cells are already HTML.
html_table <- function(df, class = "", raw = character(0), sortable = FALSE, num = character(0)) {
  th <- vapply(names(df), function(k) sprintf("<th%s>%s</th>", if (k %in% num) " class=\"num\"" else "", html_escape(k)),
               character(1))
  cells <- vapply(names(df), function(k) {
    v <- as.character(df[[k]]); v[is.na(v)] <- ""
    sprintf("<td%s>%s</td>", if (k %in% num) " class=\"num\"" else "", if (k %in% raw) v else html_escape(v))
  }, character(nrow(df)))
  rows <- if (nrow(df)) apply(matrix(cells, nrow = nrow(df)), 1L, paste, collapse = "") else character(0)
  c(sprintf("<table class=\"%s\"%s><thead><tr>%s</tr></thead><tbody>", class,
            if (sortable) " data-sortable=\"1\"" else "", paste(th, collapse = "")),
    paste0("<tr>", rows, "</tr>"), "</tbody></table>")
}

fmt_num <- function(x, digits = 2) ifelse(is.finite(x), formatC(x, digits = digits, format = "f"), "")

pct_text <- function(r) ifelse(is.finite(r), sprintf("%+.1f%%", 100 * r), "")

time_text <- function(dbl, hlv) {
  ifelse(is.finite(dbl), sprintf("doubles in %.0f d", dbl), ifelse(is.finite(hlv), sprintf("halves in %.0f d", hlv), ""))
}

# P(Rt > 1) as a coloured chip: likely growing, likely declining, uncertain,
# or the prior.
p_chip <- function(p, prior) {
  cls <- ifelse(prior, "prior", ifelse(p >= 0.9, "up", ifelse(p <= 0.1, "down", "mid")))
  sprintf("<span class=\"chip %s\">%s</span>", cls, fmt_num(p))
}

# The latest row of every fit, with what the table and the cards show.
latest_rows <- function(fits) {
  rows <- lapply(seq_along(fits), function(i) {
    f <- fits[[i]]; r <- f$rt; last <- r[nrow(r), ]
    data.frame(id = i, region = names(fits)[i], date = format_day(last$date),
               week = sum(utils::tail(r$cases, 7L), na.rm = TRUE), median = last$Rt_median,
               lower = last$Rt_lower_95, upper = last$Rt_upper_95, p = last$prob_above_1,
               g = if (is.null(last$growth_median)) NA_real_ else last$growth_median,
               glo = if (is.null(last$growth_lower_95)) NA_real_ else last$growth_lower_95,
               ghi = if (is.null(last$growth_upper_95)) NA_real_ else last$growth_upper_95,
               dbl = if (is.null(last$doubling_time)) NA_real_ else last$doubling_time,
               hlv = if (is.null(last$halving_time)) NA_real_ else last$halving_time,
               prior = any(is_uninformed(last)), alerts = length(fit_alerts(f)), stringsAsFactors = FALSE)
  })
  do.call(rbind, rows)
}

page_head <- function(title) {
  c("<!DOCTYPE html>", "<html lang=\"en\">", "<head>", "<meta charset=\"utf-8\">",
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">",
    sprintf("<title>%s</title>", html_escape(title)), "<style>", report_css, "</style>", "</head>", "<body>")
}

report_css <- "
body{margin:0;font-family:'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif;color:#1d2733;background:#f4f6f8;line-height:1.45}
main{max-width:1120px;margin:0 auto;padding:0 24px 48px}
header.top{background:#0b3c5d;color:#fff;padding:22px 0 18px}
header.top .in{max-width:1120px;margin:0 auto;padding:0 24px}
header.top h1{margin:0 0 4px;font-size:26px;font-weight:600}
header.top p{margin:0;color:#c9dbe8;font-size:14px}
.cards{display:flex;flex-wrap:wrap;gap:12px;margin:18px 0 4px}
.card{background:#fff;border-radius:6px;padding:10px 16px;min-width:130px;box-shadow:0 1px 2px rgba(0,0,0,.08);border-top:4px solid #8aa1b4}
.card b{display:block;font-size:24px}.card span{font-size:12.5px;color:#55606b}
.card.up{border-color:#c0392b}.card.down{border-color:#2e8b57}.card.mid{border-color:#d4a017}.card.prior{border-color:#9aa3ab}.card.fail{border-color:#7b1f1f}
section{background:#fff;border-radius:6px;margin:18px 0;padding:14px 20px 18px;box-shadow:0 1px 2px rgba(0,0,0,.08)}
h2{font-size:19px;margin:4px 0 10px;color:#0b3c5d}h3{font-size:15px;margin:14px 0 6px;color:#0b3c5d}
p.note{font-size:13px;color:#55606b;margin:4px 0 10px}
table{border-collapse:collapse;font-size:13.5px;width:100%}
th{background:#e8eef3;text-align:left;padding:6px 8px;font-weight:600;border-bottom:1px solid #c8d3dc}
table[data-sortable] th{cursor:pointer}th[data-dir=asc]:after{content:' \\25B2'}th[data-dir=desc]:after{content:' \\25BC'}
td{padding:5px 8px;border-bottom:1px solid #e6ebef}tbody tr:nth-child(even){background:#fafbfc}
td.num,th.num{text-align:right;font-variant-numeric:tabular-nums}
.chip{display:inline-block;min-width:38px;text-align:center;border-radius:10px;padding:1px 7px;font-weight:600;font-size:12.5px}
.chip.up{background:#f6d5d1;color:#8e2418}.chip.down{background:#d3ecdd;color:#1d6b40}.chip.mid{background:#f7ebc6;color:#7a5b00}.chip.prior{background:#e4e7ea;color:#55606b}
.tag{font-size:11.5px;border-radius:3px;padding:1px 5px;margin-left:4px;background:#e4e7ea;color:#3d4750}.tag.flag{background:#fbe3c8;color:#7a3e00}
.headline{font-size:15px;margin:2px 0 8px}.caveat{background:#eef1f4;border-left:4px solid #9aa3ab;padding:6px 10px;font-size:13.5px;margin:6px 0}
.alert{background:#fff4e5;border-left:4px solid #e08a00;padding:6px 10px;font-size:13.5px;margin:6px 0}
.warn{background:#fdecea;border-left:4px solid #c0392b;padding:6px 10px;font-size:13.5px;margin:6px 0}
img{max-width:100%;height:auto;display:block;margin:8px 0}
nav#index ul{columns:4 180px;list-style:none;padding:0;margin:8px 0;font-size:13.5px}nav#index li{padding:1px 0}
a{color:#1b5e8c;text-decoration:none}a:hover{text-decoration:underline}
input#filter{padding:5px 8px;border:1px solid #c8d3dc;border-radius:4px;width:240px}
.top-link{font-size:12.5px;float:right}footer{font-size:12px;color:#6b7580;text-align:center;padding:10px}
dl.kv{display:grid;grid-template-columns:max-content 1fr;gap:3px 14px;font-size:13.5px}dl.kv dt{color:#55606b}dl.kv dd{margin:0}
pre{background:#f4f6f8;padding:8px;font-size:12.5px;overflow:auto}
"

page_header <- function(title, fits, errors) {
  l <- latest_rows(fits)
  last <- range(vapply(fits, function(f) { d <- f$rt$date; as.numeric(d[length(d)]) }, 0))
  dated <- inherits(fits[[1L]]$rt$date, "Date")
  upto <- if (!dated) paste("day", last[2L]) else format(as.Date(last[2L], origin = "1970-01-01"), "%d %B %Y")
  ok <- !l$prior
  card <- function(n, label, cls) sprintf("<div class=\"card %s\"><b>%d</b><span>%s</span></div>", cls, n, label)
  c("<header class=\"top\"><div class=\"in\">", sprintf("<h1>%s</h1>", html_escape(title)),
    sprintf("<p>Time-varying reproduction number Rt from daily counts, data up to %s &middot; %s &middot; generated %s with vrox %s</p>",
            html_escape(upto), html_escape(method_phrase(fits[[1L]])), format(Sys.time(), "%d %B %Y %H:%M"),
            html_escape(as.character(utils::packageVersion("vrox")))),
    "</div></header>", "<main>", "<div class=\"cards\">",
    if (length(fits) > 1L || !is.null(errors)) card(length(fits), "regions fitted", ""),
    card(sum(ok & l$p >= 0.9), "likely growing, P(Rt &gt; 1) &ge; 0.9", "up"),
    card(sum(ok & l$p > 0.1 & l$p < 0.9), "uncertain", "mid"),
    card(sum(ok & l$p <= 0.1), "likely declining, P(Rt &gt; 1) &le; 0.1", "down"),
    if (any(l$prior)) card(sum(l$prior), "latest Rt not informed by the data", "prior"),
    if (NROW(errors) > 0L) card(nrow(errors), "regions failed", "fail"),
    "</div>")
}

method_phrase <- function(f) {
  sprintf("engine \"%s\", %s Rt", f$method, if (identical(f$type, "case")) "case" else "instantaneous")
}

overview_section <- function(fits, errors, dev) {
  l <- latest_rows(fits)
  l <- l[order(l$prior, -l$median), , drop = FALSE]
  notes <- paste0(ifelse(l$prior, "<span class=\"tag\">prior</span>", ""),
                  ifelse(l$alerts > 0, sprintf("<span class=\"tag flag\">%d alert%s</span>", l$alerts,
                                               ifelse(l$alerts == 1, "", "s")), ""))
  tab <- data.frame(Region = sprintf("<a href=\"#r%d\">%s</a>", l$id, html_escape(l$region)), `Last day` = l$date,
                    `Cases, last 7 days` = format(l$week, big.mark = ","), Rt = fmt_num(l$median),
                    `95% band` = paste0(fmt_num(l$lower), "-", fmt_num(l$upper)), `P(Rt > 1)` = p_chip(l$p, l$prior),
                    `Growth per day (95%)` = ifelse(is.finite(l$g) & !l$prior, paste0(pct_text(l$g), " [", pct_text(l$glo), ", ",
                                                                            pct_text(l$ghi), "]"), ""),
                    `Doubling or halving` = time_text(l$dbl, l$hlv), Notes = notes, check.names = FALSE)
  forest <- NULL
  if (length(fits) > 1L) {
    many <- structure(list(fits = fits, errors = if (is.null(errors)) data.frame(region = character(0)) else errors),
                      class = "vrox_rt_many")
    h <- max(260L, 18L * length(fits) + 130L)
    img <- png_img(function() plot(many), dev, "Latest Rt by region", width = dev$width, height = h)
    forest <- if (length(fits) > 25L) c("<details><summary>Latest Rt of every region, as a chart</summary>", img, "</details>")
              else img
  }
  c("<section id=\"latest\">", "<h2>Latest Rt</h2>",
    "<p class=\"note\">Rt on the last day of each series: the median and 95% band of the posterior, the probability that Rt exceeds 1, and the daily growth rate implied by the serial interval. A doubling or halving time is shown only where the growth rate's band excludes 0. Sorted by Rt; click a column to sort by it.</p>",
    html_table(tab, "latest", raw = c("Region", "P(Rt > 1)", "Notes"), sortable = TRUE,
               num = c("Cases, last 7 days", "Rt", "P(Rt > 1)")),
    forest, "</section>")
}

index_section <- function(regions) {
  items <- sprintf("<li><a href=\"#r%d\">%s</a></li>", seq_along(regions), html_escape(regions))
  c("<nav id=\"index\" class=\"section\"><section>", sprintf("<h2>Regions (%d)</h2>", length(regions)),
    "<input id=\"filter\" type=\"search\" placeholder=\"Filter regions\" aria-label=\"Filter regions\">",
    "<ul>", items, "</ul>", "</section></nav>")
}

region_section <- function(fit, name, i, fc, dev) {
  r <- fit$rt
  hl <- headline_text(r)
  head <- if (length(hl) > 1L) c(sprintf("<p class=\"caveat\">%s</p>", html_escape(hl[1L])),
                                 sprintf("<p class=\"headline\">%s</p>", html_escape(hl[-1L])))
          else sprintf("<p class=\"headline\">%s</p>", html_escape(hl))
  alerts <- sprintf("<p class=\"alert\">&#9888; %s</p>", html_escape(fit_alerts(fit)))
  fc_ok <- if (inherits(fc, "vrox_forecast")) fc else NULL
  fig <- png_img(function() plot(fit, forecast = fc_ok,
                                 main = sprintf("Daily cases%s", if (!is.null(fc_ok)) sprintf(" and a %d-day forecast", fc_ok$horizon) else "")),
                 dev, paste("Daily cases and Rt:", name))
  tail_r <- utils::tail(r, 7L)
  days <- data.frame(Date = format_day(tail_r$date), Cases = ifelse(is.na(tail_r$cases), "missing", format(tail_r$cases, big.mark = ",")),
                     Rt = fmt_num(tail_r$Rt_median), `50% band` = paste0(fmt_num(tail_r$Rt_lower_50), "-", fmt_num(tail_r$Rt_upper_50)),
                     `95% band` = paste0(fmt_num(tail_r$Rt_lower_95), "-", fmt_num(tail_r$Rt_upper_95)),
                     `P(Rt > 1)` = p_chip(tail_r$prob_above_1, is_uninformed(tail_r)), check.names = FALSE)
  fc_tab <- if (!is.null(fc_ok)) {
    f <- fc_ok$forecast
    c("<h3>Forecast of daily cases</h3>",
      html_table(data.frame(Date = format_day(f$date), Median = format(f$median, big.mark = ","),
                            `50% band` = paste0(f$lower_50, "-", f$upper_50), `95% band` = paste0(f$lower_95, "-", f$upper_95),
                            check.names = FALSE)[unique(c(1L, which(seq_len(nrow(f)) %% 7L == 0L), nrow(f))), , drop = FALSE],
                 "small", num = "Median"))
  }
  c(sprintf("<section class=\"region\" id=\"r%d\">", i), "<a class=\"top-link\" href=\"#latest\">back to the table</a>",
    sprintf("<h2>%s</h2>", html_escape(name)), head, alerts, fig, "<h3>Latest days</h3>",
    html_table(days, "small", raw = "P(Rt > 1)", num = c("Cases", "Rt")), fc_tab,
    nowcast_block(fit, dev, name), scales_line(fit), "</section>")
}

scales_line <- function(fit) {
  sc <- fit$scales$summary
  if (is.null(sc) || !nrow(sc)) return(NULL)
  lab <- c(W = "random-walk variance W", rho = "negative-binomial size rho")
  txt <- vapply(seq_len(nrow(sc)), function(k)
    sprintf("%s %s [%s-%s]", if (sc$scale[k] %in% names(lab)) lab[[sc$scale[k]]] else sc$scale[k],
            format(signif(sc$estimate[k], 3)), format(signif(sc$lower_95[k], 3)), format(signif(sc$upper_95[k], 3))),
    character(1))
  sprintf("<p class=\"note\">Scales learned from the data (posterior estimate, 95%% interval): %s.</p>",
          html_escape(paste(txt, collapse = "; ")))
}

# The nowcast, where the fit made one: the counts reported so far and the
# nowcast of what will be reported, with the delay distribution used.
nowcast_block <- function(fit, dev, name) {
  nc <- fit$nowcast
  need <- c("date", "reported", "median", "lower_50", "upper_50", "lower_95", "upper_95")
  if (!is.data.frame(nc) || !all(need %in% names(nc)) || !nrow(nc)) return(NULL)
  fig <- png_img(function() draw_nowcast(nc), dev, paste("Nowcast:", name), height = round(dev$height * 0.6))
  tab <- utils::tail(nc, 7L)
  c("<h3>Nowcast of the latest days</h3>",
    "<p class=\"note\">Counts of the last days are still incomplete: the nowcast estimates what will be reported once every delayed report is in.</p>",
    fig, html_table(data.frame(Date = format_day(tab$date), Reported = tab$reported, Nowcast = fmt_num(tab$median, 0),
                               `95% band` = paste0(fmt_num(tab$lower_95, 0), "-", fmt_num(tab$upper_95, 0)),
                               check.names = FALSE), "small", num = c("Reported", "Nowcast")),
    delays_block(fit$delays))
}

draw_nowcast <- function(nc) {
  dated <- inherits(nc$date, "Date")
  ylim <- range(0, nc$reported, nc$upper_95, na.rm = TRUE)
  left <- left_margin(list(ylim))
  op <- graphics::par(mar = c(4, left, 2.5, 1), mgp = c(2.6, 0.7, 0))
  on.exit(graphics::par(op))
  key <- list(l = c("reported so far", "nowcast median", "nowcast 50%", "nowcast 95%"), lwd = c(4, 2, NA, NA),
              col = c(.pal$cases, .pal$fc, NA, NA), pch = NA, fill = c(NA, NA, .pal$fc50, .pal$fc95))
  date_panel(range(nc$date), ylim, "Cases per day", "Reported counts and nowcast", dated, key = key,
             occupied = list(x = c(nc$date, nc$date), y = c(nc$reported, nc$upper_95)))
  draw_incidence(nc$date, nc$reported)
  band(nc$date, nc$lower_95, nc$upper_95, .pal$fc95)
  band(nc$date, nc$lower_50, nc$upper_50, .pal$fc50)
  graphics::lines(nc$date, nc$median, lwd = 2, col = .pal$fc)
  legend_key(key)
}

# The delays a nowcast used, in whatever form the fit keeps them: a table as
# a table, anything else as printed.
delays_block <- function(delays) {
  if (is.null(delays)) return(NULL)
  body <- if (is.data.frame(delays)) html_table(utils::head(delays, 30L), "small")
          else sprintf("<pre>%s</pre>", html_escape(paste(utils::capture.output(print(delays)), collapse = "\n")))
  c("<details><summary>Reporting delays used by the nowcast</summary>", body, "</details>")
}

# What is needed to reproduce the result: engine and its settings, model,
# serial interval, the data's range, the versions.
methods_section <- function(fits) {
  f <- fits[[1L]]
  si <- f$serial_interval
  rng <- range(unlist(lapply(fits, function(g) as.numeric(g$rt$date[c(1L, nrow(g$rt))]))))
  dated <- inherits(f$rt$date, "Date")
  day <- function(v) if (dated) format(as.Date(v, origin = "1970-01-01")) else paste("day", v)
  mk <- f$model$model
  kv <- c(Engine = sprintf("\"%s\" (%s)", f$method, method_label(f$method)),
          `Reproduction number` = if (identical(f$type, "case")) "case reproduction number h(psi_t)" else
            "instantaneous: expected cases of a day per unit of infectiousness",
          `Serial interval` = describe_si(si),
          `Observation model` = paste(if (is.null(mk$obs_dist)) "nbinom" else mk$obs_dist, "counts,",
                                      if (is.null(mk$gain_func)) "softplus" else mk$gain_func, "gain"),
          `Weekday effects` = weekday_text(fits),
          `Scales W and rho` = if (!is.null(f$scales)) "learned from each series' evidence over a grid (see each region)" else "fixed by the model",
          `Data` = sprintf("%s to %s; %d series; columns \"%s\" and \"%s\"", day(rng[1L]), day(rng[2L]), length(fits),
                           f$columns[["date"]], f$columns[["cases"]]),
          `Fitting time` = sprintf("%.1f s in all", sum(vapply(fits, function(g) g$elapsed[["total"]], 0))),
          `Software` = sprintf("vrox %s, %s, %s", utils::packageVersion("vrox"), R.version.string, R.version$platform),
          `Random numbers` = "R's generator: set.seed() before the fits (and the report, whose forecasts draw) reproduces them")
  st <- f$settings
  shown <- vapply(st, function(v) if (is.atomic(v) && length(v) <= 6L) paste(format(v), collapse = ", ") else
    paste0("<", class(v)[1L], " of length ", length(v), ">"), character(1))
  c("<section id=\"methods\">", "<h2>Methods and settings</h2>",
    "<p class=\"note\">Counts y<sub>t</sub> are negative binomial with mean s<sub>t</sub> &sum;<sub>l</sub> &phi;<sub>l</sub> y<sub>t-l</sub> h(&psi;<sub>t-l+1</sub>): past counts weighted by the serial interval &phi;, each day's cohort multiplied by its reproduction number h(&psi;), s<sub>t</sub> a weekday reporting factor; &psi; moves as a random walk. Days whose Rt the data do not inform carry the prior (95% band about 0.22-2.58) and are shaded in the figures.</p>",
    "<dl class=\"kv\">", sprintf("<dt>%s</dt><dd>%s</dd>", html_escape(names(kv)), html_escape(kv)), "</dl>",
    "<h3>Engine settings</h3>",
    html_table(data.frame(Setting = names(st), Value = unname(shown), stringsAsFactors = FALSE), "small"),
    "</section>")
}

method_label <- function(m) {
  switch(m, lba = "linear Bayes filter and smoother, paths by backward sampling",
         ffbs = "particle filter with backward sampling", tfs = "two-filter particle smoother",
         pl = "particle learning", mcs = "particle smoother (mcs)", mcmc = "MCMC disturbance sampler",
         hva = "hybrid variational Bayes", m)
}

weekday_text <- function(fits) {
  k <- sum(vapply(fits, function(g) !is.null(g$weekday_effects), logical(1)))
  if (length(fits) == 1L) return(if (k) "estimated from the counts" else "none")
  sprintf("estimated in %d of %d series (where the counts show a weekday pattern)", k, length(fits))
}

# Warnings and alerts the fits raised, failed regions and forecasts.
warnings_section <- function(fits, errors, fcs) {
  items <- character(0)
  for (i in seq_along(fits)) {
    f <- fits[[i]]
    link <- sprintf("<a href=\"#r%d\">%s</a>: ", i, html_escape(names(fits)[i]))
    w <- c(f$warnings, fit_alerts(f), if (is.null(f$warnings)) convergence_text(f$diagnostics, f$method),
           if (is.character(fcs[[i]])) paste("the forecast failed:", fcs[[i]]))
    if (length(w)) items <- c(items, paste0("<li>", if (length(fits) > 1L) link, html_escape(unique(w)), "</li>"))
  }
  if (NROW(errors) > 0L)
    items <- c(items, sprintf("<li class=\"failed\">%s: the fit failed: %s</li>", html_escape(errors$region),
                              html_escape(errors$message)))
  c("<section id=\"warnings\">", "<h2>Warnings and alerts</h2>",
    if (length(items)) c("<ul>", items, "</ul>") else "<p class=\"note\">None: the fits raised no warning or alert.</p>",
    "</section>")
}

convergence_text <- function(dg, method) {
  bad <- c(if (is.numeric(dg$rhat_max) && is.finite(dg$rhat_max) && dg$rhat_max > 1.05)
             sprintf("max split R-hat of Rt %.2f (> 1.05)", dg$rhat_max),
           if (is.numeric(dg$ess_min) && is.finite(dg$ess_min) && dg$ess_min < 100)
             sprintf("min effective sample size of Rt %.0f (< 100)", dg$ess_min))
  if (length(bad)) sprintf("the \"%s\" draws may not have converged: %s", method, paste(bad, collapse = ", "))
}

page_foot <- function() {
  c("</main>", sprintf("<footer>Made with vrox %s. Self-contained: this file needs no network or server.</footer>",
                       html_escape(as.character(utils::packageVersion("vrox")))),
    "<script>", report_js, "</script>", "</body>", "</html>")
}

# Sorting of the tables by a click on a column, and the index's filter.
report_js <- "
(function () {
  document.querySelectorAll('table[data-sortable]').forEach(function (table) {
    table.querySelectorAll('th').forEach(function (th, col) {
      th.addEventListener('click', function () {
        var body = table.tBodies[0], rows = Array.prototype.slice.call(body.rows);
        var asc = th.getAttribute('data-dir') !== 'asc';
        table.querySelectorAll('th').forEach(function (h) { h.removeAttribute('data-dir'); });
        th.setAttribute('data-dir', asc ? 'asc' : 'desc');
        var key = function (r) { var t = r.cells[col].textContent.trim(), n = parseFloat(t.replace(/,/g, ''));
                                 return isNaN(n) ? t.toLowerCase() : n; };
        rows.sort(function (a, b) {
          var x = key(a), y = key(b), s;
          if (typeof x === typeof y) s = x < y ? -1 : (x > y ? 1 : 0); else s = typeof x === 'number' ? -1 : 1;
          return asc ? s : -s;
        });
        rows.forEach(function (r) { body.appendChild(r); });
      });
    });
  });
  var f = document.getElementById('filter');
  if (f) f.addEventListener('input', function () {
    var q = f.value.toLowerCase();
    document.querySelectorAll('#index li').forEach(function (li) {
      li.style.display = li.textContent.toLowerCase().indexOf(q) >= 0 ? '' : 'none';
    });
  });
})();
"
