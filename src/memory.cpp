#include "memory.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace memory {

namespace {

// A limit written in a cgroup file: a byte count, or "max" (no limit).
double read_limit_file(const std::string &path) {
    std::ifstream in(path);
    if (!in) return INFINITY;
    std::string s;
    in >> s;
    if (s.empty() || s == "max") return INFINITY;
    char *end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return (end != s.c_str() && v > 0.0) ? v : INFINITY;
}

// The memory limit of the cgroup the process runs in (v2 unified hierarchy,
// or the v1 memory controller), infinite when there is none.
double cgroup_limit() {
    double lim = read_limit_file("/sys/fs/cgroup/memory.max");
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
        // "hierarchy:controllers:path"
        const std::size_t a = line.find(':');
        const std::size_t b = (a == std::string::npos) ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string ctrl = line.substr(a + 1, b - a - 1), path = line.substr(b + 1);
        if (ctrl.empty()) {
            lim = std::min(lim, read_limit_file("/sys/fs/cgroup" + path + "/memory.max"));
        } else if (ctrl == "memory" || ctrl.find("memory") != std::string::npos) {
            lim = std::min(lim, read_limit_file("/sys/fs/cgroup/memory" + path + "/memory.limit_in_bytes"));
            lim = std::min(lim, read_limit_file("/sys/fs/cgroup/memory/memory.limit_in_bytes"));
        }
    }
    return lim;
}

double rlimit_bytes(int resource) {
    struct rlimit rl;
    if (getrlimit(resource, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return INFINITY;
    return static_cast<double>(rl.rlim_cur);
}

// Address space the process already maps (first field of /proc/self/statm,
// in pages); 0 where it cannot be read.
double mapped_bytes() {
    std::ifstream in("/proc/self/statm");
    double pages = 0.0;
    if (!(in >> pages)) return 0.0;
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 ? pages * static_cast<double>(page) : 0.0;
}

} // namespace

double limit_bytes() {
    double lim = INFINITY;
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) lim = static_cast<double>(pages) * static_cast<double>(page);
    lim = std::min(lim, cgroup_limit());
    // The address-space limit counts what is mapped already (R itself, its
    // heap and libraries): only the rest is left for this request.
    const double as = rlimit_bytes(RLIMIT_AS);
    if (std::isfinite(as)) lim = std::min(lim, std::max(as - mapped_bytes(), 0.0));
    lim = std::min(lim, rlimit_bytes(RLIMIT_DATA));
    return lim;
}

std::string format_bytes(double bytes) {
    char buf[64];
    if (!std::isfinite(bytes)) return "an unbounded amount";
    if (bytes >= 1e12)
        std::snprintf(buf, sizeof(buf), "%.3g TB", bytes / 1e12);
    else if (bytes >= 1e9)
        std::snprintf(buf, sizeof(buf), "%.1f GB", bytes / 1e9);
    else
        std::snprintf(buf, sizeof(buf), "%.0f MB", std::ceil(bytes / 1e6));
    return buf;
}

void require(double doubles, const std::string &who, const std::string &what) {
    const double need = 8.0 * doubles;
    // Small requests (every ordinary fit) skip the system queries: a failure
    // to find 64 MB would be an R allocation error like any other.
    if (need >= 0.0 && need <= 64e6) return;
    const double lim = limit_bytes();
    if (std::isfinite(need) && need >= 0.0 && need <= lim) return;
    throw std::invalid_argument(who + ": the request needs about " + format_bytes(need) + " of memory (" + what +
                                "), more than the " + format_bytes(lim) +
                                " this machine can give R.");
}

} // namespace memory
