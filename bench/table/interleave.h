#pragma once
// Runs every case once a round, `rounds` times, turning the order by one each
// round: no case always runs first, or always right after the same other case, so
// that a slow patch of the machine falls on all of them alike.
#include <cstddef>
#include <functional>
#include <vector>

namespace bench {

inline void interleave(int rounds, const std::vector<std::function<void()>>& cases) {
    const std::size_t count = cases.size();
    for (int round = 0; round < rounds; ++round)
        for (std::size_t i = 0; i < count; ++i) cases[(i + static_cast<std::size_t>(round)) % count]();
}

}  // namespace bench
