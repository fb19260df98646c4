/*
 * Creates view controllers, attaching each to the current platform's `uiEngine` before returning
 * it, and keeps one registrar per plug-in key.
 */
#include "platform/ui_engine/view_controller.h"

#include "platform/seam_access.h"

namespace platform::ui_engine {

std::shared_ptr<ViewController> ViewController::create() {
    auto controller = std::make_shared<ViewController>();
    internal::require(current().uiEngine, "ui_engine").attach(controller);
    return controller;
}

std::shared_ptr<PluginRegistrar> ViewController::registrarForPlugin(const std::string& key) {
    requests_.push_back(key);
    auto& registrar = registrars_[key];
    // operator[] has just inserted a null pointer for a new key.
    if (!registrar) registrar = std::make_shared<PluginRegistrar>(key, messenger_);
    return registrar;
}

}  // namespace platform::ui_engine
