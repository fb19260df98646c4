#pragma once
// What a plug-in receives to register itself: the engine's messenger, and a place to
// attach itself as the delegate of a channel. The registrar keeps what is attached
// to it alive as long as the engine runs.
#include <memory>
#include <string>
#include <vector>

#include "platform/ui_engine/binary_messenger.h"
#include "platform/ui_engine/method_channel.h"
#include "platform/ui_engine/plugin.h"

namespace platform::ui_engine {

class PluginRegistrar {
public:
    PluginRegistrar(std::string key, BinaryMessenger& messenger) : key_(std::move(key)), messenger_(messenger) {}

    const std::string& key() const { return key_; }
    BinaryMessenger& messenger() { return messenger_; }

    // Routes the channel's calls to `delegate`.
    void addMethodCallDelegate(std::shared_ptr<Plugin> delegate, std::shared_ptr<MethodChannel> channel);
    // Keeps a plug-in instance alive for the engine's lifetime.
    void retain(std::shared_ptr<void> object) { retained_.push_back(std::move(object)); }

private:
    std::string key_;
    BinaryMessenger& messenger_;
    std::vector<std::shared_ptr<void>> retained_;
};

}  // namespace platform::ui_engine
