/*
 * Binds a kind's channel to a handler that looks at neither the method nor its arguments.
 */
#include "app/placeholder_plugin.h"

#include "platform/ui_engine/method_channel.h"

namespace app {
namespace ui = platform::ui_engine;

void PlaceholderPlugin::registerWithRegistrar(ui::PluginRegistrar& registrar, PluginKind kind) {
    // The shared pointer must exist before attach, which calls shared_from_this; it is gone after
    // this statement, leaving the registrar's reference.
    std::make_shared<PlaceholderPlugin>(kind)->attach(registrar);
}

void PlaceholderPlugin::attach(ui::PluginRegistrar& registrar) {
    registrar.addMethodCallDelegate(shared_from_this(),
                                    std::make_shared<ui::MethodChannel>(kind_.channelName, registrar.messenger()));
}

void PlaceholderPlugin::handleMethodCall(const ui::MethodCall& /*call*/, std::unique_ptr<ui::MethodResult> result) {
    result->notImplemented();
}

}  // namespace app
