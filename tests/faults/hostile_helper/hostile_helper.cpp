// A peer in the helper's place for the fault figures: it binds the helper's socket
// and speaks the transport's frames (a 4-byte big-endian length, then CBOR),
// greeting each client and answering the helper protocol's calls with well-formed
// replies, except that on its first connection it breaks every "setForce" call as
// its behaviour says:
//   zero-length     a frame announced as 0 bytes long
//   oversize        a frame announced as 4 MiB, over the transport's limit
//   truncated       a frame announced as 100 bytes, 10 of them, then the end of the stream
//   byte-at-a-time  the right reply, one byte per write
//   unknown-id      a reply to a request id that was never sent
//   duplicate-id    the right reply, twice
//   bad-cbor        a frame of the right length whose bytes are no CBOR
//   honest          no breakage
// Later connections are served honestly. With --uid=N it listens as that user
// (it must start as root). Each call it reads is one line "call <method>" on
// standard error.
//
//   faults_hostile_helper <socket path> <behaviour> [--uid=N]
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {
using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

Bytes header(std::uint32_t length) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
}

Bytes frameOf(const json& value) {
    const auto body = json::to_cbor(value);
    auto frame = header(static_cast<std::uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

bool writeAll(int fd, const Bytes& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool readExactly(int fd, std::uint8_t* into, std::size_t length) {
    for (std::size_t got = 0; got < length;) {
        const auto n = ::read(fd, into + got, length - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<json> readFrame(int fd) {
    std::uint8_t head[4];
    if (!readExactly(fd, head, 4)) return std::nullopt;
    const std::uint32_t length = (std::uint32_t{head[0]} << 24) | (std::uint32_t{head[1]} << 16) |
                                 (std::uint32_t{head[2]} << 8) | head[3];
    Bytes body(length);
    if (!readExactly(fd, body.data(), length)) return std::nullopt;
    return json::from_cbor(body, true, false);
}

// The reply's fields for a call of `method`; nothing for a call without a reply.
std::optional<json> replyBody(const std::string& method) {
    if (method == "exitHelper") return std::nullopt;
    if (method == "getVersionWithCompletion") return json{{"version", "999.0.0"}, {"build", "999.0.0"}};
    if (method == "access") return json{{"ok", true}, {"code", ""}, {"name", ""}};
    if (method == "getTunnelVersion") return json{{"text", "1.0.0"}};
    if (method == "inAppUpdateWithPath") return json{{"error", nullptr}};
    return json::object();
}

// Serves one client until it leaves; false when the breakage ended the stream.
void serve(int client, const std::string& behaviour) {
    if (!writeAll(client, frameOf({{"hello", true}}))) return;
    while (auto request = readFrame(client)) {
        if (request->is_discarded() || !request->is_object()) return;
        const auto id = request->value("id", std::uint64_t{0});
        const auto body = request->value("body", json::object());
        const auto method = body.is_object() ? body.value("method", "") : "";
        std::fprintf(stderr, "call %s\n", method.c_str());
        const auto fields = replyBody(method);
        if (!fields || !request->value("reply", false)) continue;
        const auto reply = frameOf({{"id", id}, {"body", *fields}});
        if (method != "setForce" || behaviour == "honest") {
            if (!writeAll(client, reply)) return;
            continue;
        }
        if (behaviour == "zero-length") writeAll(client, header(0));
        if (behaviour == "oversize") {
            auto frame = header(4u << 20);
            frame.resize(frame.size() + 64, 'x');
            writeAll(client, frame);
        }
        if (behaviour == "truncated") {
            auto frame = header(100);
            frame.resize(frame.size() + 10, 'x');
            writeAll(client, frame);
            return;
        }
        if (behaviour == "byte-at-a-time")
            for (auto byte : reply) {
                if (!writeAll(client, {byte})) return;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        if (behaviour == "unknown-id") writeAll(client, frameOf({{"id", id + 1000000}, {"body", *fields}}));
        if (behaviour == "duplicate-id") writeAll(client, reply) && writeAll(client, reply);
        if (behaviour == "bad-cbor") writeAll(client, {0, 0, 0, 2, 0xff, 0xff});
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <socket path> <behaviour> [--uid=N]\n", argv[0]);
        return 2;
    }
    const std::string path = argv[1];
    const std::string behaviour = argv[2];
    std::optional<uid_t> uid;
    if (argc > 3 && std::strncmp(argv[3], "--uid=", 6) == 0) uid = static_cast<uid_t>(std::stoul(argv[3] + 6));

    const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    ::unlink(path.c_str());
    if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("hostile helper: bind");
        return 1;
    }
    ::chmod(path.c_str(), 0666);
    // A client sees the credentials of the process that listened.
    if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0)) {
        std::perror("hostile helper: cannot become the user");
        return 1;
    }
    if (::listen(listening, 16) != 0) {
        std::perror("hostile helper: listen");
        return 1;
    }
    std::fprintf(stderr, "listening\n");
    bool first = true;
    for (;;) {
        const int client = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        serve(client, first ? behaviour : "honest");
        first = false;
        ::close(client);
    }
}
