#pragma once
// Blocking POSIX reads and writes, whole and retried when a signal interrupts
// them (EINTR), so that no caller writes that loop again. Nothing here changes a
// descriptor's flags: a non-blocking descriptor makes them fail with EAGAIN.
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>

namespace platform::live {

// `call()` again for as long as it fails with EINTR; its last result (errno set
// as it left it). For calls that return -1 on failure: read, write, poll,
// waitpid, flock, …
template <class Call>
auto retryOnInterrupt(Call&& call) {
    for (;;) {
        auto result = call();
        if (!(result < 0 && errno == EINTR)) return result;
    }
}

// How a whole read or write ended.
struct IoResult {
    enum class Outcome {
        Complete,   // every byte was moved
        EndOfFile,  // a read met the end of the stream first (`bytes` were read)
        Failed,     // a call failed with `error` (errno) after `bytes` were moved
    };
    Outcome outcome;
    std::size_t bytes;
    int error = 0;

    bool complete() const { return outcome == Outcome::Complete; }
};

// One read(2), retried on EINTR: what read returns (0 at the end, -1 and errno).
ssize_t readSome(int fd, void* data, std::size_t size);

// Reads exactly `size` bytes unless the stream ends or a read fails first.
IoResult readAll(int fd, void* data, std::size_t size);
// Appends everything up to the end of the stream to `text`; Complete once the end
// is reached (never EndOfFile), else Failed.
IoResult readToEnd(int fd, std::string& text);

// Writes all `size` bytes unless a write fails first (a write that takes nothing
// fails with EIO). On failure errno is also set, as after the failed call.
IoResult writeAll(int fd, const void* data, std::size_t size);
inline IoResult writeAll(int fd, std::string_view text) { return writeAll(fd, text.data(), text.size()); }
// writeAll for a socket: send(2) with MSG_NOSIGNAL, so that a peer that has gone
// makes it fail with EPIPE instead of raising SIGPIPE.
IoResult sendAll(int fd, const void* data, std::size_t size);

}  // namespace platform::live
