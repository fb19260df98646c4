#pragma once
// A real host process for the end-to-end tests: `vandrel-host --console` of a
// bundle, in a system root (VANDREL_SYSTEM_ROOT), with its standard input and
// output on pipes. Requests go in as JSON lines; a reader thread collects every
// output line, and a test waits for the answer that carries its request's id
// ("print" output and other lines may come in between). Every wait is bounded.
// The process ends with the object: end of input first (which quits the host),
// then SIGKILL when it does not end in time. Standard error is the test's own
// unless a file is named for it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/live/io/file_descriptor.h"

namespace e2e_tunnel {

// Generous: the waits end early when all is well.
inline constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(10);

class HostProcess {
public:
    static constexpr const char* kVpnChannel = "com.vandrel.app/vpn";

    struct Options {
        // "NAME=value" entries, over the inherited environment.
        std::vector<std::string> environment;
        // Where the host's standard error goes, when not to the test's own.
        std::string errorFile;
    };
    // One output line and when it was read.
    struct Line {
        std::string text;
        std::chrono::steady_clock::time_point readAt;
    };

    HostProcess(const std::string& executable, const std::string& systemRoot, const Options& options = {});
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes one request on the VPN channel and returns its id.
    int send(const std::string& method, const nlohmann::json& args = nlohmann::json::object());
    // Writes one line as it stands (an app event, say).
    void sendLine(const std::string& line);
    // The answer line with `id` (an integer or a string); nothing when none came in time.
    std::optional<nlohmann::json> awaitAnswer(const nlohmann::json& id, std::chrono::milliseconds timeout = kDeadline);
    // `send`, then `awaitAnswer`.
    std::optional<nlohmann::json> call(const std::string& method,
                                       const nlohmann::json& args = nlohmann::json::object());

    // Stops reading the host's output and closes it: the host's next write finds
    // nobody reading.
    void closeOutput();
    // Every line the host wrote so far.
    std::vector<std::string> output() const;
    std::vector<Line> timedOutput() const;
    // The exit status once the process has ended; nothing when it runs at the deadline.
    std::optional<int> awaitExit(std::chrono::milliseconds timeout = kDeadline);
    // The host's child processes that are not reaped yet (running or not).
    std::vector<pid_t> children() const;

private:
    void readLoop();
    void closeInput();

    pid_t pid_ = -1;
    platform::live::FileDescriptor pidfd_;
    platform::live::FileDescriptor input_;
    platform::live::FileDescriptor output_;  // closed once the reader has stopped
    int nextId_ = 0;
    std::optional<int> exitStatus_;
    std::thread reader_;
    std::atomic<bool> stopReading_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Line> lines_;
};

}  // namespace e2e_tunnel
