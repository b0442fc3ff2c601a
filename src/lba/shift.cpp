#include "lba/shift.h"
#include "model/transfer.h"

#include <cmath>

namespace LBA {

bool plain_shift(const Model &model) {
    return model.sys_code == SysEq::shift && model.trans_code == TransFunc::sliding && model.nP >= 1 &&
           model.nP == model.dlag.nL && !(model.season.in_state && model.season.period > 0);
}

void shift_predict(const double *m, const double *C, arma::uword L, double *a, double *R) {
    a[0] = m[0];
    for (arma::uword i = 1; i < L; i++) a[i] = m[i - 1];
    // Column j of G C G' is column s(j) of C shifted down, s(0) = 0, s(j) = j - 1.
    for (arma::uword j = 0; j < L; j++) {
        const double *c = C + (j == 0 ? 0 : j - 1) * L;
        double *r = R + j * L;
        r[0] = c[0];
        for (arma::uword i = 1; i < L; i++) r[i] = c[i - 1];
    }
}

bool oldest_lag_regression(const double *C, arma::uword L, double *c, double &v, double *work) {
    const arma::uword K = L - 1;
    // Lower Cholesky factor of C_oo, column by column (work is K x K).
    for (arma::uword j = 0; j < K; j++) {
        double d = C[j + j * L];
        for (arma::uword k = 0; k < j; k++) d -= work[j + k * K] * work[j + k * K];
        if (!(d > 0.0)) return false;
        const double ljj = std::sqrt(d);
        work[j + j * K] = ljj;
        for (arma::uword i = j + 1; i < K; i++) {
            double s = C[i + j * L];
            for (arma::uword k = 0; k < j; k++) s -= work[i + k * K] * work[j + k * K];
            work[i + j * K] = s / ljj;
        }
    }
    // z = L^-1 C_o,L-1 (into c), v = C_L-1,L-1 - z'z, then c = L'^-1 z in place.
    const double *b = C + K * L;
    double zz = 0.0;
    for (arma::uword i = 0; i < K; i++) {
        double s = b[i];
        for (arma::uword k = 0; k < i; k++) s -= work[i + k * K] * c[k];
        c[i] = s / work[i + i * K];
        zz += c[i] * c[i];
    }
    for (arma::uword i = K; i-- > 0;) {
        const double *col = work + i * K;
        double s = c[i];
        for (arma::uword k = i + 1; k < K; k++) s -= col[k] * c[k];
        c[i] = s / col[i];
    }
    v = C[K + K * L] - zz;
    return true;
}

void shift_smooth_step(const double *m, const double *c, double v, const double *s1, const double *S1, arma::uword L,
                       double *s, double *S) {
    const arma::uword K = L - 1;
    double mu = m[K];
    for (arma::uword i = 0; i < K; i++) {
        s[i] = s1[i + 1];
        mu += c[i] * (s1[i + 1] - m[i]);
    }
    s[K] = mu;
    // S' = S1[1.., 1..] fills the leading block; its product with c the last column.
    double *u = S + K * L;
    for (arma::uword i = 0; i < K; i++) u[i] = 0.0;
    for (arma::uword j = 0; j < K; j++) {
        const double *col = S1 + (j + 1) * L + 1;
        double *out = S + j * L;
        const double cj = c[j];
        for (arma::uword i = 0; i < K; i++) {
            out[i] = col[i];
            u[i] += col[i] * cj;
        }
    }
    double cu = 0.0;
    for (arma::uword i = 0; i < K; i++) {
        S[K + i * L] = u[i];
        cu += c[i] * u[i];
    }
    S[K + K * L] = cu + v;
}

} // namespace LBA
