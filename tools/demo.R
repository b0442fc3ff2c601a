# The main job: from a serial interval to the lag weights and the model that
# the Rt analysis uses.
suppressPackageStartupMessages(library(vrox))

si_mean <- 2.6   # influenza serial interval, days
si_sd <- 1.5
p <- serial2lognorm(si_mean, si_sd^2)
cat(sprintf("Serial interval: mean %.2f d, sd %.2f d  ->  log-scale mu = %.4f, sigma2 = %.4f\n",
            si_mean, si_sd, p[1], p[2]))
back <- lognorm2serial(p[1], p[2])
cat(sprintf("Round trip: mean %.4f d, sd %.4f d\n\n", back[1], sqrt(back[2])))

nL <- max(2, min(50, trunc(qlnorm(0.995, p[1], sqrt(p[2])))))
w <- as.vector(dlognorm0(nL, p[1], p[2]))
cat(sprintf("Truncated lag weights (%d lags covering %.1f%% of the mass):\n", nL, 100 * sum(w)))
print(data.frame(lag = seq_len(nL), weight = round(w, 5)), row.names = FALSE)

s <- vrox_default_model()
s$param$lag <- p
cat("\nModel settings (defaults, with this serial interval):\n")
str(s, give.attr = FALSE)
