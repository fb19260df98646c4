/*
 * Connects a plug-in to a channel by installing a handler that forwards calls, then retains both
 * so they outlive the caller's own pointers.
 */
#include "platform/ui_engine/plugin_registrar.h"

namespace platform::ui_engine {

void PluginRegistrar::addMethodCallDelegate(std::shared_ptr<Plugin> delegate, std::shared_ptr<MethodChannel> channel) {
    channel->setMethodCallHandler([delegate](const MethodCall& call, std::unique_ptr<MethodResult> result) {
        delegate->handleMethodCall(call, std::move(result));
    });
    retain(delegate);
    retain(std::move(channel));
}

}  // namespace platform::ui_engine
