#include "smc/smc.h"

#include <climits>
#include <new>

namespace SMC {

void SequentialMonteCarlo::bind_store(arma::cube &cube, arma::uword nr, arma::uword nc, arma::uword ns) {
    if (nr > INT_MAX || nc > INT_MAX || ns > INT_MAX)
        throw std::invalid_argument("SMC: the particle store is too large for an R array.");
    const double total = static_cast<double>(nr) * static_cast<double>(nc) * static_cast<double>(ns);
    if (total > 4503599627370496.0) throw std::invalid_argument("SMC: the particle store is too large for an R array.");
    Rcpp::NumericVector arr(Rcpp::no_init(static_cast<R_xlen_t>(nr * nc * ns)));
    arr.attr("dim") = Rcpp::IntegerVector::create(static_cast<int>(nr), static_cast<int>(nc), static_cast<int>(ns));
    // A cube already bound to auxiliary memory cannot take new memory by
    // assignment: bring it back to an empty cube of its own first.
    if (cube.mem_state > 1) {
        cube.~Cube();
        new (&cube) arma::cube();
    }
    double *mem = arr.size() > 0 ? REAL(arr) : nullptr;
    if (mem == nullptr) {
        cube.set_size(nr, nc, ns);
        store = Rcpp::NumericVector();
        return;
    }
    // Move assignment adopts the strict auxiliary memory without copying it.
    cube = arma::cube(mem, nr, nc, ns, false, true);
    store = arr;
    bound_arrays.push_back(arr);
}

} // namespace SMC
