#pragma once
// The engine's view controller: it runs the interface and is the plug-in registry.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui_engine/engine_messenger.h"
#include "platform/ui_engine/plugin_registry.h"

namespace platform::ui_engine {

class ViewController : public PluginRegistry {
public:
    // The engine's default set-up; the installed platform attaches the interface.
    static std::shared_ptr<ViewController> create();

    std::shared_ptr<PluginRegistrar> registrarForPlugin(const std::string& key) override;

    EngineMessenger& engine() { return messenger_; }
    // Every key asked for, in order (repeats included).
    const std::vector<std::string>& registrarRequests() const { return requests_; }

private:
    EngineMessenger messenger_;
    std::map<std::string, std::shared_ptr<PluginRegistrar>> registrars_;
    std::vector<std::string> requests_;
};

// What a platform provides: it learns of every view controller the host creates,
// so that its interface (simulated or a live front end) can talk to it.
class Runtime {
public:
    virtual ~Runtime() = default;
    virtual void attach(const std::shared_ptr<ViewController>& controller) = 0;
};

}  // namespace platform::ui_engine
