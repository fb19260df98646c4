#pragma once
// A provider program run as a child process. It is started with posix_spawn (no
// shell) with the child's end of a new Unix socket pair at kProviderFd (named by
// VANDREL_PROVIDER_FD), standard input from /dev/null and standard output joined to
// standard error, because this process's standard output may be its console. The
// child starts with no signal blocked and the usual dispositions, in a process group
// of its own (a Ctrl-C at the terminal is this process's to handle), with this
// process's environment and the system root made absolute.
//
// The process is held through a pidfd, so a signal never reaches another process
// that later reuses its pid. It is reaped by `reap` or `killAndReap`; dropping the
// object does neither.
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/error.h"
#include "platform/live/io/file_descriptor.h"

namespace platform::network_extension {

class ProviderProcess {
public:
    struct Started {
        std::unique_ptr<ProviderProcess> process;
        live::FileDescriptor link;  // this process's end of the socket pair, close-on-exec
    };

    // The started provider, or nothing and `error` set.
    static std::optional<Started> spawn(const std::string& executable, std::optional<foundation::Error>& error);

    ProviderProcess(const ProviderProcess&) = delete;
    ProviderProcess& operator=(const ProviderProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Readable once the process has ended.
    int pidfd() const { return pidfd_.get(); }
    // Does nothing once the process was reaped.
    void signal(int signal);
    // True when the process has ended and is reaped now (or was before).
    bool reap();
    // Ends the process at once and waits for it.
    void killAndReap();

private:
    ProviderProcess(pid_t pid, live::FileDescriptor pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

    const pid_t pid_;
    const live::FileDescriptor pidfd_;
    bool reaped_ = false;
};

}  // namespace platform::network_extension
