/*
 * Runs one provider process and talks to it in JSON frames over a socket. `start`, `send` and
 * `stop` are the caller's side and hand their work to the socket thread, where the stream, the
 * pending answers and the timer are used. A stop or a closed link begins a grace period that leads
 * to SIGTERM and then to a kill, while a watch on the process notices an earlier exit. Both ways
 * meet in `exited`, which reports the end once.
 */
#include "platform/network_extension/live/provider_link.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <utility>

#include "platform/live/io/frame_codec.h"
#include "platform/network_extension/live/provider_protocol.h"
#include "platform/network_extension/live/vpn_error.h"

namespace platform::network_extension {
namespace pp = provider_protocol;
using nlohmann::json;
using live::FrameCodec;

std::shared_ptr<ProviderLink> ProviderLink::start(std::shared_ptr<live::IoThread> io, const std::string& executable,
                                                  const StartOptions& options,
                                                  std::shared_ptr<dispatch::Queue> answerQueue, Events events,
                                                  std::optional<foundation::Error>& error) {
    json values = json::object();
    for (const auto& [key, value] : options) values[key] = value;
    // Encoded before the process is spawned, so options that do not fit in a frame are refused
    // without a provider to clean up.
    auto frame = FrameCodec::encode(json{{pp::kKind, pp::kStart}, {pp::kOptions, std::move(values)}});
    if (!frame) {
        error = vpnError(VPNErrorCode::ConnectionFailed, "The start options are too large to hand to the provider.");
        return nullptr;
    }
    auto started = ProviderProcess::spawn(executable, error);
    if (!started) return nullptr;
    std::shared_ptr<ProviderLink> link(new ProviderLink(io, std::move(started->process), std::move(started->link),
                                                        std::move(answerQueue), std::move(events)));
    io->track(link);
    // The job holds the link, so it lives at least until `begin` has run.
    io->post([link, frame = std::move(*frame)]() mutable { link->begin(std::move(frame)); });
    return link;
}

ProviderLink::ProviderLink(std::shared_ptr<live::IoThread> io, std::unique_ptr<ProviderProcess> process,
                           live::FileDescriptor link,
                           std::shared_ptr<dispatch::Queue> answerQueue, Events events)
    : io_(std::move(io)),
      process_(std::move(process)),
      answerQueue_(std::move(answerQueue)),
      link_(std::move(link)),
      events_(std::move(events)),
      exitWatch_(io_->context()),
      grace_(io_->context()) {}

ProviderLink::~ProviderLink() {
    // Only when the socket thread stopped before the link began: nobody else will.
    process_->killAndReap();
}

bool ProviderLink::send(const Bytes& message, AnswerHandler handler) {
    if (!accepting_) return false;
    const auto id = ++lastId_;
    auto frame =
        FrameCodec::encode(json{{pp::kKind, pp::kMessage}, {pp::kId, id}, {pp::kData, json::binary(message)}});
    // A message too large for a frame is refused here, before its handler is recorded; its number
    // is simply skipped.
    if (!frame) return false;
    io_->post([self = shared_from_this(), id, handler = std::move(handler), frame = std::move(*frame)]() mutable {
        // A link closed meanwhile owes no answer.
        if (!self->stream_) return;
        // Recorded before the write, so that the answer finds its handler.
        self->pending_.emplace(id, std::move(handler));
        self->stream_->write(std::move(frame));
    });
    return true;
}

void ProviderLink::stop() {
    // Cleared on the caller's thread, so a `send` that follows is refused even before the posted
    // stop has run.
    accepting_ = false;
    io_->post([self = shared_from_this()] {
        if (self->over_) return;
        self->write({{pp::kKind, pp::kStop}});
        // A grace period that is already running goes on, so repeated stops do not put off the
        // end.
        if (!self->ending_) self->escalate(0);
    });
}

void ProviderLink::shutdown() {
    closeEverything();
    // Dropped before the kill: a link that is shut down does not report its provider's end.
    events_ = {};
    process_->killAndReap();
}

void ProviderLink::closeEverything() {
    over_ = true;  // before closing the link: no grace is started for an exit already over
    closeLink();
    asio::error_code ignored;
    // A cancelled wait still calls its handler, with an error. One that was already queued may
    // arrive without an error, which is why the handlers check `over_` as well.
    grace_.cancel();
    exitWatch_.close(ignored);
}

void ProviderLink::begin(std::vector<std::uint8_t> startFrame) {
    if (over_) return;  // shut down before it began
    // Watched before the socket is set up, so that an exit is noticed even if the setup fails.
    watchExit();
    live::FrameStream::Socket socket(io_->context());
    asio::error_code failed;
    socket.assign(asio::local::stream_protocol(), link_.get(), failed);
    if (failed) {
        link_.reset();
        return closeLink();
    }
    // Released after the socket has accepted the descriptor, not before: on failure `link_` must
    // still close it, and on success two owners would close it twice.
    link_.release();  // the socket has it now
    stream_ = std::make_shared<live::FrameStream>(std::move(socket));
    // The link owns the stream and the stream holds these callbacks, so a shared pointer here
    // would be a cycle.
    std::weak_ptr<ProviderLink> weak = shared_from_this();
    stream_->start(
        [weak](std::span<const std::uint8_t> body) {
            auto frame = FrameCodec::decode(body);
            if (!frame) return false;
            if (auto self = weak.lock()) self->received(*frame);
            return true;
        },
        [weak] {
            if (auto self = weak.lock()) self->closeLink();
        });
    stream_->write(std::move(startFrame));
}

void ProviderLink::received(const json& frame) {
    const auto read = pp::readProviderFrame(frame);
    // A frame that cannot be read as a provider's ends the conversation, and closing the link
    // starts the grace period for the process.
    if (!read) return closeLink();
    if (const auto* status = std::get_if<pp::StatusFrame>(&*read)) {
        // Called directly on the socket thread, unlike the answers below, which go to
        // `answerQueue_` so that a slow handler does not hold up the socket.
        if (events_.onStatus) events_.onStatus(status->status);
        return;
    }
    auto& answer = std::get<pp::AnswerFrame>(*read);
    auto pending = pending_.find(answer.id);
    if (pending == pending_.end()) return;  // answered already, or never asked
    answerQueue_->async([handler = std::move(pending->second), data = std::move(answer.data)] { handler(data); });
    // Erased once its handler has been moved out, so a second answer with the same number is
    // ignored.
    pending_.erase(pending);
}

void ProviderLink::write(const json& frame) {
    if (!stream_) return;
    if (auto encoded = FrameCodec::encode(frame)) stream_->write(std::move(*encoded));
}

void ProviderLink::closeLink() {
    accepting_ = false;
    if (stream_) stream_->close();
    stream_.reset();
    // Handlers still waiting for an answer are released without being called.
    pending_.clear();
    if (!ending_ && !over_) escalate(0);
}

// Each step waits one `kEndGrace`. Step 0 ends in SIGTERM and starts step 1, which ends in the
// kill, so a provider that ignores everything lasts two periods from the start. An exit in between
// sets `over_` and cancels the timer.
void ProviderLink::escalate(int step) {
    ending_ = true;
    grace_.expires_after(kEndGrace);
    grace_.async_wait([self = shared_from_this(), step](const asio::error_code& error) {
        if (error || self->over_) return;
        if (step == 0) {
            self->process_->signal(SIGTERM);
            self->escalate(1);
        } else {
            self->process_->killAndReap();
            self->exited();
        }
    });
}

void ProviderLink::watchExit() {
    asio::error_code failed;
    // The watch closes its own copy; the process keeps the original.
    live::FileDescriptor copy(::fcntl(process_->pidfd(), F_DUPFD_CLOEXEC, 0));
    if (!copy) return;  // the grace timer's SIGKILL still ends and reaps it
    exitWatch_.assign(copy.get(), failed);
    if (failed) return;
    copy.release();  // the watch has it now
    awaitExit();
}

void ProviderLink::awaitExit() {
    // A pidfd becomes readable when its process ends. If the process cannot be reaped yet, the
    // watch is set again.
    exitWatch_.async_wait(asio::posix::descriptor_base::wait_read,
                          [self = shared_from_this()](const asio::error_code& error) {
                              if (error || self->over_) return;
                              if (!self->process_->reap()) return self->awaitExit();
                              self->exited();
                          });
}

void ProviderLink::exited() {
    // The exit watch and the grace timer can both get here; the first sets `over_` through
    // `closeEverything` and the second returns.
    if (over_) return;
    closeEverything();
    // Taken out before `events_` is cleared and called last, when the link is already closed.
    auto ended = std::move(events_.onEnded);
    events_ = {};
    if (ended) ended();
}

}  // namespace platform::network_extension
