/*
 * Looks through the descriptors systemd passed and publishes the first listening Unix stream
 * socket bound to the wanted path by number in an environment variable.
 */
#include "peers/helper/systemd_socket.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstdlib>

#include "platform/xpc/live/service_socket.h"

namespace peers::helper {

bool takeSystemdSocket(const std::string& path) {
    // Also marks the passed descriptors close-on-exec.
    const int count = ::sd_listen_fds(1);
    // A negative count, which reports an error, skips the loop just as zero does.
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
        if (::sd_is_socket_unix(fd, SOCK_STREAM, 1, path.c_str(), 0) > 0) {
            ::setenv(platform::xpc::kListenFdVariable, std::to_string(fd).c_str(), 1);
            return true;
        }
    }
    return false;
}

}  // namespace peers::helper
