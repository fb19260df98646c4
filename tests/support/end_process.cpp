/*
 * Signals through a pidfd, so a pid reused after the open cannot be hit by mistake. The descriptor
 * becomes readable when the process ends, which lets poll wait for a process that waitpid could
 * not.
 */
#include "tests/support/end_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace test_support {

void endProcess(pid_t pid, int signal, std::chrono::milliseconds grace) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (handle < 0) return;  // gone already
    ::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0);
    pollfd ended{handle, POLLIN, 0};
    if (::poll(&ended, 1, static_cast<int>(grace.count())) <= 0) {
        ::syscall(SYS_pidfd_send_signal, handle, SIGKILL, nullptr, 0);
        ::poll(&ended, 1, 5000);
    }
    ::close(handle);
}

}  // namespace test_support
