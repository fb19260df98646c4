#pragma once
// A program started for a row, with its standard input on a pipe this side holds
// (closing it is the end of its input) and, when given, a descriptor passed as 3.
// It is ended and reaped with the object: end of input, then SIGKILL when it has
// not ended within a second.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/live/io/file_descriptor.h"

namespace bench {

class ChildProcess {
public:
    // `environment` entries ("NAME=value") are added to this process's own, and
    // replace those of the same name.
    ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment = {}, int descriptor3 = -1);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for it to end; its exit status, nothing when it runs past `timeout`.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // Sends `signal` to a process that is not this one's child and waits (at most
    // `timeout`, then SIGKILL) until it has ended.
    static void end(pid_t pid, int signal, std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    pid_t pid_ = -1;
    platform::live::FileDescriptor pidfd_;
    platform::live::FileDescriptor input_;
    std::optional<int> status_;
};

}  // namespace bench
