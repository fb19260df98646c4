// What only the live transport does (the contract itself is in xpc_contract_test):
// the frame limits as bytes on the socket, and the socket a launcher hands over.
// Real Unix-domain sockets in a temporary system root, a listener in this process.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/xpc/live/service_socket.h"
#include "platform/xpc/xpc.h"
#include "tests/live/journal.h"
#include "tests/live/live_system.h"

namespace {

namespace xpc = platform::xpc;
using live_test::Journal;
using live_test::LiveSystem;
using Json = nlohmann::json;

constexpr const char* kService = "com.vandrel.live-test";

// A service in this process: "echo" replies with its "value", "big" with a reply
// over the frame limit, anything else is noted.
class TestService {
public:
    explicit TestService(LiveSystem& system)
        : journal_(std::make_shared<Journal>(system)), listener_(system.xpc().makeListener(kService)) {
        listener_->setExportedHandler([journal = journal_](const xpc::Message& m, xpc::ReplyHandler reply) {
            const auto op = m.value("op", "");
            if (op == "echo") return std::move(reply)(m["value"]);
            if (op == "big") return std::move(reply)(std::string(2 << 20, 'x'));
            journal->add(op + (reply ? " with reply" : ""));
        });
        listener_->resume();
    }

    Journal& journal() { return *journal_; }

private:
    // Shared with the handler, for a request still being handled as the test ends.
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<xpc::Listener> listener_;
};

Json echo(const Json& value) { return Json{{"op", "echo"}, {"value", value}}; }

class LiveXpcTest : public ::testing::Test {
protected:
    // A resumed connection whose handlers write to `journal`, and its proxy.
    std::shared_ptr<xpc::RemoteProxy> connect(Journal& journal) {
        auto connection = system_.xpc().makeConnection(kService, xpc::ConnectionOptions::None);
        connection->setInterruptionHandler(journal.note("interrupted"));
        connection->setInvalidationHandler(journal.note("invalidated"));
        connection->resume();
        return connection->remoteObjectProxyWithErrorHandler(journal.errors());
    }

    LiveSystem system_;
};

// A client that writes raw bytes, as a hostile or broken peer would.
class RawClient {
public:
    explicit RawClient(const std::string& path) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }

    bool connected() const { return connected_; }
    // The service may close while this is still being written: the rest is dropped.
    void write(const std::vector<std::uint8_t>& bytes) { platform::live::sendAll(fd_.get(), bytes.data(), bytes.size()); }
    // True when the service closes the connection before the deadline.
    bool closedByPeer() {
        char buffer[4096];
        const auto deadline = std::chrono::steady_clock::now() + live_test::kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const auto n = ::read(fd_.get(), buffer, sizeof(buffer));
            if (n <= 0) return true;  // end of stream, or reset
        }
        return false;
    }

private:
    platform::live::FileDescriptor fd_;
    bool connected_ = false;
};

std::vector<std::uint8_t> frame(std::uint32_t announced, std::vector<std::uint8_t> body = {}) {
    const std::uint8_t header[] = {static_cast<std::uint8_t>(announced >> 24), static_cast<std::uint8_t>(announced >> 16),
                                   static_cast<std::uint8_t>(announced >> 8), static_cast<std::uint8_t>(announced)};
    body.insert(body.begin(), std::begin(header), std::end(header));
    return body;
}

std::vector<std::uint8_t> frameOf(const std::vector<std::uint8_t>& body) {
    return frame(static_cast<std::uint32_t>(body.size()), body);
}

TEST_F(LiveXpcTest, AFrameThatIsTooLongOrDoesNotDecodeClosesOnlyItsConnection) {
    std::vector<std::uint8_t> nested(100000, 0x81);  // arrays of one array, far too deep
    nested.push_back(0x00);
    const struct {
        const char* name;
        std::vector<std::uint8_t> bytes;
    } cases[] = {
        {"announces 4 GiB", frame(0xFFFFFFFFu)},
        {"announces one byte over the limit", frame(static_cast<std::uint32_t>(xpc::kMaxMessageBytes) + 1)},
        {"announces nothing", frame(0)},
        {"not CBOR", frameOf({0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"CBOR cut short", frameOf({0x82, 0x01})},
        {"nested too deep", frameOf(nested)},
        {"not an envelope", frameOf(Json::to_cbor(Json(42)))},
        {"an envelope without its reply flag", frameOf(Json::to_cbor(Json{{"id", 1}, {"body", 1}}))},
    };
    TestService service(system_);
    const auto path = *xpc::ServiceSocket::pathFor(kService);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient client(path);
        ASSERT_TRUE(client.connected());
        client.write(c.bytes);
        EXPECT_TRUE(client.closedByPeer());
    }

    // The service still serves.
    Journal journal(system_);
    auto proxy = connect(journal);
    proxy->send(echo("still here"), journal.replies());
    ASSERT_TRUE(journal.await());
    EXPECT_EQ(journal.events(), std::vector<std::string>{"reply \"still here\""});
    EXPECT_TRUE(service.journal().events().empty());
}

TEST_F(LiveXpcTest, AMessageOrReplyTooLargeToSendFailsAloneAndTheConnectionGoesOn) {
    TestService service(system_);
    Journal journal(system_);
    auto proxy = connect(journal);

    proxy->send(echo(std::string(2 << 20, 'x')), journal.replies());
    proxy->send(Json{{"op", "big"}}, journal.replies());
    proxy->send(echo("small"), journal.replies());

    ASSERT_TRUE(journal.await(3));
    EXPECT_EQ(journal.events(), (std::vector<std::string>{"error 4099", "error 4099", "reply \"small\""}));
}

TEST_F(LiveXpcTest, AListenerStartedByTheLauncherServesTheSocketItInherits) {
    const auto path = *xpc::ServiceSocket::pathFor(kService);
    auto inherited = xpc::ServiceSocket::bind(path);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    system_.setEnvironment(xpc::kListenFdVariable, std::to_string(inherited.descriptor()));

    {
        TestService service(system_);
        Journal journal(system_);
        auto proxy = connect(journal);
        proxy->send(echo("inherited"), journal.replies());
        ASSERT_TRUE(journal.await());
        EXPECT_EQ(journal.events(), std::vector<std::string>{"reply \"inherited\""});
    }

    // Neither replaced nor removed: the socket file is the launcher's.
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
