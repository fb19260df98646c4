#pragma once
// Registers every plug-in of the interface with the engine, once at start-up: each
// in a fixed order, under its own key (the name of its plug-in class).
#include "platform/ui_engine/plugin_registry.h"

namespace app {

class PluginRegistrant {
public:
    static void registerWithRegistry(platform::ui_engine::PluginRegistry& registry);
};

}  // namespace app
