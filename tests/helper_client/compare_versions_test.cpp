#include <gtest/gtest.h>

#include <string>

#include "helper_client/vdrxpc.h"

using helper_client::ComparisonResult;
using helper_client::VDRXPC;

namespace {

struct VersionCase {
    std::string installed;
    std::string expected;
    ComparisonResult result;
};

ComparisonResult reversed(ComparisonResult r) { return static_cast<ComparisonResult>(-static_cast<int>(r)); }

TEST(CompareVersions, OrdersBuildsByComponentsAndDigitRuns) {
    const auto asc = ComparisonResult::orderedAscending;
    const auto same = ComparisonResult::orderedSame;
    const auto desc = ComparisonResult::orderedDescending;
    const VersionCase cases[] = {
        // Digit runs compare by value, not text.
        {"1.9", "1.10", asc},
        {"1.10", "1.9", desc},
        {"2", "1.9.9", desc},
        {"9", "10", asc},
        // Missing components count as "0".
        {"1.2", "1.2.0", same},
        {"1.2", "1.2.0.0", same},
        {"1.2.1", "1.2", desc},
        {"1.2", "1.2.0.1", asc},
        // Without an expected build, a build of digits and dots is never older;
        // an empty one is the same.
        {"", "", same},
        {"1.2.3", "", desc},
        {"0", "", desc},
        {"0.0", "", desc},
        {"", "1", asc},
        // Leading zeros do not change a value; long runs do not overflow.
        {"1.02", "1.2", same},
        {"007", "7", same},
        {"1.010", "1.9", desc},
        {"123456789012345678901234567890", "123456789012345678901234567891", asc},
        {"99999999999999999999", "100000000000000000000", asc},
        {"0000000000000000000000001", "2", asc},
        // Text around digits compares character by character, runs by value.
        {"1.0b2", "1.0b10", asc},
        {"1.0a", "1.0b", asc},
        {"build12", "build9", desc},
        {"v2", "v10", asc},
        {"1.0", "1.0b", asc},
        {"a", "B", desc},  // not localized: "B" sorts before "a"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("installed \"" + c.installed + "\" expected \"" + c.expected + "\"");
        EXPECT_EQ(VDRXPC::compareVersions(c.installed, c.expected), c.result);
        EXPECT_EQ(VDRXPC::compareVersions(c.expected, c.installed), reversed(c.result));
    }
}

}  // namespace
