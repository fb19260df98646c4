/*
 * Passes links to the interface over a method channel, or queues them until the interface has
 * asked for them. The mutex guards the channel, the listening flag and the queue with its byte
 * total. Channel calls are made after it is released, so code they run can come back into the
 * plug-in without deadlock.
 */
#include "app/deep_link_plugin.h"

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/foundation.h"
#include "platform/foundation/utf8_text.h"

namespace app {
namespace ui = platform::ui_engine;

void DeepLinkPlugin::registerWithRegistrar(ui::PluginRegistrar& registrar) {
    auto channel = std::make_shared<ui::MethodChannel>(kChannelName, registrar.messenger());
    // Gets a copy, as the next line moves the pointer away; channel_ is weak and does not keep the
    // channel alive.
    bind(channel);
    registrar.addMethodCallDelegate(shared_from_this(), std::move(channel));
}

void DeepLinkPlugin::bind(std::shared_ptr<ui::MethodChannel> channel) {
    std::lock_guard lock(mutex_);
    channel_ = std::move(channel);
    listening_ = false;
}

std::optional<std::string> DeepLinkPlugin::urlForUserActivity(const platform::appkit::UserActivity& activity) const {
    return activity.webpageURL;
}

void DeepLinkPlugin::handleIncomingLink(std::string link) {
    if (link.size() > kMaxLinkLength) {
        platform::foundation::systemLog("Deep link refused: " + std::to_string(link.size()) + " bytes, more than " +
                                        std::to_string(kMaxLinkLength));
        return;
    }
    // Repair changes a link only where it is malformed, so any difference means invalid UTF-8.
    if (platform::foundation::utf8ReplacingInvalid(link) != link) {
        platform::foundation::systemLog("Deep link refused: not UTF-8");
        return;
    }
    std::shared_ptr<ui::MethodChannel> channel;
    // Empty means deliver now; 0 means kept with nothing dropped; more is the number of older
    // links that made room.
    std::optional<std::size_t> dropped;
    {
        std::lock_guard lock(mutex_);
        channel = channel_.lock();
        // The link is moved only when it is kept, so the delivery below still has it whole.
        if (!listening_ || !channel) dropped = keep(std::move(link));
    }
    if (dropped) {
        if (*dropped)
            platform::foundation::systemLog("Deep links dropped: the " + std::to_string(*dropped) +
                                            " oldest kept, as the interface has not listened yet");
        return;
    }
    channel->invokeMethod(kLinkMethod, ui::Value(std::move(link)));
}

void DeepLinkPlugin::handleMethodCall(const ui::MethodCall& call, std::unique_ptr<ui::MethodResult> result) {
    if (call.method != kListenMethod) {
        result->notImplemented();
        return;
    }
    // Answered first, so the reply precedes the kept links.
    result->success();
    listen();
}

std::size_t DeepLinkPlugin::keep(std::string link) {
    keptBytes_ += link.size();
    kept_.push_back(std::move(link));
    std::size_t dropped = 0;
    // Eight links of 8192 bytes fill the 65536 exactly; a ninth makes 73728, so the front one goes
    // and 1 is returned. A link within the length limit never pushes itself out.
    for (; kept_.size() > kMaxKeptLinks || keptBytes_ > kMaxKeptBytes; ++dropped) {
        keptBytes_ -= kept_.front().size();
        kept_.pop_front();
    }
    return dropped;
}

void DeepLinkPlugin::listen() {
    std::shared_ptr<ui::MethodChannel> channel;
    std::vector<std::string> kept;
    {
        std::lock_guard lock(mutex_);
        channel = channel_.lock();
        // Leaves the flag and the queue as they were, for the next engine.
        if (!channel) return;
        listening_ = true;
        kept.assign(std::make_move_iterator(kept_.begin()), std::make_move_iterator(kept_.end()));
        kept_.clear();
        keptBytes_ = 0;
    }
    for (auto& link : kept) channel->invokeMethod(kLinkMethod, ui::Value(std::move(link)));
}

}  // namespace app
