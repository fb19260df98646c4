#pragma once
#include <memory>
#include <string>

#include "platform/ui_engine/plugin_registrar.h"

namespace platform::ui_engine {

// Hands out one registrar per plug-in key.
class PluginRegistry {
public:
    virtual ~PluginRegistry() = default;
    virtual std::shared_ptr<PluginRegistrar> registrarForPlugin(const std::string& key) = 0;
};

}  // namespace platform::ui_engine
