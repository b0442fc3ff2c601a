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
#include "smc/forward.h"
#include "smc/kernel.h"
#include "smc/moves.h"
#include "smc/summary.h"
#include "smc/weights.h"

namespace SMC {

MCS::MCS(const Model &, const Rcpp::List &settings) : SequentialMonteCarlo(settings) {
    M = N;
    num_backward = settings::count(settings, "num_backward", 1, "SMC");
}

namespace {

// The hooks of "mcs" on the forward loop: a bootstrap filter (no look-ahead:
// every step resamples by the carried weights) whose resamplings also
// reorder the particles of the B - 1 earlier times. No particle moves while
// its time is in the window: particle j of time s is column cols(s)[j] of
// the slice that stores time s, a resampling by a composes the maps of the
// window, cols(s)[j] <- cols(s)[a[j]] (N indices per time instead of nP x N
// values), and a time is put in order (or recorded) once, when it leaves the
// window. The maps live in B + 1 slots, time s in slot s mod (B + 1), as the
// ring of slices does.
class LagWindow {
  public:
    LagWindow(ForwardPass &pass, Model &model, arma::cube &Theta, const arma::cube &Wcube, bool use_discount,
              double df, unsigned int B, bool ring, PsiRecord *record, arma::mat &psi_filter, const arma::vec &qprob)
        : pass(pass), moves(pass, model, use_discount, df, Wcube, false), Theta(Theta), B(B), ring(ring),
          record(record), psi_filter(psi_filter), qprob(qprob), maps(pass.N, B + 1), mbuf(pass.N), qbuf(pass.N) {
        for (arma::uword j = 0; j < pass.N; j++) cols(0)[j] = j;
    }
    arma::mat &slice(unsigned int s) { return Theta.slice(ring ? s % (B + 1) : s); }
    arma::uword *cols(unsigned int s) { return maps.colptr(s % (B + 1)); }
    // (the slices and the map of a step are looked up once, not per particle)
    void begin_step(unsigned int t) {
        moves.begin_step(t);
        prev = &slice(t - 1);
        next = &slice(t);
        pcols = cols(t - 1);
    }
    bool has_lookahead() const { return false; }
    void lookahead(unsigned int) {}
    // The resampling by the weights of t - 1 moves the paths of the window
    // [t - B, t - 1] together; time t - B leaves it.
    void parents(unsigned int t, const arma::uvec &a) {
        compose(t >= B ? t - B : 0, t, a.memptr());
        psi_row_quantiles(slice(t - 1), qprob, psi_filter, t - 1, qbuf, cols(t - 1));
        if (t >= B) close(t - B);
    }
    double propagate(arma::uword m, arma::uword, unsigned int, double &ladj) {
        const arma::uword c = pcols[m];
        return moves.move(prev->colptr(c), next->colptr(m), m, m, c, ladj);
    }
    double loglik(double mu) { return pass.step.loglik(mu); }
    void observed(arma::uword, bool) {}
    void step_done(unsigned int t) {
        for (arma::uword j = 0; j < pass.N; j++) cols(t)[j] = j;
        pass.step.swap_gains();
    }
    // The final resampling reorders the last B times; then every open time
    // is closed.
    void final_resample(const arma::uvec &e) {
        const unsigned int nT = pass.nT;
        compose(nT + 1 >= B ? nT + 1 - B : 0, nT + 1, e.memptr());
        psi_row_quantiles(slice(nT), qprob, psi_filter, nT, qbuf, cols(nT));
    }
    void close_open() {
        const unsigned int nT = pass.nT;
        if (nT == 0) psi_row_quantiles(slice(0), qprob, psi_filter, 0, qbuf, cols(0));
        for (unsigned int s = (nT + 1 >= B) ? nT + 1 - B : 0; s <= nT; s++) close(s);
    }
    // The joint state of the last time, in particle order.
    arma::mat last() {
        arma::mat X(Theta.n_rows, pass.N);
        const arma::uword *cl = cols(pass.nT);
        const arma::mat &S = slice(pass.nT);
        for (arma::uword j = 0; j < pass.N; j++) std::copy(S.colptr(cl[j]), S.colptr(cl[j]) + S.n_rows, X.colptr(j));
        return X;
    }

  private:
    // cols(s) <- cols(s)[a] for s0 <= s < s1.
    void compose(unsigned int s0, unsigned int s1, const arma::uword *a) {
        for (unsigned int s = s0; s < s1; s++) {
            arma::uword *cs = cols(s);
            for (arma::uword j = 0; j < pass.N; j++) mbuf[j] = cs[a[j]];
            std::copy(mbuf.begin(), mbuf.end(), cs);
        }
    }
    void close(unsigned int s) {
        if (record)
            record->take(s, slice(s), cols(s));
        else
            reorder_cols(slice(s), cols(s), slice_buf);
    }

    ForwardPass &pass;
    SharedMoves moves;
    arma::cube &Theta;
    const unsigned int B;
    const bool ring;
    PsiRecord *record;
    arma::mat &psi_filter;
    const arma::vec &qprob;
    arma::umat maps;
    arma::uvec mbuf;
    std::vector<double> qbuf;
    arma::mat slice_buf;
    const arma::mat *prev = nullptr;
    arma::mat *next = nullptr;
    const arma::uword *pcols = nullptr;
};

} // namespace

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
    check_state_error(model, who);
    check_store(model, who);
    // A window longer than the series reorders every time at every step,
    // exactly as a window of n slices does: beyond n it changes nothing, so
    // it is held at n (and its slots, B + 1, stay a small number).
    const unsigned int B = static_cast<unsigned int>(std::min<arma::uword>(num_backward, n));

    if (use_discount) {
        LBA::LinearBayes lba(use_discount, discount_factor);
        lba.filter(model, y, 1.0);
        Wt_cube = lba.get_Wt(model, y, discount_factor);
    }

    // The particle cube is the stored draws: written straight into the R
    // array returned. Slice t holds time t. With store = "minimal" the cube
    // is a window of B + 1 slices (time t in slice t mod (B + 1)), and psi of
    // each time (with "rt" also R_t) is recorded once the time has left the
    // window.
    std::unique_ptr<PsiRecord> record;
    if (!store_full) record = new_record(model, y);
    const bool ring = record && n > static_cast<arma::uword>(B) + 1;
    if (ring)
        Theta.set_size(nP, N, B + 1);
    else if (record)
        Theta.set_size(nP, N, n);
    else
        bind_store(Theta, nP, N, n);
    Theta_smooth.reset();

    ForwardPass pass(model, y, N, true, who);
    initial_particles(Theta.slice(0), model, who);
    pass.zero.draw_initial();
    pass.step.init_gains(Theta.slice(0));
    arma::mat psi_filter(n, qprob.n_elem);
    LagWindow window(pass, model, Theta, Wt_cube, use_discount, discount_factor, B, ring, record.get(), psi_filter,
                     qprob);
    const double L = run_forward(pass, window, verbose, "\rProgress: %u/%u");
    window.close_open();
    counts = pass.counts;

    output["psi_filter"] = psi_filter;
    if (record) {
        output["psi"] = record->quantiles;
        output["psi_stored"] = record->psi();
        output["Theta_last"] = window.last();
        if (store_rt) output["Rt_stored"] = record->rt();
    } else {
        output["psi"] = psi_quantiles(Theta, qprob);
    }
    output["log_marginal_likelihood"] = L;
    eff = pass.ess;
}

} // namespace SMC
