#pragma once
// The deep-link plug-in: links that open the application (universal links) reach
// the interface through it. One per application, which hands it to the delegate
// as well: the delegate passes on the links that the system delivers.
//
// Channel "com.vandrel.app/plugins/deep_link":
//   interface -> host  "listen" (no arguments) -> null. The interface is ready for
//                      links: those kept until now are delivered in arrival order,
//                      later ones at once. Any other method -> not implemented.
//   host -> interface  "onLink", argument: the link as an absolute URL string.
// Links that arrive before the interface listens are kept, at most kMaxKeptLinks
// of them and kMaxKeptBytes in all: past either bound the oldest kept link is
// dropped, with a line in the system log. A link longer than kMaxLinkLength, or
// not UTF-8, is refused (logged, never delivered). A new registration (a new
// engine) must be listened to again; links not yet delivered stay kept for it.
// The log names no link: a link may carry a code meant for the interface alone.
//
// Threads: everything on the main thread.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/appkit/appkit.h"
#include "platform/ui_engine/method_channel.h"
#include "platform/ui_engine/plugin.h"
#include "platform/ui_engine/plugin_registrar.h"

namespace app {

class DeepLinkPlugin : public platform::ui_engine::Plugin, public std::enable_shared_from_this<DeepLinkPlugin> {
public:
    static constexpr const char* kClassName = "DeepLinkPlugin";
    static constexpr const char* kChannelName = "com.vandrel.app/plugins/deep_link";
    static constexpr const char* kListenMethod = "listen";
    static constexpr const char* kLinkMethod = "onLink";
    static constexpr std::size_t kMaxLinkLength = 8 * 1024;
    static constexpr std::size_t kMaxKeptLinks = 32;
    static constexpr std::size_t kMaxKeptBytes = 64 * 1024;

    // Serves the channel on the registrar's messenger with this plug-in.
    void registerWithRegistrar(platform::ui_engine::PluginRegistrar& registrar);

    // The link that a user activity carries, if any.
    std::optional<std::string> urlForUserActivity(const platform::appkit::UserActivity& activity) const;
    // A link that opened the application, as an absolute URL string.
    void handleIncomingLink(std::string link);

    void handleMethodCall(const platform::ui_engine::MethodCall& call,
                          std::unique_ptr<platform::ui_engine::MethodResult> result) override;

private:
    void bind(std::shared_ptr<platform::ui_engine::MethodChannel> channel);
    void listen();
    // Keeps `link` for the interface, dropping the oldest past the bounds; the
    // lock is held. Returns how many were dropped.
    std::size_t keep(std::string link);

    std::mutex mutex_;
    // The engine's registrar owns the channel; a link that arrives when the engine
    // is gone is kept for the next one.
    std::weak_ptr<platform::ui_engine::MethodChannel> channel_;
    bool listening_ = false;
    std::deque<std::string> kept_;
    std::size_t keptBytes_ = 0;
};

}  // namespace app
