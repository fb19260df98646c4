#include "tests/window/webdriver/webdriver_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tests/e2e_tunnel/eventually.h"
#include "tests/window/webdriver/json_http.h"

extern char** environ;

namespace window_test {
namespace {

using namespace std::chrono_literals;

// A port nobody listens on now. Another process may take it before the driver
// does; the driver then ends, and `start` is tried again on a new port.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (fd >= 0) ::close(fd);
    if (!bound) throw std::runtime_error(std::string("no free port: ") + std::strerror(errno));
    return ntohs(address.sin_port);
}

std::vector<std::string> environmentWith(const WebDriverProcess::Environment& overrides) {
    std::vector<std::string> entries;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view text(*entry);
        if (!overrides.contains(std::string(text.substr(0, text.find('='))))) entries.emplace_back(text);
    }
    for (const auto& [name, value] : overrides) entries.push_back(name + "=" + value);
    return entries;
}

// The process group of `pid` from /proc; -1 when it is gone.
pid_t processGroupOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    // "pid (name) state ppid pgrp ...": the name may hold spaces, so read after ")".
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    pid_t parent = 0, group = -1;
    fields >> state >> parent >> group;
    return state == "Z" ? -1 : group;
}

// Reaps every ended child of the group; true when none is left.
bool reapGroup(pid_t group) {
    for (;;) {
        const pid_t done = ::waitpid(-group, nullptr, WNOHANG);
        if (done > 0) continue;
        return done < 0 && errno == ECHILD;
    }
}

}  // namespace

WebDriverProcess::WebDriverProcess(const Environment& environment) {
    // The browser is the driver's child: when the driver ends first, it comes to
    // this process, which can then reap it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (int attempt = 0; attempt < 3; ++attempt)
        if (start(environment)) return;
    throw std::runtime_error(std::string(kExecutable) + " did not become ready on a free port");
}

WebDriverProcess::~WebDriverProcess() { end(); }

bool WebDriverProcess::start(const Environment& environment) {
    const int port = freePort();
    url_ = "http://127.0.0.1:" + std::to_string(port);
    auto entries = environmentWith(environment);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string executable = kExecutable;
    std::string portOption = "--port=" + std::to_string(port);
    char* argv[] = {executable.data(), portOption.data(), nullptr};
    posix_spawnattr_t attributes;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setpgroup(&attributes, 0);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    const int spawned = ::posix_spawn(&pid_, kExecutable, nullptr, &attributes, argv, envp.data());
    ::posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw std::runtime_error(std::string("cannot start ") + kExecutable + ": " + std::strerror(spawned));

    JsonHttp http(url_);
    bool exited = false;
    const bool ready = e2e_tunnel::eventually(
        [&] {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                exited = true;  // the port was taken, say
                return true;
            }
            try {
                const auto status = http.get("/status", 500ms);
                return status.body.is_object() && status.body["value"].value("ready", false);
            } catch (const std::runtime_error&) {
                return false;  // not listening yet
            }
        },
        kReadyLimit);
    if (ready && !exited) return true;
    if (!exited) end();
    pid_ = -1;
    return false;
}

std::vector<pid_t> WebDriverProcess::started() const {
    std::vector<pid_t> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        if (pid != pid_ && processGroupOf(pid) == pid_) found.push_back(pid);
    }
    return found;
}

void WebDriverProcess::end() {
    if (pid_ <= 0) return;
    const pid_t group = pid_;
    // Politely first: the browser may quit through its own termination.
    ::kill(-group, SIGTERM);
    if (!e2e_tunnel::eventually([&] { return reapGroup(group); }, kEndLimit)) {
        ::kill(-group, SIGKILL);
        e2e_tunnel::eventually([&] { return reapGroup(group); }, kEndLimit);
    }
    pid_ = -1;
}

}  // namespace window_test
