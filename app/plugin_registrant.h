#pragma once
// Registers every plug-in of the interface with the engine, once at start-up: each
// in a fixed order, under its own key (the name of its plug-in class).
#include "app/deep_link_plugin.h"
#include "platform/ui_engine/plugin_registry.h"

namespace app {

class PluginRegistrant {
public:
    // `deepLinks` is the application's own deep-link plug-in; the others are made here.
    static void registerWithRegistry(platform::ui_engine::PluginRegistry& registry, DeepLinkPlugin& deepLinks);
};

}  // namespace app
