#include <signal.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/rows/rows.h"
#include "bench/table/child_process.h"
#include "bench/table/launcher_reaper.h"
#include "bench/table/process_stats.h"
#include "platform/live/io/file_descriptor.h"
#include "tests/e2e_tunnel/host_process.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using e2e_tunnel::HostProcess;
using e2e_tunnel::TemporaryRoot;
using nlohmann::json;
using platform::live::FileDescriptor;
using namespace std::chrono_literals;

constexpr const char* kHelperLabel = "com.olvenna.app.helper";
// The launcher starts a helper that ran for less than a second again only after that second.
constexpr auto kLauncherShortestRun = 1100ms;
constexpr auto kDeadline = 10s;
constexpr auto kJournalPoll = 200us;

// What the host replays after it lost the helper, in this order.
const std::vector<std::string> kReplay = {"access", "tunnelInit", "setToken", "setHive",
                                          "setForce", "setRule",    "iosOn"};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// True when `wanted` occurs in the journal's entries from `from` on, in this order.
bool replayed(const std::string& journal, std::size_t from) {
    const auto entries = TemporaryRoot::jsonLines(journal);
    std::size_t next = 0;
    for (std::size_t i = from; i < entries.size() && next < kReplay.size(); ++i)
        if (entries[i].is_object() && entries[i].value("method", "") == kReplay[next]) ++next;
    return next == kReplay.size();
}

// A whole session in `root`: the helper installed and given every setting, the tunnel on.
void startSession(HostProcess& host) {
    const std::vector<std::pair<std::string, json>> calls = {
        {"access", json::object()},
        {"init",
         {{"app", "vandrel-bench"}, {"device_name", "bench"}, {"device_brand", "Linux"}, {"device_model", "pc"},
          {"device_os_version", "12"}}},
        {"set_hive", {{"ip", "198.51.100.7"}, {"port", "443"}, {"hive", "eu-1"}}},
        {"set_token", {{"app", "vandrel"}, {"uid", "u-1"}, {"token", "bench-token"}, {"device", "d-1"}, {"version", "1.0.0"}}},
        {"set_force_routing", {{"state", "1"}}},
        {"set_rule", {{"rules", ".*\\.example$"}}},
        {"on", {{"tlsMode", "1"}, {"dnsMode", "doh"}, {"useProxy", ""}}},
    };
    for (const auto& [method, args] : calls) {
        const int id = host.send(method, args);
        const auto answer = host.awaitAnswer(id, kDeadline);
        if (!answer || !answer->contains("result")) throw std::runtime_error("the session's " + method + " failed");
    }
}

pid_t pidOrThrow(const std::string& file) {
    const auto pid = TemporaryRoot::pidIn(file);
    if (!pid) throw std::runtime_error("no pid in " + file);
    return *pid;
}

// The helper's own start: exec'd with a listening socket (as the launcher hands
// it) on which a client is already waiting, until that client is greeted.
std::optional<double> helperExecToGreeting(const std::string& helper, const TemporaryRoot& root) {
    // Where the helper looks for its service's socket under that root.
    const auto path = root.path("/var/run/") + kHelperLabel + ".socket";
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    ::unlink(path.c_str());
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const auto* raw = reinterpret_cast<const sockaddr*>(&address);
    FileDescriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::bind(listening.get(), raw, sizeof address) != 0 || ::listen(listening.get(), 4) != 0 ||
        ::connect(client.get(), raw, sizeof address) != 0)
        return std::nullopt;
    const auto start = Clock::now();
    ChildProcess process(helper, {}, {"VANDREL_SYSTEM_ROOT=" + root.path(), "VANDREL_LISTEN_FD=3"}, listening.get());
    pollfd greeted{client.get(), POLLIN, 0};
    const bool ok = ::poll(&greeted, 1, static_cast<int>(std::chrono::milliseconds(kDeadline).count())) == 1;
    const double took = millisecondsSince(start);
    ::kill(process.pid(), SIGKILL);
    return ok ? std::optional(took) : std::nullopt;
}

double mebibytes(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

std::vector<Row> sessionRows(const BenchSettings& settings) {
    if (settings.bundle.empty() || settings.hostStub.empty() || settings.helperStub.empty())
        throw std::invalid_argument("no --bundle, --host-stub or --helper-stub");
    TemporaryRoot root;
    TemporaryRoot greetingRoot;
    const auto helperPidFile = root.path("/var/run/") + kHelperLabel + ".pid";
    const auto journal = root.path("/var/log/vandrel/helper-journal.jsonl");
    const auto installedHelper = root.path("/Library/PrivilegedHelperTools/") + kHelperLabel;

    const LauncherReaper launcher(root);
    std::vector<Row> rows;
    {
        HostProcess host(settings.bundle + "/Contents/MacOS/vandrel-host", root.path());
        startSession(host);
        auto helperStarted = Clock::now();

        // Idle: every thread's wake-ups over the whole window, beside idle programs on the
        // same libraries; then the resident memory of each.
        {
            ChildProcess hostStub(settings.hostStub, {});
            ChildProcess helperStub(settings.helperStub, {});
            std::this_thread::sleep_for(2s);  // past the start-up of each, and the session's last work
            const pid_t pids[] = {host.pid(), pidOrThrow(helperPidFile), hostStub.pid(), helperStub.pid()};
            ProcessStats::ThreadCounts before[4];
            for (int i = 0; i < 4; ++i) before[i] = ProcessStats::contextSwitches(pids[i]);
            const auto start = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(settings.idleSeconds));
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            LatencySamples rates[4];
            for (int i = 0; i < 4; ++i) {
                const auto switches = ProcessStats::switchesBetween(before[i], ProcessStats::contextSwitches(pids[i]));
                rates[i].add(static_cast<double>(switches) / seconds);
            }
            LatencySamples memory[4];
            for (int i = 0; i < 4; ++i) memory[i].add(mebibytes(ProcessStats::residentBytes(pids[i])));
            const Goal none{};
            // The libraries wake on their own too (WebKit's allocator ends a thread
            // about 10 s after loading): the programs' own count is what they add.
            const Goal still{.overBaselineAtMost = 0.0};
            rows.push_back({"idle wake-ups: host", "idle program on its libs", "/s", rates[0], rates[2], 1, still,
                            {}});
            rows.push_back({"idle wake-ups: helper", "idle program on its libs", "/s", rates[1], rates[3], 1, still,
                            {}});
            rows.push_back({"resident memory: host", "idle program on its libs", "MiB", memory[0], memory[2], 1,
                            none, {}});
            rows.push_back({"resident memory: helper", "idle program on its libs", "MiB", memory[1], memory[3], 1,
                            none, {}});
            rows[rows.size() - 4].note = "every thread's context switches over " +
                                         std::to_string(settings.idleSeconds).substr(0, 4) +
                                         " s, from 2 s after the session's last answer; a thread that ended counts one";
        }

        // Recovery: the helper killed, until the host has replayed every setting to
        // the one the launcher started again; against the helper's own start.
        LatencySamples recovery, greeting;
        bool failed = false;
        for (int round = 0; round < settings.rounds; ++round) {
            auto measureRecovery = [&] {
                std::this_thread::sleep_until(helperStarted + kLauncherShortestRun);
                const auto from = TemporaryRoot::jsonLines(journal).size();
                const pid_t killed = pidOrThrow(helperPidFile);
                const auto start = Clock::now();
                ::kill(killed, SIGKILL);
                while (!replayed(journal, from) && Clock::now() - start < kDeadline)
                    std::this_thread::sleep_for(kJournalPoll);
                helperStarted = Clock::now();
                if (replayed(journal, from)) recovery.add(millisecondsSince(start));
                else failed = true;
            };
            auto measureGreeting = [&] {
                if (const auto took = helperExecToGreeting(installedHelper, greetingRoot)) greeting.add(*took);
                else failed = true;
            };
            if (round % 2 == 0) {
                measureRecovery();
                measureGreeting();
            } else {
                measureGreeting();
                measureRecovery();
            }
        }
        Row row{"recovery: helper SIGKILL to replayed", "helper's exec to its greeting", "ms", recovery, greeting,
                settings.rounds, {.medianRatio = 3.0},
                "the replay's end is seen in the helper's journal, read every 0.2 ms"};
        if (failed) row.note += "; some rounds failed and were left out";
        rows.push_back(row);
    }  // the host quits: the tunnel is turned off first
    return rows;
}

}  // namespace bench
