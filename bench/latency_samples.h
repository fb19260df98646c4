#pragma once
// Per-iteration latencies of one benchmark case, in microseconds, with the
// order statistics the benchmark reports (nearest-rank percentiles).
#include <cstddef>
#include <vector>

namespace bench {

class LatencySamples {
public:
    void reserve(std::size_t count) { values_.reserve(values_.size() + count); }
    void add(double microseconds) { values_.push_back(microseconds); }
    void append(const LatencySamples& other);
    std::size_t size() const { return values_.size(); }

    // `fraction` in [0, 1]; 0 when there are no samples.
    double percentile(double fraction) const;
    double median() const { return percentile(0.5); }
    double p99() const { return percentile(0.99); }

private:
    std::vector<double> values_;
};

}  // namespace bench
