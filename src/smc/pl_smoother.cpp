#include "smc/pl.h"

namespace SMC {

void PL::backward_filter(Model &, const arma::vec &, bool) {
    throw std::invalid_argument("SMC::PL::backward_filter: not available yet.");
}

void PL::two_filter_smoother(Model &, const arma::vec &, bool) {}

} // namespace SMC
