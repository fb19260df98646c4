#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/rows/rows.h"
#include "bench/table/interleave.h"
#include "channel/request.h"
#include "platform/dispatch/live/live_dispatch.h"
#include "platform/platform.h"

namespace bench {
namespace {

namespace ui = platform::ui_engine;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The host's own time-out of a routed call.
constexpr std::chrono::seconds kTimeout = 5s;
constexpr std::size_t kPendingCounts[] = {10, 100, 1000, 10000};
constexpr int kSetsPerRound = 40;
constexpr int kArmsPerSet = 10;

std::shared_ptr<channel::Request> request() {
    return channel::Request::make(std::make_unique<ui::MethodResult>([](ui::MethodReply) {}));
}

// One set on a fresh live dispatch: `pending` time-outs armed and their calls
// answered (as cancelled ones stay until due, the dispatch having no way to take
// one back), then `kArmsPerSet` more armed and cancelled one at a time, timed, on
// the main queue as the routed operations arm them.
void measureSet(std::size_t pending, LatencySamples& samples) {
    auto dispatch = std::make_shared<platform::dispatch::LiveDispatch>(1);
    platform::Platform live;
    live.dispatch = dispatch;
    platform::ScopedPlatform installed(std::move(live));
    std::vector<std::shared_ptr<channel::Request>> timed;
    for (int i = 0; i < kArmsPerSet; ++i) timed.push_back(request());
    dispatch->mainQueue()->async([&] {
        for (std::size_t i = 0; i < pending; ++i) {
            auto earlier = request();
            channel::Request::armTimeout(earlier, kTimeout);
            earlier->answer();
        }
        for (auto& call : timed) {
            const auto start = Clock::now();
            channel::Request::armTimeout(call, kTimeout);
            call->answer();  // the completion wins and takes its time-out back
            samples.add(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        dispatch->stopMainLoop();
    });
    dispatch->runMainLoop();
}

}  // namespace

std::vector<Row> timeoutRows(const BenchSettings& settings) {
    std::vector<LatencySamples> samples(std::size(kPendingCounts));
    std::vector<std::function<void()>> cases;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        cases.push_back([&samples, i] {
            for (int set = 0; set < kSetsPerRound; ++set) measureSet(kPendingCounts[i], samples[i]);
        });
    }
    interleave(settings.rounds, cases);

    std::vector<Row> rows;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto pending = kPendingCounts[i];
        // No worse than linear as pending grows; and at 10,000, at most 3x.
        const double bound = pending == 10000 ? 3.0 : static_cast<double>(pending) / 10.0;
        rows.push_back({"time-out arm+cancel, " + std::to_string(pending) + " pending",
                        "the same, 10 pending", "us", samples[i], samples[0], settings.rounds, {.medianRatio = bound}, {}});
    }
    rows.back().note = "the answer takes its time-out back, which leaves the main queue at once";
    return rows;
}

}  // namespace bench
