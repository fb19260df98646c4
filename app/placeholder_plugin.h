#pragma once
// Stands in for a kind of plug-in that this host offers nothing for yet. It serves
// the kind's channel, so the interface can reach it, and answers every call with
// the not-implemented marker, which tells the interface the facility is missing
// here (as opposed to a channel nobody registered, which could be a wiring fault).
#include <memory>

#include "app/plugin_kind.h"
#include "platform/ui_engine/plugin.h"
#include "platform/ui_engine/plugin_registrar.h"

namespace app {

class PlaceholderPlugin : public platform::ui_engine::Plugin,
                          public std::enable_shared_from_this<PlaceholderPlugin> {
public:
    explicit PlaceholderPlugin(PluginKind kind) : kind_(kind) {}

    // Class-level entry: a new plug-in of `kind`, attached to the registrar.
    static void registerWithRegistrar(platform::ui_engine::PluginRegistrar& registrar, PluginKind kind);
    // Serves the kind's channel on the registrar's messenger; the registrar keeps
    // this plug-in alive from now on.
    void attach(platform::ui_engine::PluginRegistrar& registrar);

    const PluginKind& kind() const { return kind_; }

    void handleMethodCall(const platform::ui_engine::MethodCall& call,
                          std::unique_ptr<platform::ui_engine::MethodResult> result) override;

private:
    const PluginKind kind_;
};

}  // namespace app
