/*
 * Passes JSON text between a page and the engine, tagging what is bound for the page with a page
 * number. handlePosted takes that number when the request arrives and the outlet when the host
 * calls; toPage compares it with shown_ again on the main queue, just before the call.
 */
#include "platform/live/page_bridge.h"

#include "platform/dispatch/dispatch.h"
#include "platform/live/front_end_protocol.h"
#include "platform/ui_engine/json_method_codec.h"

namespace platform::live {
namespace ui = ui_engine;

void PageBridge::attach(const std::shared_ptr<ui::ViewController>& controller) {
    controller_ = controller;
    // The bridge holds the controller, so a strong capture here could keep both alive through each
    // other.
    controller->engine().setOutlet([weak = weak_from_this()](const std::string& channel, const ui::Bytes& message,
                                                             ui::BinaryReply reply) {
        auto self = weak.lock();
        auto text = front_end::hostCallText(channel, message);
        if (self && text) self->toPage(self->shown_, kReceiveFunction, std::move(*text));
        // The page does not answer the host's calls.
        if (reply) reply(ui::JsonMethodCodec::encodeReply(ui::SuccessReply{}));
    });
}

// Numbers are not reused: once page 2 replaces page 1, a late answer tagged 1 no longer matches.
void PageBridge::pageLoaded() { shown_ = ++lastPage_; }

void PageBridge::pageClosed() { shown_ = kNoPage; }

void PageBridge::handlePosted(std::string_view text) {
    const PageId page = shown_;
    if (page == kNoPage) return;
    const auto answer = [weak = weak_from_this(), page](const std::string& answerText) {
        if (auto self = weak.lock()) self->toPage(page, kReplyFunction, answerText);
    };
    if (auto request = front_end::parseMessage(text, "message", answer)) {
        front_end::handleRequest(*request, controller_, answer);
    }
}

void PageBridge::toPage(PageId page, const char* function, std::string text) {
    if (page == kNoPage) return;
    dispatch::mainQueue()->async([weak = weak_from_this(), page, function, text = std::move(text)] {
        auto self = weak.lock();
        if (self && self->shown_ == page) self->callPage_(function, text);
    });
}

}  // namespace platform::live
