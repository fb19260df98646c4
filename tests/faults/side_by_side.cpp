/*
 * Shares the scenarios out among worker threads through one atomic counter, each result landing in
 * its scenario's own slot, so the rows need no lock and keep their order whichever finishes first.
 */
#include "tests/faults/side_by_side.h"

#include <atomic>
#include <exception>
#include <thread>

namespace faults {

std::vector<FaultRow> runSideBySide(const std::vector<Scenario>& scenarios, unsigned atOnce) {
    std::vector<FaultRow> rows(scenarios.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next++) < scenarios.size();) {
            try {
                rows[i] = scenarios[i].run();
            } catch (const std::exception& error) {
                rows[i] = scenarios[i].named;
                rows[i].trouble = error.what();
            }
        }
    };
    std::vector<std::thread> workers;
    // Never more threads than scenarios: 3 scenarios with atOnce 6 start 3 threads.
    for (unsigned i = 0; i < atOnce && i < scenarios.size(); ++i) workers.emplace_back(work);
    for (auto& worker : workers) worker.join();
    return rows;
}

}  // namespace faults
