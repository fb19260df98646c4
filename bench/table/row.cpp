/*
 * Works out a row's ratios, words its goal and judges it. The verdict compares the unrounded
 * medians and p99s, while the goal text goes through "%g", so a bound may print with fewer digits
 * than it is judged by.
 */
#include "bench/table/row.h"

#include <cstdio>

namespace bench {
namespace {

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A baseline of 0 gives 0 instead of a division by zero.
double ratio(double measured, double baseline) { return baseline > 0 ? measured / baseline : 0; }

}  // namespace

std::string Goal::text() const {
    std::string text;
    auto add = [&text](const std::string& part) {
        if (!text.empty()) text += ", ";
        text += part;
    };
    if (medianRatio) add("med <= " + number(*medianRatio) + "x");
    if (p99Ratio) add("p99 <= " + number(*p99Ratio) + "x");
    if (overBaselineAtMost) add("<= baseline + " + number(*overBaselineAtMost));
    return text.empty() ? "-" : text;
}

double Row::medianRatio() const { return ratio(measured.median(), baseline.median()); }
double Row::p99Ratio() const { return ratio(measured.p99(), baseline.p99()); }

std::optional<bool> Row::met() const {
    if (!goal.any() || measured.size() == 0) return std::nullopt;
    const bool hasBaseline = baseline.size() != 0;
    // With figures measured and a goal set, a missing baseline is a failed goal, not an absent
    // verdict.
    if ((goal.medianRatio || goal.p99Ratio || goal.overBaselineAtMost) && !hasBaseline) return false;
    if (goal.medianRatio && medianRatio() > *goal.medianRatio) return false;
    if (goal.p99Ratio && p99Ratio() > *goal.p99Ratio) return false;
    // The bound is inclusive: medians of 12 and 10 differ by 2, which meets a bound of 2.
    if (goal.overBaselineAtMost && measured.median() - baseline.median() > *goal.overBaselineAtMost) return false;
    return true;
}

}  // namespace bench
