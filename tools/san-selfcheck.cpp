// Deliberate faults that the sanitizer run must report (tools/sanitize.sh
// compiles this with the sanitizer flags and checks that both reports
// appear): a signed integer overflow (UndefinedBehaviorSanitizer, which
// carries on) and a heap read past the end of a block (AddressSanitizer,
// which stops the process).
#include <Rcpp.h>
#include <climits>
#include <vector>

// [[Rcpp::export]]
int san_overflow(int x) {
    int big = INT_MAX - 1;
    return big + x;  // x = 5 overflows
}

// [[Rcpp::export]]
double san_heap_overflow(int n) {
    std::vector<double> v(static_cast<size_t>(n), 1.0);
    const double *p = v.data();
    return p[n];  // one past the end
}
