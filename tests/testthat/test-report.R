# The report to share: one self-contained page, user strings escaped, every
# region indexed, and a real browser shows it without errors.

report_fixture <- local({
  res <- NULL
  function() {
    if (is.null(res)) {
      d <- front_sim(45)
      set.seed(4)
      names_ <- c("North & South \"Coast\"", "<script>alert('x')</script>", "Z\u00fcrich", "Region 4")
      df <- do.call(rbind, lapply(seq_along(names_), function(i)
        data.frame(area = names_[i], date = d$data$date, cases = rpois(45, 3 + 4 * i))))
      df$cases[df$area == "Region 4"][5] <- 2.5                      # this region fails
      r <- estimate_rt_many(df, by = "area", serial_interval = d$si, scores = FALSE)
      r$fits[[1]]$alerts <- "the last count is far below its one-day-ahead predictive band: likely an <incomplete> report"
      nd <- utils::tail(d$data$date, 5)
      r$fits[[2]]$nowcast <- data.frame(date = nd, reported = c(9, 8, 6, 3, 1), median = c(9, 9, 9, 8, 9),
                                        lower_50 = c(9, 8, 7, 6, 5), upper_50 = c(9, 10, 11, 11, 12),
                                        lower_95 = c(9, 8, 6, 4, 2), upper_95 = c(10, 12, 14, 16, 19))
      r$fits[[2]]$delays <- data.frame(delay = 0:3, probability = c(0.4, 0.3, 0.2, 0.1))
      res <<- list(many = r, names = names_[1:3])
    }
    res
  }
})

test_that("base64 follows the standard's test vectors", {
  enc <- function(s) vrox:::base64_encode(charToRaw(s))
  expect_equal(vapply(c("", "f", "fo", "foo", "foob", "fooba", "foobar"), enc, ""),
               c("", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"), ignore_attr = TRUE)
  bytes <- as.raw(0:255)
  expect_equal(vrox:::base64_encode(bytes), paste0(
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q",
    "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch",
    "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy",
    "8/T19vf4+fr7/P3+/w=="))
})

test_that("the report is one self-contained file with every region, its user strings escaped", {
  fx <- report_fixture()
  f <- tempfile(fileext = ".html")
  set.seed(1)
  expect_invisible(vrox_report(fx$many, f, horizon = 7, ndraws = 200))
  html <- paste(readLines(f, encoding = "UTF-8"), collapse = "\n")
  # nothing outside the file: no links, external scripts, styles or images
  expect_false(grepl("<link|<script[^>]+src=|src=\"(?!data:image/png;base64,)|url\\(|https?://", html, perl = TRUE))
  imgs <- regmatches(html, gregexpr("<img [^>]*>", html))[[1]]
  expect_length(imgs, 3 + 1 + 1)                           # a figure per region, the chart, a nowcast
  expect_true(all(grepl("src=\"data:image/png;base64,iVBORw0KGgo", imgs, fixed = TRUE)))
  expect_true(all(grepl("loading=\"lazy\"", imgs, fixed = TRUE)))
  # the names appear escaped, never raw
  expect_false(grepl("<script>alert", html, fixed = TRUE))
  expect_true(grepl("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;", html, fixed = TRUE))
  expect_true(grepl("North &amp; South &quot;Coast&quot;", html, fixed = TRUE))
  expect_true(grepl("Z\u00fcrich", html, fixed = TRUE))
  expect_true(grepl("likely an &lt;incomplete&gt; report", html, fixed = TRUE))
  # the index links every region to its section
  for (i in 1:3) expect_true(grepl(sprintf("<li><a href=\"#r%d\">", i), html, fixed = TRUE) &&
                               grepl(sprintf("<section class=\"region\" id=\"r%d\">", i), html, fixed = TRUE))
  # the nowcast, the failed region, the version
  expect_true(grepl("Nowcast of the latest days", html, fixed = TRUE))
  expect_true(grepl("Reporting delays used by the nowcast", html, fixed = TRUE))
  expect_true(grepl("Region 4: the fit failed: ", html, fixed = TRUE))
  expect_true(grepl(paste("vrox", utils::packageVersion("vrox")), html, fixed = TRUE))
  # a single fit, without a forecast
  one <- fx$many$fits[[3]]
  g <- tempfile(fileext = ".html")
  vrox_report(one, g, title = "One & only", forecast = FALSE)
  h1 <- paste(readLines(g, encoding = "UTF-8"), collapse = "\n")
  expect_true(grepl("<h1>One &amp; only</h1>", h1, fixed = TRUE))
  expect_false(grepl("Forecast of daily cases", h1, fixed = TRUE))
  bad <- list(list(quote(vrox_report(1:3, g)), "`x` must be a fit"),
              list(quote(vrox_report(one, file.path(tempfile(), "x.html"))), "does not exist"),
              list(quote(vrox_report(one, NA_character_)), "`file` must be a single file name"),
              list(quote(vrox_report(one, g, forecast = "yes")), "`forecast` must be TRUE, FALSE or a forecast"))
  for (b in bad) expect_error(eval(b[[1]]), b[[2]], fixed = TRUE, info = b[[2]])
})

test_that("the report opens in a headless browser: no console error, every image rendered, every region indexed", {
  browser <- find_browser()
  if (!nzchar(browser))
    skip("no headless browser: install Debian's chromium (make deps does, as root), or name one with VROX_BROWSER")
  fx <- report_fixture()
  f <- tempfile(fileext = ".html")
  set.seed(1)
  vrox_report(fx$many, f, horizon = 7, ndraws = 200)
  res <- run_browser(browser, with_page_checks(f), "--dump-dom")
  chk <- page_checks(res)
  expect_false(is.null(chk), info = paste(c(paste("status", res$status, "; lines of output", length(res$stdout)),
                                             utils::tail(res$stderr, 5)), collapse = "\n"))
  expect_equal(chk$console, character(0))
  expect_equal(chk$images, 5L)
  expect_equal(chk$broken, 0L)
  expect_equal(chk$index, fx$names)
  # the same probe sees a broken image and a script error
  bad <- tempfile(fileext = ".html")
  writeLines(c("<html><body><nav id=\"index\"><a>only</a></nav>", "<img src=\"data:image/png;base64,AAAA\">",
               "<script>undefined_function();</script>", "</body></html>"), bad)
  neg <- page_checks(run_browser(browser, with_page_checks(bad), "--dump-dom"))
  expect_equal(neg$broken, 1L)
  expect_match(neg$console, "undefined_function", all = FALSE)
  # the first screen, as a reader sees it (VROX_REPORT_SCREENSHOT keeps it)
  shot <- Sys.getenv("VROX_REPORT_SCREENSHOT", tempfile(fileext = ".png"))
  run_browser(browser, f, c(paste0("--screenshot=", shot), "--window-size=1280,900", "--hide-scrollbars"))
  expect_true(file.exists(shot))
  ihdr <- readBin(shot, "raw", 24L)
  expect_equal(readBin(ihdr[17:20], "integer", endian = "big"), 1280L)
  expect_equal(readBin(ihdr[21:24], "integer", endian = "big"), 900L)
})
