/*
 * Times round trips between two connected sockets, each served by its own thread. The caller posts
 * the first send to the near end; the far end answers each whole request, and the near end records
 * the latency and sends the next. The last reply or a failed near send signals the semaphore on
 * which the caller waits.
 */
#include "bench/asio_echo_pair.h"

#include <asio/buffer.hpp>
#include <asio/post.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

// The 4096 spare bytes leave room for every read: an empty buffer would make a read complete with
// nothing.
AsioEchoPair::End::End(std::size_t sends, std::size_t expects)
    : out(sends, 'x'), in(expects + 4096), expected(expects) {}

void AsioEchoPair::End::read() {
    socket.async_read_some(asio::buffer(in.data() + received, in.size() - received),
                           [this](const asio::error_code& error, std::size_t count) {
                               if (error) return;  // the pair is closing
                               received += count;
                               // One message at a time is ever on its way.
                               if (received >= expected) {
                                   // A 64-byte message arriving as 40 and 24 bytes is read on at
                                   // offset 40, reaches 64, and brings the count back to 0.
                                   received -= expected;
                                   onWhole();
                               }
                               read();
                           });
}

bool AsioEchoPair::End::send() {
    // The socket's buffer is empty whenever a message is sent, so it goes whole.
    const auto sent = ::send(socket.native_handle(), out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    // A short count and an error both end here; the flag is atomic because the caller's thread
    // reads it too.
    if (sent != static_cast<ssize_t>(out.size())) broken = true;
    return !broken;
}

AsioEchoPair::AsioEchoPair(std::size_t requestBytes, std::size_t replyBytes)
    : near_(requestBytes, replyBytes), far_(replyBytes, requestBytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    near_.socket.assign(asio::local::stream_protocol(), fds[0]);
    far_.socket.assign(asio::local::stream_protocol(), fds[1]);
    // Both handlers are set before either thread starts, so no message can find an empty one.
    far_.onWhole = [this] { far_.send(); };
    near_.onWhole = [this] { replyArrived(); };
    for (End* end : {&near_, &far_}) {
        // Queued before run(), which would return at once with no work pending.
        end->read();
        end->thread = std::thread([end] { end->context.run(); });
    }
}

AsioEchoPair::~AsioEchoPair() {
    for (End* end : {&near_, &far_}) {
        end->context.stop();
        // The thread must be out of run() before the socket and buffers it uses are destroyed.
        end->thread.join();
    }
}

bool AsioEchoPair::chainedRoundTrips(std::size_t count, LatencySamples& samples) {
    // A chain of 0 would still send one request, and its reply would wrap the unsigned remaining_
    // past zero.
    if (count == 0) return true;
    asio::post(near_.context, [this, count, &samples] {
        remaining_ = count;
        samples_ = &samples;
        sent_ = Clock::now();
        if (!near_.send()) finished_->signal();
    });
    // Generous: the whole chain, at far more than a round trip's worst case each.
    const auto deadline = Clock::now() + std::chrono::seconds(5) + std::chrono::milliseconds(count);
    // A failed near send signals as well, so waking up alone does not mean success.
    return finished_->wait(deadline) && !near_.broken && !far_.broken;
}

void AsioEchoPair::replyArrived() {
    const auto now = Clock::now();
    samples_->add(std::chrono::duration<double, std::micro>(now - sent_).count());
    if (--remaining_ == 0) return finished_->signal();
    // Taken anew after the sample is stored, so that storing it is not timed.
    sent_ = Clock::now();
    if (!near_.send()) finished_->signal();
}

}  // namespace bench
