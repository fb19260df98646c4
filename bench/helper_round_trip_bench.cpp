// The helper round trip through the live transport (frame, encode, send, helper
// decode and reply, match the reply) against a raw socket-pair ping-pong of the
// same bytes, at about 64 B and 1 KiB a request frame, measured in the same run.
//
// The live round trip is measured two ways: sent by a thread that then waits for
// the reply block to signal it (which adds waking that thread), and chained, each
// request sent from the reply handler of the one before, on the connection's
// queue, as a caller living on that queue sends. The two baselines match them: the
// reply taken by a thread that signals a semaphore the caller waits on, and the
// plain ping-pong where the caller reads the reply itself.
//
// A third baseline gives the floor of the event loop the transport runs on: the
// same bytes chained over a socket pair read by Asio, with nothing framed, encoded
// or dispatched.
//
// Each iteration's wall time is kept; every repetition reports its median and
// 99th percentile, with the process's CPU time and voluntary context switches per
// round trip (which other load on the machine disturbs far less than wall time).
// The summary at the end pools all repetitions and gives the ratios live / raw.
//
//   helper_round_trip_bench [--iterations=N] [Google Benchmark flags]
//
// Defaults added unless given: 5 repetitions, in random order across the cases,
// aggregates only on the console.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/asio_echo_pair.h"
#include "bench/latency_samples.h"
#include "bench/live_helper_rig.h"
#include "bench/raw_echo_pair.h"
#include "platform/live/system_root.h"
#include "platform/xpc/live/service_socket.h"

namespace {

using bench::AsioEchoPair;
using bench::LatencySamples;
using bench::LiveHelperRig;
using bench::RawEchoPair;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kSizes[] = {64, 1024};
constexpr int kWarmUpRoundTrips = 200;

const char* const kLive = "live_helper";
// The same round trips sent one after the other from the reply handler, on the
// connection's queue: no other thread is woken for a reply.
const char* const kLiveChained = "live_helper_chained";
// The baselines: the reply waited for as the live path waits for it (a thread takes
// it and signals a semaphore), and the plain ping-pong (the caller reads it).
const char* const kRawSemaphore = "raw_socketpair_semaphore";
const char* const kRawRead = "raw_socketpair_read";
// The event loop's floor: chained as the live case, read by Asio, nothing else.
const char* const kAsioChained = "asio_socketpair_chained";

// What the summary compares, measured case against baseline.
struct Comparison {
    const char* measured;
    const char* baseline;
};
constexpr Comparison kComparisons[] = {
    {kLive, kRawSemaphore},        {kLive, kRawRead},
    {kLiveChained, kRawSemaphore}, {kLiveChained, kRawRead},
    {kLiveChained, kAsioChained},  {kAsioChained, kRawRead},
};

// Every case over all of its repetitions, for the summary.
struct Pooled {
    LatencySamples latencies;
    double cpuMicroseconds = 0;
    double voluntarySwitches = 0;

    double perRoundTrip(double total) const {
        return latencies.size() ? total / static_cast<double>(latencies.size()) : 0;
    }
};

std::map<std::string, Pooled>& pooled() {
    static std::map<std::string, Pooled> cases;
    return cases;
}

std::string caseKey(const char* name, std::int64_t size) { return std::string(name) + "/" + std::to_string(size); }

struct Frames {
    std::string lib;
    std::size_t request = 0;
    std::size_t reply = 0;
};

Frames framesFor(std::int64_t size) {
    Frames frames;
    frames.lib = LiveHelperRig::libForRequestFrame(static_cast<std::size_t>(size));
    frames.request = LiveHelperRig::requestFrameBytes(frames.lib);
    frames.reply = LiveHelperRig::replyFrameBytes(frames.lib);
    return frames;
}

// What the whole process spent, all threads together: robust against other load
// on the machine, where wall times are not.
struct ProcessUsage {
    double cpuMicroseconds = 0;
    double voluntarySwitches = 0;

    static ProcessUsage now() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        auto micro = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_usec);
        };
        return {micro(usage.ru_utime) + micro(usage.ru_stime), static_cast<double>(usage.ru_nvcsw)};
    }
};

// Runs one repetition: `collect` makes the round trips and keeps each one's
// latency; reports this repetition's order statistics and the process's CPU time
// and context switches per round trip.
template <typename Collect>
void measureWith(benchmark::State& state, const char* name, const Frames& frames, Collect collect) {
    LatencySamples samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    const auto before = ProcessUsage::now();
    if (!collect(samples)) state.SkipWithError("round trip failed");
    const auto after = ProcessUsage::now();
    const double cpu = after.cpuMicroseconds - before.cpuMicroseconds;
    const double switches = after.voluntarySwitches - before.voluntarySwitches;
    const auto roundTrips = static_cast<double>(std::max<std::size_t>(samples.size(), 1));
    state.counters["median_us"] = samples.median();
    state.counters["p99_us"] = samples.p99();
    state.counters["cpu_us_per_rt"] = cpu / roundTrips;
    state.counters["switches_per_rt"] = switches / roundTrips;
    state.counters["request_B"] = static_cast<double>(frames.request);
    state.counters["reply_B"] = static_cast<double>(frames.reply);
    auto& total = pooled()[caseKey(name, state.range(0))];
    total.latencies.append(samples);
    total.cpuMicroseconds += cpu;
    total.voluntarySwitches += switches;
}

// Times each round trip of the loop, made and waited for by this thread.
template <typename RoundTrip>
void measure(benchmark::State& state, const char* name, const Frames& frames, RoundTrip roundTrip) {
    for (int i = 0; i < kWarmUpRoundTrips; ++i) {
        if (!roundTrip()) return state.SkipWithError("round trip failed while warming up");
    }
    measureWith(state, name, frames, [&](LatencySamples& samples) {
        for (auto _ : state) {
            const auto start = Clock::now();
            const bool ok = roundTrip();
            const auto end = Clock::now();
            if (!ok) return false;
            samples.add(std::chrono::duration<double, std::micro>(end - start).count());
        }
        return true;
    });
}

// Times chains of round trips, each request sent from the handler of the reply
// before it; `chain(count, samples)` makes one chain and times its round trips.
template <typename Chain>
void measureChained(benchmark::State& state, const char* name, const Frames& frames, std::int64_t iterations,
                    Chain chain) {
    LatencySamples warmUp;
    if (!chain(kWarmUpRoundTrips, warmUp)) return state.SkipWithError("round trip failed while warming up");
    measureWith(state, name, frames, [&](LatencySamples& samples) {
        // One batch holds every round trip of the repetition.
        while (state.KeepRunningBatch(iterations))
            if (!chain(static_cast<std::size_t>(iterations), samples)) return false;
        return true;
    });
}

void registerBenchmarks(LiveHelperRig& rig, std::int64_t iterations) {
    auto configure = [iterations](benchmark::internal::Benchmark* b) {
        for (auto size : kSizes) b->Arg(size);
        b->ArgName("frame_B")->Iterations(iterations)->UseRealTime()->Unit(benchmark::kMicrosecond);
    };
    configure(benchmark::RegisterBenchmark(kLive, [&rig](benchmark::State& state) {
        const auto frames = framesFor(state.range(0));
        measure(state, kLive, frames, [&] { return rig.roundTrip(frames.lib); });
    }));
    configure(benchmark::RegisterBenchmark(kLiveChained, [&rig, iterations](benchmark::State& state) {
        const auto frames = framesFor(state.range(0));
        measureChained(state, kLiveChained, frames, iterations, [&](std::size_t count, LatencySamples& samples) {
            return rig.chainedRoundTrips(frames.lib, count, samples);
        });
    }));
    configure(benchmark::RegisterBenchmark(kAsioChained, [iterations](benchmark::State& state) {
        const auto frames = framesFor(state.range(0));
        AsioEchoPair pair(frames.request, frames.reply);
        measureChained(state, kAsioChained, frames, iterations, [&](std::size_t count, LatencySamples& samples) {
            return pair.chainedRoundTrips(count, samples);
        });
    }));
    configure(benchmark::RegisterBenchmark(kRawSemaphore, [](benchmark::State& state) {
        const auto frames = framesFor(state.range(0));
        RawEchoPair pair(frames.request, frames.reply, RawEchoPair::Wait::Semaphore);
        measure(state, kRawSemaphore, frames, [&] { return pair.roundTrip(); });
    }));
    configure(benchmark::RegisterBenchmark(kRawRead, [](benchmark::State& state) {
        const auto frames = framesFor(state.range(0));
        RawEchoPair pair(frames.request, frames.reply, RawEchoPair::Wait::Read);
        measure(state, kRawRead, frames, [&] { return pair.roundTrip(); });
    }));
}

void printSummary() {
    constexpr double kMedianGoal = 1.3;
    constexpr double kP99Goal = 2.0;
    const auto& cases = pooled();
    std::printf("\nRound trip, all repetitions pooled (latency in microseconds; cpu = the process's CPU\n"
                "microseconds, switches = its voluntary context switches, both per round trip):\n");
    std::printf("%-26s %7s %9s %9s %9s %9s\n", "case", "frame", "median", "p99", "cpu", "switches");
    for (const char* name : {kLive, kLiveChained, kAsioChained, kRawSemaphore, kRawRead}) {
        for (auto size : kSizes) {
            const auto it = cases.find(caseKey(name, size));
            if (it == cases.end()) continue;
            const auto& c = it->second;
            std::printf("%-26s %5lld B %9.2f %9.2f %9.2f %9.2f\n", name, static_cast<long long>(size),
                        c.latencies.median(), c.latencies.p99(), c.perRoundTrip(c.cpuMicroseconds),
                        c.perRoundTrip(c.voluntarySwitches));
        }
    }
    std::printf("\nRatios measured / baseline (median, p99); goal: median <= %.1f, p99 <= %.1f\n", kMedianGoal, kP99Goal);
    for (const auto& [measured, baseline] : kComparisons) {
        bool complete = true;
        bool met = true;
        std::printf("  %s against %s:", measured, baseline);
        for (auto size : kSizes) {
            const auto m = cases.find(caseKey(measured, size));
            const auto b = cases.find(caseKey(baseline, size));
            if (m == cases.end() || b == cases.end()) {
                complete = false;
                continue;
            }
            const double medianRatio = m->second.latencies.median() / b->second.latencies.median();
            const double p99Ratio = m->second.latencies.p99() / b->second.latencies.p99();
            met = met && medianRatio <= kMedianGoal && p99Ratio <= kP99Goal;
            std::printf("  %lld B: %.2f, %.2f;", static_cast<long long>(size), medianRatio, p99Ratio);
        }
        std::printf("  goal %s\n", !complete ? "not judged (not every case ran)" : met ? "met" : "NOT met");
    }
}

// Takes `--iterations=N` out of the arguments; Google Benchmark reads the rest.
std::int64_t takeIterations(int& argc, char** argv) {
    std::int64_t iterations = 10000;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg(argv[i]);
        if (arg.starts_with("--iterations=")) {
            iterations = std::max<std::int64_t>(1, std::atoll(argv[i] + std::strlen("--iterations=")));
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return iterations;
}

bool given(const std::vector<char*>& args, std::string_view flag) {
    for (const char* arg : args)
        if (std::string_view(arg).starts_with(flag)) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // The live platform reads its settings from the environment: before anything,
    // a system root of its own and this user as the privileged one.
    std::string folder = (std::filesystem::temp_directory_path() / "vandrel-bench-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv(platform::live::kSystemRootVariable, folder.c_str(), 1);
    ::setenv(platform::live::kPrivilegedUidVariable, std::to_string(::getuid()).c_str(), 1);
    ::unsetenv(platform::xpc::kListenFdVariable);

    const auto iterations = takeIterations(argc, argv);
    std::vector<char*> args(argv, argv + argc);
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleaving = "--benchmark_enable_random_interleaving=true";
    std::string aggregates = "--benchmark_display_aggregates_only=true";
    if (!given(args, "--benchmark_repetitions")) args.push_back(repetitions.data());
    if (!given(args, "--benchmark_enable_random_interleaving")) args.push_back(interleaving.data());
    if (!given(args, "--benchmark_display_aggregates_only") && !given(args, "--benchmark_report_aggregates_only"))
        args.push_back(aggregates.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    int status = 0;
    {
        std::optional<LiveHelperRig> rig;
        try {
            rig.emplace();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cannot start the live helper: %s\n", e.what());
            status = 1;
        }
        if (rig) {
            registerBenchmarks(*rig, iterations);
            benchmark::RunSpecifiedBenchmarks();
            benchmark::Shutdown();
            printSummary();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return status;
}
