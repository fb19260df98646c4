// The threads that read sockets with blocking reads: every read runs once, to its
// end, whatever thread a reader had before; stopping ends reads still blocked and
// joins them; a read started once stopped never runs.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <future>
#include <memory>
#include <vector>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/reader_threads.h"

namespace {

using platform::live::FileDescriptor;
using platform::live::ReaderThreads;

struct SocketPair {
    FileDescriptor near;
    FileDescriptor far;
    SocketPair() {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) throw std::runtime_error("socketpair");
        near.reset(fds[0]);
        far.reset(fds[1]);
    }
};

// Reads until the socket ends; how many bytes it read.
std::size_t readToTheEnd(int socket) {
    std::size_t total = 0;
    char buffer[64];
    for (ssize_t count; (count = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) total += static_cast<std::size_t>(count);
    return total;
}

TEST(ReaderThreads, EveryReadRunsOnceAsItsSocketsComeAndGoMoreThanTheReadersKept) {
    ReaderThreads readers;
    constexpr int kSockets = 3 * static_cast<int>(ReaderThreads::kKeptWaiting);
    std::vector<SocketPair> pairs(kSockets);
    std::vector<std::promise<std::size_t>> read(kSockets);
    // One after the other, each ended before the next starts, then all at once.
    for (int i = 0; i < kSockets; ++i) {
        const bool last = i >= kSockets / 2;
        ASSERT_TRUE(readers.start(pairs[i].near.get(), [&, i] { read[i].set_value(readToTheEnd(pairs[i].near.get())); }));
        ASSERT_EQ(::send(pairs[i].far.get(), "ab", 2, 0), 2);
        if (!last) {
            pairs[i].far.reset();
            EXPECT_EQ(read[i].get_future().get(), 2u);
        }
    }
    for (int i = kSockets / 2; i < kSockets; ++i) pairs[i].far.reset();
    for (int i = kSockets / 2; i < kSockets; ++i) EXPECT_EQ(read[i].get_future().get(), 2u);
    readers.stop();
}

TEST(ReaderThreads, StopEndsReadsStillBlockedAndRefusesNewOnes) {
    ReaderThreads readers;
    SocketPair blocked;
    std::atomic<bool> returned = false;
    ASSERT_TRUE(readers.start(blocked.near.get(), [&] {
        readToTheEnd(blocked.near.get());
        returned = true;
    }));
    // Its peer stays open: only stopping ends the read.
    readers.stop();
    EXPECT_TRUE(returned);

    SocketPair late;
    auto held = std::make_shared<int>(0);
    bool ran = false;
    EXPECT_FALSE(readers.start(late.near.get(), [&ran, held] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_EQ(held.use_count(), 1) << "a refused read is dropped, with what it holds";
}

}  // namespace
