# The main job, through the front door: estimate the time-varying reproduction
# number Rt of a bundled outbreak, score the fit, forecast a week ahead, score a
# forecast made mid-outbreak, and plot Rt and the forecast.
suppressPackageStartupMessages(library(vrox))
out_dir <- Sys.getenv("VROX_DEMO_DIR", "demo-output")
dir.create(out_dir, showWarnings = FALSE)

# --- 1. A check where the truth is known: simulate, fit, score -----------------
set.seed(2024)
si_sim <- serial_interval(mean = 4.7, sd = 2.8)  # the serial interval of the simulation and of the fit
m <- vrox_default_model()
m$zero$inflated <- FALSE
m$season <- NULL
m$param$lag <- si_sim$lag
sim <- vrox_simulate(m, 150, 20, NULL)
sim_fit <- estimate_rt(as.vector(sim$y), si_sim)   # the series starts with the 20 cases of day 1
r <- as.data.frame(sim_fit)[-1, ]                  # day 1 has no past counts
truth <- as.vector(sim$Rt)[-1]
is95 <- with(r, mean(Rt_upper_95 - Rt_lower_95 + 40 * pmax(Rt_lower_95 - truth, 0) + 40 * pmax(truth - Rt_upper_95, 0)))
cat(sprintf("Simulated series (151 days, default model), linear Bayes fit in %.3f s\n", sim_fit$elapsed[["fit"]]))
cat(sprintf("  Rt: coverage of the 95%% band %.2f, RMSE of the median %.3f, interval score %.3f\n\n",
            mean(truth >= r$Rt_lower_95 & truth <= r$Rt_upper_95), sqrt(mean((r$Rt_median - truth)^2)), is95))

# --- 2. Measles in Hagelloch, 1861 -----------------------------------------------
data(hagelloch, package = "vrox")
si <- serial_interval(mean = 11.7, sd = 2)          # measles serial interval
set.seed(1)
fit <- estimate_rt(hagelloch, si)
cat("Measles, Hagelloch 1861 (", nrow(hagelloch), " days, ", sum(hagelloch$cases), " cases); serial interval ",
    "mean 11.7 d, sd 2 d -> ", si$nlag, " lags\n\n", sep = "")
print(fit)
cat("\n")
print(summary(fit, last = 5))

set.seed(2)
fc <- predict(fit, horizon = 7)
cat("\nNext 7 days (median [95% band]): ",
    paste(sprintf("%g [%g, %g]", fc$forecast$median, fc$forecast$lower_95, fc$forecast$upper_95), collapse = "; "),
    "\n", sep = "")

# A forecast made mid-outbreak, scored against what happened next.
cut <- hagelloch[hagelloch$date <= as.Date("1861-11-28"), ]
fit_cut <- estimate_rt(cut, si)
set.seed(3)
fc_cut <- predict(fit_cut, horizon = 7, observed = hagelloch)
cat("\nForecast from 28 Nov for 29 Nov - 5 Dec, scored against the counts that came:\n")
print(fc_cut)

# The same outbreak with a particle engine (forward filtering, backward sampling).
set.seed(4)
pf <- estimate_rt(hagelloch, si, method = "ffbs", settings = list(num_particle = 500, do_smoothing = TRUE,
                                                                   num_smooth = 500))
last <- pf$rt[nrow(pf$rt), ]
cat(sprintf("\nWith \"ffbs\" (500 particles, %.2f s): latest Rt %.2f [95%%: %.2f-%.2f], P(Rt > 1) = %.2f; min ESS of Rt %.0f, max split R-hat %.3f\n",
            pf$elapsed[["fit"]], last$Rt_median, last$Rt_lower_95, last$Rt_upper_95, last$prob_above_1,
            pf$diagnostics$ess_min, pf$diagnostics$rhat_max))

tab <- as.data.frame(fit)
tab <- data.frame(date = format(tab$date), cases = tab$cases, Rt_median = round(tab$Rt_median, 2),
                  Rt_lower = round(tab$Rt_lower_95, 2), Rt_upper = round(tab$Rt_upper_95, 2),
                  P_above_1 = round(tab$prob_above_1, 2))
cat("\nEstimated Rt with its 95% band (every third day shown):\n")
print(tab[seq(1, nrow(tab), by = 3), ], row.names = FALSE)

png_rt <- file.path(out_dir, "hagelloch_rt.png")
png(png_rt, width = 900, height = 700)
plot(fit, main = "Measles in Hagelloch, 1861: incidence by date of prodrome")
invisible(dev.off())
png_fc <- file.path(out_dir, "hagelloch_forecast.png")
png(png_fc, width = 900, height = 700)
plot(fit_cut, forecast = fc_cut, main = "Forecast from 28 November 1861, with the counts that came")
invisible(dev.off())
cat("\nPlots written to", png_rt, "and", png_fc, "\n")

# --- A report to share: one self-contained HTML page ------------------------------
set.seed(3)
report <- vrox_report(fit, file.path(out_dir, "hagelloch_report.html"), title = "Measles, Hagelloch 1861")
cat("Report written to", report, "(opens in any browser, no network needed)\n")
