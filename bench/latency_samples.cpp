/*
 * Keeps latency samples unsorted as they arrive and picks a percentile from a copy when asked.
 */
#include "bench/latency_samples.h"

#include <algorithm>
#include <cmath>

namespace bench {

void LatencySamples::append(const LatencySamples& other) {
    values_.insert(values_.end(), other.values_.begin(), other.values_.end());
}

double LatencySamples::percentile(double fraction) const {
    if (values_.empty()) return 0;
    auto sorted = values_;
    // Five samples at 0.5 give 2.5, rank 3, index 2; rank 0 is raised to 1 so the subtraction
    // cannot wrap.
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    const auto index = std::clamp<std::size_t>(rank, 1, sorted.size()) - 1;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    return sorted[index];
}

}  // namespace bench
