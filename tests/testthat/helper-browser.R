# A headless Chromium for the tests that open a page as a person would: the
# one named by the option "vrox.browser" or the environment variable
# VROX_BROWSER, else the first of chromium, chromium-browser, google-chrome on
# the PATH; "" where there is none.
find_browser <- function() {
  given <- c(getOption("vrox.browser", ""), Sys.getenv("VROX_BROWSER"))
  given <- given[nzchar(given)]
  if (length(given)) return(unname(Sys.which(given[1L])))
  found <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
  found <- found[nzchar(found)]
  if (length(found)) unname(found[1L]) else ""
}

# Runs the browser on a local file with `mode` (the extra arguments, e.g.
# "--dump-dom"); returns its standard output and error as lines.
run_browser <- function(browser, file, mode, budget = 5000) {
  profile <- tempfile("chromium-profile-")
  dir.create(profile)
  on.exit(unlink(profile, recursive = TRUE))
  out <- tempfile(); err <- tempfile()
  root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  args <- c("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", if (root) "--no-sandbox",
            paste0("--user-data-dir=", profile), "--enable-logging=stderr", "--v=0",
            paste0("--virtual-time-budget=", budget), mode, paste0("file://", normalizePath(file)))
  status <- system2(browser, shQuote(args), stdout = out, stderr = err, timeout = 120)
  list(status = status, stdout = readLines(out, warn = FALSE), stderr = readLines(err, warn = FALSE))
}

# A copy of a page with a script that, once the page and its images have
# loaded, writes what a reader would see into the page: how many images there
# are, which of them did not render, and the names listed in the index. The
# copy loads its images at once (a lazy image loads when scrolled to, which a
# page that nobody scrolls never does).
with_page_checks <- function(file) {
  page <- readLines(file, warn = FALSE, encoding = "UTF-8")
  page <- gsub("loading=\"lazy\"", "loading=\"eager\"", page, fixed = TRUE)
  probe <- "<script>
window.addEventListener('load', function () {
  var imgs = Array.prototype.slice.call(document.images);
  var bad = imgs.filter(function (i) { return !(i.complete && i.naturalWidth > 0); });
  var lines = ['images\\t' + imgs.length, 'broken\\t' + bad.length];
  document.querySelectorAll('#index a').forEach(function (a) { lines.push('index\\t' + a.textContent); });
  var pre = document.createElement('pre'); pre.id = 'page-check'; pre.textContent = lines.join('\\n');
  document.body.appendChild(pre);
});
</script>"
  end <- max(grep("</body>", page, fixed = TRUE))
  copy <- tempfile(fileext = ".html")
  writeLines(c(page[seq_len(end - 1L)], probe, page[end:length(page)]), copy, useBytes = TRUE)
  copy
}

# What the probe wrote, from the dumped page, and the console messages.
page_checks <- function(res) {
  dom <- paste(res$stdout, collapse = "\n")
  txt <- regmatches(dom, regexpr("(?s)<pre id=\"page-check\">.*?</pre>", dom, perl = TRUE))
  if (!length(txt)) return(NULL)
  txt <- sub("^<pre id=\"page-check\">", "", sub("</pre>$", "", txt))
  txt <- gsub("&lt;", "<", gsub("&gt;", ">", txt, fixed = TRUE), fixed = TRUE)
  txt <- gsub("&nbsp;", "\u00a0", gsub("&amp;", "&", txt, fixed = TRUE), fixed = TRUE)
  kv <- strsplit(strsplit(txt, "\n", fixed = TRUE)[[1]], "\t", fixed = TRUE)
  get <- function(k) vapply(Filter(function(p) p[1] == k, kv), `[`, "", 2)
  list(images = as.integer(get("images")), broken = as.integer(get("broken")), index = get("index"),
       console = grep("CONSOLE", res$stderr, value = TRUE))
}
