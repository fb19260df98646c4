/*
 * Bounces fixed-size blocks between the two ends of a socket pair. The caller writes a request at
 * the near end, the echo thread reads it whole at the far end and writes the reply, and the reply
 * is read either by the caller or by a second thread that signals received_. With no framing, both
 * sides must agree on the two sizes, which the constructor fixes for the pair's lifetime.
 */
#include "bench/raw_echo_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/live/io/posix_io.h"

namespace bench {
namespace {

constexpr auto kReplyDeadline = std::chrono::seconds(5);

using platform::live::readAll;
using platform::live::sendAll;

}  // namespace

RawEchoPair::RawEchoPair(std::size_t requestBytes, std::size_t replyBytes, Wait wait)
    : wait_(wait),
      request_(requestBytes, 'q'),
      reply_(replyBytes, 'r'),
      echoBuffer_(requestBytes),
      receiveBuffer_(replyBytes) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        throw std::system_error(errno, std::generic_category(), "socketpair");
    near_ = fds[0];
    far_ = fds[1];
    // Started in the body, once both descriptors are set, since the thread reads far_ straight
    // away.
    echoThread_ = std::thread([this] { echo(); });
    // The near end has one reader in either mode; a second would split the reply bytes between
    // them.
    if (wait_ == Wait::Semaphore) receiveThread_ = std::thread([this] { receive(); });
}

RawEchoPair::~RawEchoPair() {
    // Both threads see the end of the stream and return.
    ::shutdown(near_, SHUT_RDWR);
    ::shutdown(far_, SHUT_RDWR);
    if (echoThread_.joinable()) echoThread_.join();
    // Never started in Read mode, and joining such a thread would throw.
    if (receiveThread_.joinable()) receiveThread_.join();
    ::close(near_);
    ::close(far_);
}

bool RawEchoPair::roundTrip() {
    if (!sendAll(near_, request_.data(), request_.size()).complete()) return false;
    if (wait_ == Wait::Read) return readAll(near_, receiveBuffer_.data(), receiveBuffer_.size()).complete();
    return received_->wait(std::chrono::steady_clock::now() + kReplyDeadline);
}

void RawEchoPair::echo() {
    // A read cut short by the end of the stream is not complete, which ends the loop.
    while (readAll(far_, echoBuffer_.data(), echoBuffer_.size()).complete())
        if (!sendAll(far_, reply_.data(), reply_.size()).complete()) return;
}

void RawEchoPair::receive() {
    while (readAll(near_, receiveBuffer_.data(), receiveBuffer_.size()).complete()) received_->signal();
}

}  // namespace bench
