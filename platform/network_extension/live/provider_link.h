#pragma once
// One running provider and the link to it (see provider_protocol.h), served on the
// socket thread.
//
// It starts the provider, hands it the start options as the first frame, carries
// provider messages and their answers (matched by id; each answer handler runs at
// most once, on the answer queue) and reports the statuses the provider sends.
// Ending is bounded: once the link is closed, by `stop`, by the provider, or
// because a frame broke the protocol, the provider has kEndGrace to exit, then gets
// SIGTERM, and after kEndGrace more SIGKILL. When it has exited it is reaped, the
// answers still owed are dropped unrun and `onEnded` runs, once.
#include <asio/posix/stream_descriptor.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/dispatch/dispatch.h"
#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/frame_stream.h"
#include "platform/live/io/io_thread.h"
#include "platform/network_extension/live/provider_process.h"
#include "platform/network_extension/network_extension.h"

namespace platform::network_extension {

class ProviderLink : public live::IoThread::Endpoint, public std::enable_shared_from_this<ProviderLink> {
public:
    static constexpr auto kEndGrace = std::chrono::seconds(3);

    using AnswerHandler = std::function<void(std::optional<Bytes>)>;
    // Both run on the socket thread.
    struct Events {
        std::function<void(VPNStatus)> onStatus;
        std::function<void()> onEnded;
    };

    // Any thread. The running provider, or nothing and `error` set.
    static std::shared_ptr<ProviderLink> start(std::shared_ptr<live::IoThread> io, const std::string& executable,
                                               const StartOptions& options,
                                               std::shared_ptr<dispatch::Queue> answerQueue, Events events,
                                               std::optional<foundation::Error>& error);

    ~ProviderLink() override;

    // Any thread. False when the link is closing or the message is too large.
    bool send(const Bytes& message, AnswerHandler handler);
    // Any thread. Asks the provider to stop, and ends it if it does not.
    void stop();
    // The socket thread stops: the provider is killed and reaped now, nothing is reported.
    void shutdown() override;

private:
    ProviderLink(std::shared_ptr<live::IoThread> io, std::unique_ptr<ProviderProcess> process,
                 live::FileDescriptor link, std::shared_ptr<dispatch::Queue> answerQueue, Events events);

    // The socket thread only, from here on.
    void begin(std::vector<std::uint8_t> startFrame);
    void received(const nlohmann::json& frame);
    void write(const nlohmann::json& frame);
    // No more frames either way; the provider is given its grace to exit.
    void closeLink();
    void escalate(int step);
    void watchExit();
    void awaitExit();
    void exited();
    // The link is over: the socket, the timers and the unanswered messages go.
    void closeEverything();

    const std::shared_ptr<live::IoThread> io_;
    const std::unique_ptr<ProviderProcess> process_;
    const std::shared_ptr<dispatch::Queue> answerQueue_;
    std::atomic<bool> accepting_{true};  // messages may still be sent
    std::atomic<std::uint64_t> lastId_{0};

    live::FileDescriptor link_;  // until `begin` adopts it
    bool over_ = false;
    bool ending_ = false;  // the grace timer runs
    Events events_;
    std::shared_ptr<live::FrameStream> stream_;
    asio::posix::stream_descriptor exitWatch_;
    asio::steady_timer grace_;
    std::map<std::uint64_t, AnswerHandler> pending_;
};

}  // namespace platform::network_extension
