/*
 * Moves whole buffers over a descriptor by repeating read, write or send until the requested size
 * is done, the stream ends or a call fails. The fixed-size functions share moveAll, handing it a
 * lambda that resumes at the given offset, while readToEnd loops by itself because its size is
 * unknown.
 */
#include "platform/live/io/posix_io.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace platform::live {
namespace {

using Outcome = IoResult::Outcome;

// Calls `transfer(offset)` (one read, write or send of the bytes from `offset`)
// until `size` bytes have moved.
template <class Transfer>
IoResult moveAll(std::size_t size, bool reading, Transfer transfer) {
    // With size 10 and a first transfer of 4, the next call gets offset 4 and asks for 6. A size
    // of 0 makes no call and is Complete.
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = retryOnInterrupt([&] { return transfer(done); });
        if (n < 0) return {Outcome::Failed, done, errno};
        if (n == 0 && reading) return {Outcome::EndOfFile, done};
        // A write that takes nothing would otherwise repeat forever.
        if (n == 0) {
            errno = EIO;  // for callers that read errno, as after any failed call
            return {Outcome::Failed, done, EIO};
        }
        done += static_cast<std::size_t>(n);
    }
    return {Outcome::Complete, done};
}

}  // namespace

ssize_t readSome(int fd, void* data, std::size_t size) {
    return retryOnInterrupt([&] { return ::read(fd, data, size); });
}

IoResult readAll(int fd, void* data, std::size_t size) {
    auto* bytes = static_cast<char*>(data);
    return moveAll(size, true, [&](std::size_t done) { return ::read(fd, bytes + done, size - done); });
}

IoResult readToEnd(int fd, std::string& text) {
    std::array<char, 16 * 1024> buffer;
    std::size_t total = 0;
    for (;;) {
        const ssize_t n = readSome(fd, buffer.data(), buffer.size());
        // Chunks appended before the failure stay in the text, and the total counts only what this
        // call added.
        if (n < 0) return {Outcome::Failed, total, errno};
        if (n == 0) return {Outcome::Complete, total};
        text.append(buffer.data(), static_cast<std::size_t>(n));
        total += static_cast<std::size_t>(n);
    }
}

IoResult writeAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    return moveAll(size, false, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
}

IoResult sendAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    return moveAll(size, false,
                   [&](std::size_t done) { return ::send(fd, bytes + done, size - done, MSG_NOSIGNAL); });
}

}  // namespace platform::live
