# The main job: estimate the time-varying reproduction number Rt of a bundled
# outbreak with linear Bayes, score the fit, forecast a week ahead and plot.
suppressPackageStartupMessages(library(vrox))
out_dir <- Sys.getenv("VROX_DEMO_DIR", "demo-output")
dir.create(out_dir, showWarnings = FALSE)
algo <- vrox_default_algo_settings("lba")

# --- 1. A check where the truth is known: simulate, fit, score -----------------
set.seed(2024)
sim_model <- vrox_default_model()
sim_model$zero$inflated <- FALSE
sim_model$season <- NULL
sim <- vrox_simulate(sim_model, 150, 20, NULL)
ysim <- as.vector(sim$y)
t0 <- proc.time()[["elapsed"]]
fit_sim <- vrox_infer(sim_model, ysim, "lba", algo, NULL, FALSE)$fit
t_fit <- proc.time()[["elapsed"]] - t0
pp_sim <- vrox_posterior_predictive(fit_sim, sim_model, ysim, 0, as.vector(sim$Rt), 0.95, FALSE)
cat("Simulated series (150 days, default model), linear Bayes fit in", sprintf("%.3f s", t_fit), "\n")
cat(sprintf("  Rt: coverage of the band %.2f, RMSE %.3f, interval score %.3f\n\n",
            pp_sim$coverage_Rt, pp_sim$rmse_Rt, pp_sim$interval_score_Rt))

# --- 2. Measles in Hagelloch, 1861 -----------------------------------------------
data(hagelloch, package = "vrox")
si <- serial2lognorm(11.7, 2^2)      # measles serial interval: mean 11.7 d, sd 2 d
model <- vrox_default_model()
model$param$lag <- si
model$zero$inflated <- FALSE
model$season <- NULL
y <- c(0, hagelloch$cases)           # time 0 is a leading zero
fit <- vrox_infer(model, y, "lba", algo, NULL, FALSE)$fit
set.seed(1)
pp <- vrox_posterior_predictive(fit, model, y, 20, NULL, 0.95, FALSE)
cat("Measles, Hagelloch 1861 (", nrow(hagelloch), " days, ", sum(hagelloch$cases), " cases); serial interval ",
    "mean 11.7 d, sd 2 d -> ", fit$nlag, " lags\n", sep = "")
cat(sprintf("  posterior predictive (20 replicates per path): CRPS %.3f, 95%% coverage %.2f, width %.2f, interval score %.2f\n",
            pp$crps, pp$coverage_yhat, pp$width_yhat, pp$interval_score_yhat))
fc <- vrox_forecast(fit, model, y, 200, 7, NULL, FALSE, FALSE, FALSE)
cat("  next 7 days (median [95% band]): ",
    paste(sprintf("%g [%g, %g]", fc$yqt[, 2], fc$yqt[, 1], fc$yqt[, 3]), collapse = "; "), "\n", sep = "")
# A forecast made mid-outbreak, scored against what happened next.
cut <- which(hagelloch$date == as.Date("1861-11-28"))
y_cut <- y[1:(cut + 1)]
fit_cut <- vrox_infer(model, y_cut, "lba", algo, NULL, FALSE)$fit
fc_cut <- vrox_forecast(fit_cut, model, y_cut, 200, 7, hagelloch$cases[(cut + 1):(cut + 7)], FALSE, FALSE, FALSE)
cat("  forecast from 28 Nov for 29 Nov - 5 Dec: observed ", paste(hagelloch$cases[(cut + 1):(cut + 7)], collapse = " "),
    "; median ", paste(fc_cut$yqt[, 2], collapse = " "),
    sprintf("; 95%% coverage %.2f, CRPS %.2f\n\n", fc_cut$coverage, fc_cut$crps), sep = "")

Rt <- pp$Rt[-1, , drop = FALSE]
tab <- data.frame(date = format(hagelloch$date), cases = hagelloch$cases,
                  Rt_median = round(Rt[, 2], 2), Rt_lower = round(Rt[, 1], 2), Rt_upper = round(Rt[, 3], 2))
cat("Estimated Rt (every third day shown):\n")
print(tab[seq(1, nrow(tab), by = 3), ], row.names = FALSE)

png_file <- file.path(out_dir, "hagelloch_rt.png")
png(png_file, width = 900, height = 700)
op <- par(mfrow = c(2, 1), mar = c(4, 4.5, 2, 1))
plot(hagelloch$date, hagelloch$cases, type = "h", lwd = 3, col = "grey40", xlab = "", ylab = "cases per day",
     main = "Measles in Hagelloch, 1861: incidence by date of prodrome")
plot(hagelloch$date, Rt[, 2], type = "n", ylim = range(0, Rt, 3, finite = TRUE), xlab = "date", ylab = "Rt",
     main = "Time-varying reproduction number (linear Bayes, 95% band)")
polygon(c(hagelloch$date, rev(hagelloch$date)), c(Rt[, 1], rev(Rt[, 3])), col = "lightblue", border = NA)
lines(hagelloch$date, Rt[, 2], lwd = 2, col = "navy")
abline(h = 1, lty = 2)
par(op)
invisible(dev.off())
cat("\nPlot written to", png_file, "\n")
