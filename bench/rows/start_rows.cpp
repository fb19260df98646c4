/*
 * Measures how long a host takes from its start to its first answered call, beside a stub that
 * merely starts and exits. Two closures fill `measured` and `baseline` in turn under `interleave`,
 * and one row compares them.
 */
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/rows/rows.h"
#include "bench/table/child_process.h"
#include "bench/table/interleave.h"
#include "bench/table/launcher_reaper.h"
#include "tests/e2e_tunnel/host_process.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

// At the default 7 rounds this makes 28 starts a side, less those that fail.
constexpr int kStartsPerRound = 4;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

std::vector<Row> startRows(const BenchSettings& settings) {
    if (settings.bundle.empty() || settings.hostStub.empty()) throw std::invalid_argument("no --bundle or --host-stub");
    const auto host = settings.bundle + "/Contents/MacOS/vandrel-host";
    e2e_tunnel::TemporaryRoot root;
    // Declared after `root`, so it is destroyed first, while the pid file's directory is still
    // there.
    const LauncherReaper launcher(root);
    LatencySamples measured, baseline;
    bool failed = false;
    interleave(settings.rounds, {
        [&] {
            for (int i = 0; i < kStartsPerRound; ++i) {
                const auto start = Clock::now();
                e2e_tunnel::HostProcess process(host, root.path());
                // Answered by the host itself, from the core library it links.
                const auto answer = process.call("get_tunnel_version");
                // Read before `process` leaves scope, which keeps the host's shutdown out of the
                // figure.
                const double took = millisecondsSince(start);
                if (answer && answer->contains("result")) measured.add(took);
                else failed = true;
            }
        },
        [&] {
            for (int i = 0; i < kStartsPerRound; ++i) {
                const auto start = Clock::now();
                ChildProcess stub(settings.hostStub, {"--exit"});
                const auto status = stub.wait(std::chrono::seconds(10));
                const double took = millisecondsSince(start);
                // A stub that outlasts the 10 s yields an empty optional, which doesn't equal 0
                // and so counts as failed, like a non-zero exit.
                if (status == 0) baseline.add(took);
                else failed = true;
            }
        },
    });
    Row row{"start: exec to first answered call", "exec of a program on its libs", "ms", measured, baseline,
            settings.rounds, {.medianRatio = 2.0}, {}};
    if (failed) row.note = "some starts failed and were left out";
    return {row};
}

}  // namespace bench
