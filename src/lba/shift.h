#ifndef VROX_LBA_SHIFT_H
#define VROX_LBA_SHIFT_H

// The linear Bayes recursions for the plain "shift" state
//
//   theta_t = (psi_t, psi_t-1, ..., psi_t-L+1),   theta_t = G theta_t-1 + (w_t, 0, ..., 0)',
//
// where G moves every lag down by one and repeats psi (nothing follows the
// lags: no seasonal block in the state). G is a permutation-like 0/1 matrix,
// so no product with it is ever formed:
//
//   prediction  a_t = G m_t-1 is m_t-1 shifted down (a_t[0] = m_t-1[0]),
//               R_t = G C_t-1 G' is C_t-1 shifted down and right, with its
//               first row and column repeated, and W added at (0, 0);
//   smoothing   theta_t+1 fixes every element of theta_t but the oldest lag,
//               and the transition does not involve that lag, so the
//               fixed-interval gain B_t = C_t G' R_t+1^-1 is
//
//                 B_t = [ 0  I_L-1 ]      (rows 0 .. L-2: theta_t[i] = theta_t+1[i+1])
//                       [ 0  c'    ]      (row L-1: the regression below)
//
//               with c = C_oo^-1 C_o,L-1 the regression of the oldest lag on
//               the others under N(m_t, C_t) (o = 0 .. L-2) and
//               v = C_L-1,L-1 - c' C_o,L-1 its residual variance. Then, with
//               s' = s_t+1[1 .. L-1] and S' = S_t+1[1 .. L-1, 1 .. L-1],
//
//                 s_t = ( s',  m_t[L-1] + c'(s' - m_t[o]) ),
//                 S_t = [ S'     S'c       ]
//                       [ c'S'   c'S'c + v ],
//
//               which is the general s_t = m_t + B_t (s_t+1 - a_t+1),
//               S_t = C_t + B_t (S_t+1 - R_t+1) B_t' with the structure of B_t
//               and R_t+1 worked out (R_t+1's lower block is C_oo, so the
//               C_oo terms cancel exactly).
//
// Each step is O(L^2) apart from the Cholesky factor of the (L-1) x (L-1)
// block C_oo behind c, and works on caller-owned buffers. Matrices are L x L
// in column-major order (an Armadillo slice).

#include "common.h"
#include "model/model.h"

namespace LBA {

// Whether the model's state is the plain shift state above: the "shift"
// system with the sliding transfer, one state element per lag and no
// seasonal block in the state.
bool plain_shift(const Model &model);

// a = G m and R = G C G' (no noise added).
void shift_predict(const double *m, const double *C, arma::uword L, double *a, double *R);

// The regression of the oldest lag on the others under the covariance C:
// c (L - 1 values) and the residual variance v. `work` holds (L - 1)^2
// values; it receives the lower Cholesky factor of C_oo. False when C_oo is
// not positive definite (nothing is then written to c or v). Needs L >= 2.
bool oldest_lag_regression(const double *C, arma::uword L, double *c, double &v, double *work);

// One smoothing step: (s, S) at t from the filtered mean m at t, the
// regression (c, v) of C_t and the smoothed (s1, S1) at t + 1. s and S must
// not overlap s1 and S1.
void shift_smooth_step(const double *m, const double *c, double v, const double *s1, const double *S1, arma::uword L,
                       double *s, double *S);

} // namespace LBA

#endif
