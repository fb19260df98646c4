/*
 * Connects to a Unix socket and exchanges length-prefixed CBOR frames, with the framing done by
 * hand so that tests can also send malformed ones. Reads go through readSome, which appends raw
 * bytes to inbox_; readFrame cuts whole frames from the front and leaves the rest for the next
 * call. The static builders produce bytes for write(). Loops recheck a fixed deadline, so
 * interrupted or partial operations do not extend the total wait.
 */
#include "tests/support/raw_peer.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll would take that as no time limit. At most 1000, so a caller with 10
// s left polls in steps and checks its deadline in between.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

}  // namespace

RawPeer::RawPeer(const std::string& socketPath) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field holds; the zeroed struct supplies the
    // terminator.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof(address.sun_path) - 1);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
}

RawPeer::~RawPeer() {
    if (fd_ >= 0) ::close(fd_);
}

// Leaves -1 behind, so the moved-from object's destructor does not close the descriptor this one
// now owns.
RawPeer::RawPeer(RawPeer&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), connected_(other.connected_), inbox_(std::move(other.inbox_)) {}

bool RawPeer::write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (Clock::now() >= deadline) return false;
        pollfd p{fd_, POLLOUT, 0};
        if (::poll(&p, 1, millisecondsUntil(deadline)) <= 0) continue;
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that
        // would end the test process. MSG_DONTWAIT keeps a large send from blocking past the
        // deadline; it takes what fits and the loop sends the rest.
        const auto n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

RawPeer::Read RawPeer::readSome(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, millisecondsUntil(deadline)) <= 0) continue;
        // One read may bring part of a frame or several frames; readFrame sorts that out.
        std::uint8_t buffer[64 * 1024];
        const auto n = ::read(fd_, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Read::ended;  // end of stream, or reset
        inbox_.insert(inbox_.end(), buffer, buffer + n);
        return Read::data;
    }
    return Read::timedOut;
}

std::optional<nlohmann::json> RawPeer::readFrame(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (inbox_.size() >= 4) {
            // Big-endian length of the body, without the header: 00 00 01 02 means 258, so the
            // frame is whole once 262 bytes are there.
            const std::size_t length = (std::size_t{inbox_[0]} << 24) | (std::size_t{inbox_[1]} << 16) |
                                       (std::size_t{inbox_[2]} << 8) | inbox_[3];
            if (inbox_.size() >= 4 + length) {
                // The two flags demand that the value fill the whole body and report bad CBOR as a
                // discarded value instead of an exception.
                auto value = nlohmann::json::from_cbor(inbox_.begin() + 4, inbox_.begin() + 4 + length, true, false);
                // Removed before the validity check, so a bad frame is consumed and the next call
                // starts at the following header.
                inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(4 + length));
                if (value.is_discarded()) return std::nullopt;
                return value;
            }
        }
        if (readSome(deadline) != Read::data) return std::nullopt;
    }
}

bool RawPeer::closedByPeer(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    // Frames already buffered stay available to readFrame; only bytes that arrive during this wait
    // are dropped.
    const auto kept = inbox_.size();
    for (;;) {
        switch (readSome(deadline)) {
            case Read::data: inbox_.resize(kept); break;  // what comes before the end is not looked at
            case Read::ended: return true;
            case Read::timedOut: return false;
        }
    }
}

// The announced length is not compared with the body, so a test can announce 100 bytes and send 3.
std::vector<std::uint8_t> RawPeer::frame(std::uint32_t announced, std::vector<std::uint8_t> body) {
    const std::uint8_t header[] = {static_cast<std::uint8_t>(announced >> 24), static_cast<std::uint8_t>(announced >> 16),
                                   static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced)};
    body.insert(body.begin(), std::begin(header), std::end(header));
    return body;
}

std::vector<std::uint8_t> RawPeer::frameOf(const nlohmann::json& value) {
    auto body = nlohmann::json::to_cbor(value);
    // Taken before the body is moved into frame().
    const auto length = static_cast<std::uint32_t>(body.size());
    return frame(length, std::move(body));
}

std::vector<std::uint8_t> RawPeer::request(std::uint64_t id, bool wantsReply, const nlohmann::json& body) {
    return frameOf(nlohmann::json{{"id", id}, {"reply", wantsReply}, {"body", body}});
}

}  // namespace test_support
