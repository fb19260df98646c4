#pragma once
// One line of the benchmark table: what was measured against its baseline, both
// taken in the same run, and the goal it is judged by.
#include <cstddef>
#include <optional>
#include <string>

#include "bench/latency_samples.h"

namespace bench {

// A ratio goal (measured / baseline, median and p99), or a bound on how far the
// measured figure may exceed the baseline's (wake-ups per second, say). A row
// without a goal is reported only.
struct Goal {
    std::optional<double> medianRatio{};
    std::optional<double> p99Ratio{};
    // For counts where the baseline's own are not the measured program's doing.
    std::optional<double> overBaselineAtMost{};

    bool any() const { return medianRatio || p99Ratio || overBaselineAtMost; }
    std::string text() const;
};

struct Row {
    std::string name;      // what is measured
    std::string against;   // the baseline it is measured against
    std::string unit;      // of the figures ("us", "ms", "/s", "MiB")
    LatencySamples measured;
    LatencySamples baseline;
    int rounds = 0;
    Goal goal;
    std::string note;  // printed under the table when not empty

    double medianRatio() const;
    double p99Ratio() const;
    // Nothing when the row has no goal or no figures.
    std::optional<bool> met() const;
};

}  // namespace bench
