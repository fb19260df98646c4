/*
 * Times a method call delivered to the plug-in through the messenger, against the JSON decoding
 * and encoding that such a call needs anyway. Both are run in interleaved rounds on the same
 * payload, and each iteration adds one latency to its own sample set. The resulting row compares
 * the two and carries a note if the replies were not as expected.
 */
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/rows/rows.h"
#include "bench/table/interleave.h"
#include "platform/simulated/simulated_platform.h"
#include "platform/ui_engine/engine_messenger.h"
#include "platform/ui_engine/json_method_codec.h"
#include "platform/ui_engine/plugin_registrar.h"
#include "vpn_channel/vpn_plugin.h"

namespace bench {
namespace {

namespace ui = platform::ui_engine;
using Clock = std::chrono::steady_clock;

constexpr int kCallsPerRound = 5000;

// A hive without its name: every argument is stored and the call is answered null
// at once, so nothing leaves the process and the whole cost is the host's own.
const std::string kCall =
    R"({"method":"set_hive","args":{"ip":"198.51.100.7","port":"443","dnsProtocol":"doh",)"
    R"("uploadSpeedLimit":"0","downloadSpeedLimit":"0","ipv6Enable":"1"}})";

double microsecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

}  // namespace

std::vector<Row> channelCallRows(const BenchSettings& settings) {
    // Nothing of the call reaches the operating system: the simulated platform
    // only stands behind the plug-in's construction.
    platform::SimulatedPlatform sim;
    // Declared before the registrar and the plug-in, so it is destroyed after both.
    ui::EngineMessenger messenger;
    ui::PluginRegistrar registrar("bench", messenger);
    auto plugin = std::make_shared<vpn_channel::VPNPlugin>();
    plugin->registerWithRegistrar(registrar);
    // Converted once, outside the timed loops, so neither side pays for building the payload.
    const ui::Bytes call(kCall.begin(), kCall.end());

    LatencySamples measured, baseline;
    // The expected reply, encoded ahead so that checking an answer is only a byte comparison.
    const auto null = ui::JsonMethodCodec::encodeReply(ui::SuccessReply{});
    std::size_t answered = 0;
    // Counts only replies equal to the null success; an error reply or a missing one leaves the
    // count behind the number of samples.
    const ui::BinaryReply reply = [&](const ui::Bytes& bytes) { answered += bytes == null ? 1 : 0; };
    interleave(settings.rounds, {
        [&] {
            for (int i = 0; i < kCallsPerRound; ++i) {
                const auto start = Clock::now();
                messenger.deliver(vpn_channel::kVPNChannelName, call, reply);
                // The span ends when deliver returns, so it covers the reply callback and its
                // comparison when the answer comes during the call.
                measured.add(microsecondsSince(start));
            }
        },
        [&] {
            for (int i = 0; i < kCallsPerRound; ++i) {
                const auto start = Clock::now();
                const auto decoded = ui::JsonMethodCodec::decodeMethodCall(call);
                const auto encoded = ui::JsonMethodCodec::encodeReply(ui::SuccessReply{});
                // Keeps the optimizer from dropping results that nothing else reads, which would
                // leave the baseline timing an empty body.
                benchmark::DoNotOptimize(decoded);
                benchmark::DoNotOptimize(encoded);
                baseline.add(microsecondsSince(start));
            }
        },
    });
    Row row{"channel call (set_hive)", "codec decode + encode alone", "us", measured, baseline, settings.rounds,
            {.medianRatio = 1.5}, {}};
    // Each pass adds 5000 samples and should add 5000 matching replies, so any difference means
    // that calls were lost, answered twice or answered with something else.
    if (answered != measured.size()) row.note = "not every call was answered once";
    return {row};
}

}  // namespace bench
