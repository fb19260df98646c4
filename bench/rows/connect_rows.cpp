/*
 * Compares opening a connection and making one call on it through the live helper rig with the
 * same exchange on a bare Unix-domain socket. The rig supplies the request and reply frame sizes,
 * and the raw server is built with them, so both sides move equally large messages. Interleaved
 * rounds time each attempt on the calling thread and collect the latencies of those that
 * succeeded; a shared flag remembers any failure for the row's note.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bench/live_helper_rig.h"
#include "bench/rows/rows.h"
#include "bench/table/interleave.h"
#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"

namespace bench {
namespace {

using Clock = std::chrono::steady_clock;
using platform::live::FileDescriptor;

constexpr int kConnectsPerRound = 300;
constexpr std::size_t kRequestFrame = 64;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The array must also hold the terminating zero copied below, so a path exactly as long as the
    // array is already too long.
    if (path.size() >= sizeof address.sun_path) throw std::length_error("socket path too long");
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

// The baseline: a Unix-domain listener whose thread accepts each client, reads
// its request and answers with as many bytes; nothing framed or encoded.
class RawEchoServer {
public:
    // Binds and listens before starting the thread, so a client can connect as soon as the
    // constructor returns. If either step fails it throws with no thread running, and none is left
    // to join.
    RawEchoServer(std::string path, std::size_t requestBytes, std::size_t replyBytes)
        : path_(std::move(path)), request_(requestBytes), reply_(replyBytes, 'r') {
        listening_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const auto address = addressOf(path_);
        if (::bind(listening_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listening_.get(), 16) != 0)
            throw std::system_error(errno, std::generic_category(), "raw listener");
        thread_ = std::thread([this] { serve(); });
    }
    ~RawEchoServer() {
        ::shutdown(listening_.get(), SHUT_RDWR);
        // The shutdown above makes the blocked accept fail, which lets the thread return; joining
        // before the members go away keeps serve from using destroyed buffers.
        thread_.join();
        ::unlink(path_.c_str());
    }

    // Connects, sends a request, reads the reply; true when it all went through.
    bool connectAndRoundTrip() {
        FileDescriptor client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const auto address = addressOf(path_);
        if (::connect(client.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return false;
        // The client has buffers of its own because the server thread is using request_ and
        // reply_; only their sizes, which never change, are read here.
        std::vector<char> reply(reply_.size());
        const std::vector<char> request(request_.size(), 'q');
        // The reply is read only if the whole request went out, and both must complete for the
        // attempt to count.
        return platform::live::sendAll(client.get(), request.data(), request.size()).complete() &&
               platform::live::readAll(client.get(), reply.data(), reply.size()).complete();
    }

private:
    // Serves one client at a time, which lets a single pair of buffers do for all of them. Later
    // clients wait in the listen backlog.
    void serve() {
        for (;;) {
            FileDescriptor peer(::accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!peer.valid()) return;  // shut down
            // A client that goes away early costs only its own turn: the loop moves on to the next
            // accept.
            if (platform::live::readAll(peer.get(), request_.data(), request_.size()).complete())
                (void)platform::live::sendAll(peer.get(), reply_.data(), reply_.size());
        }
    }

    std::string path_;
    FileDescriptor listening_;
    std::vector<char> request_;
    std::vector<char> reply_;
    std::thread thread_;
};

// Runs an attempt count times and records how long each successful one took. A failed attempt adds
// no sample, since its time would be that of an error or a deadline, but it sets failed, which
// stays set across rounds and both sides.
template <typename Attempt>
void timeEach(int count, LatencySamples& samples, bool& failed, Attempt attempt) {
    for (int i = 0; i < count; ++i) {
        const auto start = Clock::now();
        const bool ok = attempt();
        // Taken after the attempt returns, so for the rig it includes invalidating the connection.
        const auto took = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        if (ok) samples.add(took);
        failed |= !ok;
    }
}

}  // namespace

std::vector<Row> connectRows(const BenchSettings& settings) {
    LiveHelperRig rig;
    // Padded until the request frame has at least 64 bytes; the raw server then gets the exact
    // size reached, not the 64 asked for.
    const auto lib = LiveHelperRig::libForRequestFrame(kRequestFrame);
    const auto folder = std::filesystem::path(std::getenv("VANDREL_SYSTEM_ROOT"));
    RawEchoServer raw((folder / "raw-echo.socket").string(), LiveHelperRig::requestFrameBytes(lib),
                      LiveHelperRig::replyFrameBytes(lib));
    LatencySamples live, baseline;
    bool failed = false;
    interleave(settings.rounds, {
        [&] { timeEach(kConnectsPerRound, live, failed, [&] { return rig.connectAndRoundTrip(lib); }); },
        [&] { timeEach(kConnectsPerRound, baseline, failed, [&] { return raw.connectAndRoundTrip(); }); },
    });
    Row row{"connect + first round trip", "raw connect + ping-pong", "us", live, baseline, settings.rounds,
            {.medianRatio = 3.0}, {}};
    if (failed) row.note = "some connections failed and were left out";
    return {row};
}

}  // namespace bench
