#include "smc/mcs.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "lba/linear_bayes.h"
#include "model/gain.h"
#include "model/obs.h"
#include "model/transfer.h"
#include "smc/kernel.h"
#include "smc/summary.h"
#include "smc/weights.h"

namespace SMC {

MCS::MCS(const Model &, const Rcpp::List &settings) : SequentialMonteCarlo(settings) {
    M = N;
    num_backward = settings::count(settings, "num_backward", 1, "SMC");
}

void MCS::infer(Model &model, const arma::vec &y, bool verbose) {
    static const char *who = "SMC::MCS";
    const arma::uword n = y.n_elem;
    if (n == 0) throw std::invalid_argument("SMC::MCS: the series y is empty.");
    if (N == 0) throw std::invalid_argument("SMC::MCS: \"num_particle\" must be at least 1.");
    if (num_backward == 0)
        throw std::invalid_argument("SMC::MCS: \"num_backward\" (the smoothing lag B) must be at least 1.");
    if (use_discount && !(discount_factor > 0.0 && discount_factor <= 1.0))
        throw std::invalid_argument("SMC::MCS: \"discount_factor\" must lie in (0, 1].");
    const arma::uword nP = model.nP;
    if (nP == 0) throw std::invalid_argument("SMC::MCS: the model has an empty state.");
    ErrDist &derr = model.derr;
    check_state_error(model, who);
    const unsigned int nT = static_cast<unsigned int>(n - 1);
    // A window longer than the series reorders every time at every step,
    // exactly as a window of n slices does: beyond n it changes nothing, so
    // it is held at n (and its slots, B + 1, stay a small number).
    const unsigned int B = static_cast<unsigned int>(std::min<arma::uword>(num_backward, n));
    const double logN = std::log(static_cast<double>(N));
    const bool full_rank = derr.full_rank;
    check_store(model, who);

    // Noise factor: the state noise is S' z, z standard normal.
    arma::mat S(nP, nP, arma::fill::zeros);
    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wt_cube = lba.get_Wt(model, y, discount_factor);
    } else if (full_rank) {
        S = arma::chol(arma::symmatu(derr.var));
    } else if (derr.par1 > EPS) {
        S(0, 0) = std::sqrt(derr.par1);
    }

    // The particle cube is the stored draws: written straight into the R
    // array returned. Slice t holds time t; only the initial slice is drawn,
    // every later one is written by the filter. With store = "minimal" the
    // cube is a window of B + 1 slices (time t in slice t mod (B + 1)), and
    // psi of each time (with "rt" also R_t) is recorded once the time has
    // left the window.
    std::unique_ptr<PsiRecord> record;
    if (!store_full) record = new_record(model, y);
    const bool ring = record && n > static_cast<arma::uword>(B) + 1;
    if (ring)
        Theta.set_size(nP, N, B + 1);
    else if (record)
        Theta.set_size(nP, N, n);
    else
        bind_store(Theta, nP, N, n);
    auto slice = [this, ring, B](unsigned int s) -> arma::mat & { return Theta.slice(ring ? s % (B + 1) : s); };
    Theta_smooth.reset();
    Theta.slice(0).randn();

    arma::mat psi_filter(n, qprob.n_elem);
    std::vector<double> qbuf(N);
    psi_row_quantiles(Theta.slice(0), qprob, psi_filter, 0, qbuf);

    // The step kernel (kernel.h) gives the per-step constants, the
    // transition and, on the fast path, the move with cached gains.
    ForwardStep step(model, y, N, true);
    const bool fast = step.fast;
    step.init_gains(Theta.slice(0));
    arma::vec lw(N), w(N), g(nP), z(nP);
    arma::uvec a(N);
    arma::mat slice_buf(nP, N);

    // Lag smoothing by index maps: particle j of time s is column
    // cols(s)[j] of the slice that stores time s, and the cached gains of
    // the newest time sit in the columns of its slice. A resampling by a
    // composes the maps of the window, cols(s)[j] <- cols(s)[a[j]] (N indices
    // per time instead of nP x N values), and a time is put in order (or
    // recorded) once, when it leaves the window. The maps live in B + 1
    // slots, time s in slot s mod (B + 1), as the ring of slices does.
    const unsigned int nslot = B + 1;
    arma::umat maps(N, nslot);
    arma::uvec mbuf(N);
    auto cols = [&maps, nslot](unsigned int s) -> arma::uword * { return maps.colptr(s % nslot); };
    for (arma::uword j = 0; j < N; j++) cols(0)[j] = j;
    auto close = [&](unsigned int s) {
        if (record)
            record->take(s, slice(s), cols(s));
        else
            reorder_cols(slice(s), cols(s), slice_buf);
    };

    double L = 0.0;
    for (unsigned int t = 1; t <= nT; t++) {
        interrupts::poll();
        if (use_discount) {
            if (full_rank) {
                S = arma::chol(arma::symmatu(Wt_cube.slice(t)));
                derr.var = Wt_cube.slice(t);
            } else {
                const double Wt = Wt_cube(0, 0, t);
                S(0, 0) = (Wt > 0.0) ? std::sqrt(Wt) : 0.0;
                derr.par1 = Wt;
                derr.var(0, 0) = Wt;
            }
        }
        const double S00 = S(0, 0);
        step.prepare(t, false);
        const double yt = step.yt;
        // A missing observation leaves every weight equal.
        const bool miss = step.miss;
        const arma::mat &Xprev = slice(t - 1);
        arma::mat &Xnew = slice(t);

        // Propagation through the transition and weighting by y_t: particle j
        // moves from column pc[j] of the previous slice into column j.
        const arma::uword *pc = cols(t - 1);
        for (arma::uword j = 0; j < N; j++) {
            const arma::uword c = pc[j];
            const double *x = Xprev.colptr(c);
            double *xn = Xnew.colptr(j);
            double f;
            if (fast) {
                // One normal draw drives the univariate noise.
                step.transfer_rest(j, c);
                f = step.move_fast(x, xn, c, j, j, (S00 > 0.0) ? S00 * R::norm_rand() : 0.0);
            } else if (!full_rank) {
                f = step.move(x, xn, S00);
            } else {
                step.transition(x, g.memptr());
                for (arma::uword r = 0; r < nP; r++) z[r] = R::norm_rand();
                gauss_chol_draw(xn, g.memptr(), S, z.memptr());
                f = step.transfer(xn);
            }
            const double mu = LinkFunc::ft2mu(f, model.link_code, 0.0, 1.0);
            lw[j] = miss ? 0.0 : obs_loglik(yt, step.count_ok, model.obs_code, mu, model.dobs.par2);
        }

        // Weights, this step's evidence and the resampling.
        L += normalise_log_weights(lw.memptr(), w.memptr(), N, logN, who, t);
        systematic_resample(w.memptr(), N, a.memptr());

        // The new particles and those of the B - 1 previous times move
        // together, so that each path over the window stays one particle's;
        // the time that leaves the window is final.
        const unsigned int s0 = (t + 1 > B) ? t + 1 - B : 0;
        for (unsigned int s = s0; s < t; s++) {
            arma::uword *cs = cols(s);
            for (arma::uword j = 0; j < N; j++) mbuf[j] = cs[a[j]];
            std::copy(mbuf.begin(), mbuf.end(), cs);
        }
        std::copy(a.begin(), a.end(), cols(t));
        if (t >= B) close(t - B);
        step.swap_gains();
        psi_row_quantiles(Xnew, qprob, psi_filter, t, qbuf, cols(t));
        if (verbose) Rprintf("\rProgress: %u/%u", t, nT);
    }
    if (verbose) Rprintf("\n");

    output["psi_filter"] = psi_filter;
    // The last B - 1 times (every time when B > nT) are still open.
    for (unsigned int s = (nT >= B) ? nT - B + 1 : 0; s <= nT; s++) close(s);
    if (record) {
        output["psi"] = record->quantiles;
        output["psi_stored"] = record->psi();
        arma::mat last(nP, N);
        const arma::uword *cl = cols(nT);
        const arma::mat &X = slice(nT);
        for (arma::uword j = 0; j < N; j++) std::copy(X.colptr(cl[j]), X.colptr(cl[j]) + nP, last.colptr(j));
        output["Theta_last"] = last;
        if (store_rt) output["Rt_stored"] = record->rt();
    } else {
        output["psi"] = psi_quantiles(Theta, qprob);
    }
    output["log_marginal_likelihood"] = L;
}

} // namespace SMC
