#include "app/deep_link_plugin.h"

#include <vector>

namespace app {
namespace ui = platform::ui_engine;

void DeepLinkPlugin::registerWithRegistrar(ui::PluginRegistrar& registrar) {
    auto channel = std::make_shared<ui::MethodChannel>(kChannelName, registrar.messenger());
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
    std::shared_ptr<ui::MethodChannel> channel;
    {
        std::lock_guard lock(mutex_);
        channel = channel_.lock();
        if (!listening_ || !channel) {
            kept_.push_back(std::move(link));
            return;
        }
    }
    channel->invokeMethod(kLinkMethod, ui::Value(std::move(link)));
}

void DeepLinkPlugin::handleMethodCall(const ui::MethodCall& call, std::unique_ptr<ui::MethodResult> result) {
    if (call.method != kListenMethod) {
        result->notImplemented();
        return;
    }
    result->success();
    listen();
}

void DeepLinkPlugin::listen() {
    std::shared_ptr<ui::MethodChannel> channel;
    std::vector<std::string> kept;
    {
        std::lock_guard lock(mutex_);
        channel = channel_.lock();
        if (!channel) return;
        listening_ = true;
        kept.assign(kept_.begin(), kept_.end());
        kept_.clear();
    }
    for (auto& link : kept) channel->invokeMethod(kLinkMethod, ui::Value(std::move(link)));
}

}  // namespace app
