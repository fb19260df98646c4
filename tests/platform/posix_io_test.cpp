// The live platform's POSIX I/O, on real pipes and sockets: whole reads and
// writes, their ends, retries after signals, and the one descriptor owner.
#include "platform/live/io/posix_io.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/live/io/file_descriptor.h"

namespace {

using platform::live::FileDescriptor;
using platform::live::IoResult;
using Outcome = IoResult::Outcome;

// F_GETFD only reads the descriptor's flags and fails when the number is not open. It answers for
// the number, not for an owner: a number handed out again by a later open would count as open.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
    FileDescriptor reader;
    FileDescriptor writer;
    Pipe() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        // pipe2 puts the read end first and the write end second. The owners take them only after
        // it has succeeded, as ends holds nothing usable before.
        reader.reset(ends[0]);
        writer.reset(ends[1]);
    }
};

TEST(PosixIo, ReadAllFillsTheBufferOrSaysWhereTheStreamEnded) {
    struct Case {
        const char* name;
        std::string sent;
        std::size_t wanted;
        Outcome outcome;
        std::size_t bytes;
    };
    // Asking for 6 bytes when 3 were sent gives EndOfFile with bytes at 3, so what arrived before
    // the end is kept and counted.
    const Case cases[] = {
        {"exactly what was sent", "abcdef", 6, Outcome::Complete, 6},
        {"less than was sent", "abcdef", 4, Outcome::Complete, 4},
        {"more than was sent", "abc", 6, Outcome::EndOfFile, 3},
        {"nothing was sent", "", 1, Outcome::EndOfFile, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pipe pipe;
        ASSERT_TRUE(platform::live::writeAll(pipe.writer.get(), c.sent).complete());
        // Closed before the read, so that missing bytes show as the end of the stream; with a
        // writer still open, readAll would wait for them forever. The few bytes sent fit in the
        // pipe, so writing before anyone reads does not block.
        pipe.writer.reset();
        std::string buffer(c.wanted, '\0');
        const auto read = platform::live::readAll(pipe.reader.get(), buffer.data(), buffer.size());
        EXPECT_EQ(read.outcome, c.outcome);
        EXPECT_EQ(read.bytes, c.bytes);
        EXPECT_EQ(buffer.substr(0, read.bytes), c.sent.substr(0, c.bytes));
    }
}

TEST(PosixIo, FailuresCarryTheirErrno) {
    char byte = 0;
    const auto read = platform::live::readAll(-1, &byte, 1);
    EXPECT_EQ(read.outcome, Outcome::Failed);
    EXPECT_EQ(read.error, EBADF);

    // A socket whose peer has gone fails the send instead of raising SIGPIPE
    // (which would end this test program).
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // The other end is closed when its own block ends, so the peer is gone before the send.
    FileDescriptor near(pair[0]);
    { FileDescriptor far(pair[1]); }
    const std::string text = "nobody reads this";
    const auto sent = platform::live::sendAll(near.get(), text.data(), text.size());
    EXPECT_EQ(sent.outcome, Outcome::Failed);
    EXPECT_EQ(sent.error, EPIPE);
}

TEST(PosixIo, LargeTransfersArriveWholeThroughPartialReadsAndWrites) {
    // Larger than a pipe holds, so both sides move it in pieces.
    std::string sent(1 << 20, '\0');
    // i * 7 alone repeats every 256 bytes, so a lost or doubled block could pass unseen. i / 4096
    // shifts each of the 256 blocks differently: byte 0 is 0 and byte 4096 is 1.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 4096);
    Pipe pipe;
    std::string received;
    IoResult read{};
    // The reader has to run beside the writer, for writeAll blocks once the pipe is full.
    std::thread reader([&] { read = platform::live::readToEnd(pipe.reader.get(), received); });
    const auto written = platform::live::writeAll(pipe.writer.get(), sent);
    // Closing the write end is what lets readToEnd finish; without it the join below would hang.
    pipe.writer.reset();
    reader.join();
    EXPECT_TRUE(written.complete());
    EXPECT_EQ(written.bytes, sent.size());
    EXPECT_TRUE(read.complete());
    EXPECT_EQ(read.bytes, sent.size());
    // Compared with == because EXPECT_EQ would print both megabyte strings on a failure.
    EXPECT_TRUE(received == sent);
}

// Atomic because the handler adds to it on the reader's thread while the test's thread polls it.
std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

TEST(PosixIo, ReadsInterruptedBySignalsCarryOn) {
    // No SA_RESTART: a signal makes a blocked read fail with EINTR.
    struct sigaction action {};
    action.sa_handler = countInterruption;
    struct sigaction previous {};
    // Installed before any signal is sent, since SIGUSR1 by default ends the process. The previous
    // action is put back after the join, when no more signals are sent.
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    Pipe pipe;
    char buffer[4] = {};
    IoResult read{};
    // Set when readAll returns, so the signal loop also ends if an interruption made the read give
    // up early.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        read = platform::live::readAll(pipe.reader.get(), buffer, sizeof buffer);
        done = true;
    });
    // Two of the four bytes wanted, so the reader takes them and then blocks for the rest.
    ASSERT_TRUE(platform::live::writeAll(pipe.writer.get(), "ab").complete());
    // The reader waits for the rest while the signals arrive.
    while (interruptions.load() < 5 && !done) {
        ::pthread_kill(reader.native_handle(), SIGUSR1);
        // A signal already pending is not queued again, so several sends may run the handler once.
        // That is why the loop counts handler runs and not sends.
        std::this_thread::yield();
    }
    ASSERT_TRUE(platform::live::writeAll(pipe.writer.get(), "cd").complete());
    reader.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_GE(interruptions.load(), 5);
    EXPECT_TRUE(read.complete()) << "error " << read.error;
    EXPECT_EQ(std::string(buffer, sizeof buffer), "abcd");
}

TEST(FileDescriptorTest, ClosesOnceWhoeverOwnsItLast) {
    Pipe pipe;
    // The number is kept apart from its owners, so it can still be checked after the last of them
    // is gone.
    const int fd = pipe.reader.get();
    {
        FileDescriptor moved(std::move(pipe.reader));
        EXPECT_FALSE(pipe.reader.valid());
        FileDescriptor assigned;
        // Of the two owners in this block only assigned still holds the descriptor at the closing
        // brace, so it is closed once.
        assigned = std::move(moved);
        EXPECT_FALSE(moved.valid());
        EXPECT_EQ(assigned.get(), fd);
        EXPECT_TRUE(isOpen(fd));
    }
    EXPECT_FALSE(isOpen(fd)) << "the last owner closes it";

    // release gives up the descriptor without closing it, so the reset that follows has nothing to
    // close.
    const int writer = pipe.writer.release();
    pipe.writer.reset();
    EXPECT_TRUE(isOpen(writer)) << "a released descriptor is the caller's";
    FileDescriptor adopted(writer);
    EXPECT_TRUE(adopted.close());
    EXPECT_FALSE(isOpen(writer));
    EXPECT_TRUE(adopted.close()) << "closing nothing succeeds";
}

}  // namespace
