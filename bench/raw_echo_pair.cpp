#include "bench/raw_echo_pair.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

namespace bench {
namespace {

constexpr auto kReplyDeadline = std::chrono::seconds(5);

bool readAll(int fd, char* data, std::size_t size) {
    while (size > 0) {
        const auto n = ::read(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const auto n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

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
    echoThread_ = std::thread([this] { echo(); });
    if (wait_ == Wait::Semaphore) receiveThread_ = std::thread([this] { receive(); });
}

RawEchoPair::~RawEchoPair() {
    // Both threads see the end of the stream and return.
    ::shutdown(near_, SHUT_RDWR);
    ::shutdown(far_, SHUT_RDWR);
    if (echoThread_.joinable()) echoThread_.join();
    if (receiveThread_.joinable()) receiveThread_.join();
    ::close(near_);
    ::close(far_);
}

bool RawEchoPair::roundTrip() {
    if (!writeAll(near_, request_.data(), request_.size())) return false;
    if (wait_ == Wait::Read) return readAll(near_, receiveBuffer_.data(), receiveBuffer_.size());
    return received_.wait(std::chrono::steady_clock::now() + kReplyDeadline);
}

void RawEchoPair::echo() {
    while (readAll(far_, echoBuffer_.data(), echoBuffer_.size()))
        if (!writeAll(far_, reply_.data(), reply_.size())) return;
}

void RawEchoPair::receive() {
    while (readAll(near_, receiveBuffer_.data(), receiveBuffer_.size())) received_.signal();
}

}  // namespace bench
