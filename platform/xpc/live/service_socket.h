#pragma once
// The listening socket of a named service, at `var/run/<name>.socket` under the
// system root: bound here, or inherited from the launcher that started this
// process (the descriptor named by VANDREL_LISTEN_FD, when it listens at that path).
//
// A socket bound here has its file made reachable by every user (who may talk to
// the service is decided by its acceptor, from the peer's credentials), and the file
// is removed again only while it is still the one bound here.
#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/live/io/file_descriptor.h"

namespace platform::xpc {

inline constexpr const char* kListenFdVariable = "VANDREL_LISTEN_FD";

class ServiceSocket {
public:
    // The socket path of a service, or nothing for a name that is not one file name.
    static std::optional<std::string> pathFor(const std::string& machServiceName);

    // Binds and listens at `path`, replacing a stale socket file (never another kind
    // of file). Throws std::system_error.
    static ServiceSocket bind(const std::string& path);
    // The inherited listening socket when it is bound at `path` (a descriptor of
    // its own for the caller).
    static std::optional<ServiceSocket> adoptInherited(const std::string& path);

    ServiceSocket(ServiceSocket&& other) noexcept = default;
    ServiceSocket& operator=(ServiceSocket&&) = delete;

    int descriptor() const { return fd_.get(); }
    // Hands the descriptor over; this object no longer closes it.
    int release() { return fd_.release(); }
    // Removes the socket file when this process bound it and it is still that file.
    void removeFile() const;

private:
    ServiceSocket(live::FileDescriptor fd, std::string path, bool bound, dev_t device, ino_t inode);

    live::FileDescriptor fd_;
    std::string path_;
    bool bound_;
    dev_t device_;
    ino_t inode_;
};

}  // namespace platform::xpc
