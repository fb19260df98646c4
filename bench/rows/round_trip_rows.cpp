/*
 * Times a request and its reply three ways, over the live rig, an Asio pair and a raw pair, with
 * equal frame sizes, and turns the samples into table rows. `roundTripRows` calls `measuredOn`
 * once under a one-core pin and once on the thread's own cores if it has several. Inside, closures
 * fill the sample sets held in `sizes`, `interleave` runs them, and the rows are built from those
 * sets afterwards.
 */
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/asio_echo_pair.h"
#include "bench/live_helper_rig.h"
#include "bench/raw_echo_pair.h"
#include "bench/rows/rows.h"
#include "bench/table/core_pin.h"
#include "bench/table/interleave.h"

namespace bench {
namespace {

constexpr std::size_t kRoundTripsPerRound = 2000;
constexpr std::size_t kWarmUp = 200;

struct Size {
    std::int64_t bytes;
    std::string lib;
    std::size_t request;
    std::size_t reply;
    LatencySamples live, asio, raw;
};

// Whole division: 64 gives "64 B" and 1024 gives "1 KiB", but 1536 would also read "1 KiB".
std::string sizeName(std::int64_t bytes) { return bytes >= 1024 ? std::to_string(bytes / 1024) + " KiB" : std::to_string(bytes) + " B"; }

// Every case on the cores this thread may run on (the rig's threads are started
// here, and inherit them); `placement` names them in the rows.
std::vector<Row> measuredOn(const std::string& placement, const BenchSettings& settings) {
    LiveHelperRig rig;
    std::vector<Size> sizes;
    for (std::int64_t bytes : {64, 1024}) {
        const auto lib = LiveHelperRig::libForRequestFrame(static_cast<std::size_t>(bytes));
        // The baselines take their frame sizes from the rig, so the three cases move the same
        // number of bytes.
        sizes.push_back({bytes, lib, LiveHelperRig::requestFrameBytes(lib), LiveHelperRig::replyFrameBytes(lib), {}, {}, {}});
    }
    bool failed = false;
    std::vector<std::function<void()>> cases;
    // The closures keep references into `sizes`, which must not grow from here on: a reallocation
    // would leave them dangling.
    for (auto& size : sizes) {
        cases.push_back([&] {
            LatencySamples warmUp;
            // `|=` still evaluates its right side after an earlier failure, so a bad trip doesn't
            // shorten the round.
            failed |= !rig.chainedRoundTrips(size.lib, kWarmUp, warmUp);
            failed |= !rig.chainedRoundTrips(size.lib, kRoundTripsPerRound, size.live);
        });
        cases.push_back([&] {
            AsioEchoPair pair(size.request, size.reply);
            LatencySamples warmUp;
            failed |= !pair.chainedRoundTrips(kWarmUp, warmUp);
            failed |= !pair.chainedRoundTrips(kRoundTripsPerRound, size.asio);
        });
        cases.push_back([&] {
            RawEchoPair pair(size.request, size.reply, RawEchoPair::Wait::Read);
            // The warm-up trips run on the pair that is timed next, but stay out of its samples.
            for (std::size_t i = 0; i < kWarmUp; ++i) failed |= !pair.roundTrip();
            for (std::size_t i = 0; i < kRoundTripsPerRound; ++i) {
                const auto start = std::chrono::steady_clock::now();
                failed |= !pair.roundTrip();
                size.raw.add(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            }
        });
    }
    interleave(settings.rounds, cases);

    std::vector<Row> rows;
    for (auto& size : sizes) {
        const auto name = "helper round trip " + sizeName(size.bytes) + ", " + placement;
        rows.push_back({name, "Asio alone", "us", size.live, size.asio, settings.rounds, {.medianRatio = 1.15, .p99Ratio = 2.0}, {}});
        rows.push_back({name, "plain socket-pair ping-pong", "us", size.live, size.raw, settings.rounds, {.medianRatio = 1.3, .p99Ratio = 2.0}, {}});
    }
    rows.push_back({"Asio alone " + sizeName(sizes.front().bytes) + ", " + placement, "plain socket-pair ping-pong", "us",
                    sizes.front().asio, sizes.front().raw, settings.rounds, {}, {}});
    if (failed) rows.front().note = "a round trip failed or was late: the figures are not to be trusted";
    return rows;
}

}  // namespace

std::vector<Row> roundTripRows(const BenchSettings& settings) {
    // One core first: there every case pays the same switches, and the figures
    // repeat from run to run. Across cores, where a pair's threads land decides
    // what a wake-up costs.
    std::vector<Row> rows;
    {
        // The pin must end with this block: the core count read below would otherwise be 1, and
        // the second set of rows would be skipped.
        const CorePin pin;
        if (pin.pinned()) rows = measuredOn("1 core", settings);
    }
    if (const int cores = coresOfThisThread(); cores > 1) {
        auto across = measuredOn(std::to_string(cores) + " cores", settings);
        rows.insert(rows.end(), across.begin(), across.end());
    }
    return rows;
}

}  // namespace bench
