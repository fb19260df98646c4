#pragma once
// WebKitWebDriver on a free local port, for one test. The browser it starts
// inherits its environment: that is how a test hands the host its VANDREL_*
// settings. The driver leads a process group of its own and this process adopts
// orphans (a child subreaper), so the destructor ends and reaps the driver and
// everything it started (the browser, the browser's helpers), within a bound.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace window_test {

class WebDriverProcess {
public:
    using Environment = std::map<std::string, std::string>;

    static constexpr const char* kExecutable = "/usr/bin/WebKitWebDriver";
    // For the driver to answer /status, and for its group to end on SIGTERM
    // before SIGKILL (a host quits through its termination, at most 5 s).
    static constexpr std::chrono::milliseconds kReadyLimit = std::chrono::seconds(10);
    static constexpr std::chrono::milliseconds kEndLimit = std::chrono::seconds(8);

    // Starts the driver with this process's environment plus `environment`
    // (which wins); returns once the driver reports ready, or throws.
    explicit WebDriverProcess(const Environment& environment = {});
    ~WebDriverProcess();
    WebDriverProcess(const WebDriverProcess&) = delete;
    WebDriverProcess& operator=(const WebDriverProcess&) = delete;

    // "http://127.0.0.1:<port>", for WebDriverSession.
    const std::string& url() const { return url_; }
    pid_t pid() const { return pid_; }
    // The processes of the driver's group other than the driver (running, not reaped).
    std::vector<pid_t> started() const;

private:
    bool start(const Environment& environment);
    void end();

    pid_t pid_ = -1;
    std::string url_;
};

}  // namespace window_test
