#include "app/plugin_registrant.h"

#include "app/placeholder_plugin.h"
#include "app/plugin_kind.h"

namespace app {
namespace {

// The kinds this host offers nothing for yet, in order of registration. The deep
// links come first and the web view last; both are registered apart below.
constexpr PluginKind kPlaceholderKinds[] = {
    {"NetworkConnectivityPlugin", "com.vandrel.app/plugins/network_connectivity"},
    {"DeviceInformationPlugin", "com.vandrel.app/plugins/device_information"},
    {"UsageAnalyticsPlugin", "com.vandrel.app/plugins/usage_analytics"},
    {"MessagingCorePlugin", "com.vandrel.app/plugins/messaging_core"},
    {"PushMessagingPlugin", "com.vandrel.app/plugins/push_messaging"},
    {"LocalNotificationsPlugin", "com.vandrel.app/plugins/local_notifications"},
    {"SecureStoragePlugin", "com.vandrel.app/plugins/secure_storage"},
    {"PackageInformationPlugin", "com.vandrel.app/plugins/package_information"},
    {"FileSystemPathsPlugin", "com.vandrel.app/plugins/file_system_paths"},
    {"ScreenInformationPlugin", "com.vandrel.app/plugins/screen_information"},
    {"CrashReportingPlugin", "com.vandrel.app/plugins/crash_reporting"},
    {"SharingPlugin", "com.vandrel.app/plugins/sharing"},
    {"KeyValuePreferencesPlugin", "com.vandrel.app/plugins/key_value_preferences"},
    {"SqliteDatabasePlugin", "com.vandrel.app/plugins/sqlite_database"},
    {"TrayMenuPlugin", "com.vandrel.app/plugins/tray_menu"},
    {"LinkLauncherPlugin", "com.vandrel.app/plugins/link_launcher"},
    {"WindowManagementPlugin", "com.vandrel.app/plugins/window_management"},
};

constexpr PluginKind kWebView{"WebViewPlugin", "com.vandrel.app/plugins/web_view"};

}  // namespace

void PluginRegistrant::registerWithRegistry(platform::ui_engine::PluginRegistry& registry, DeepLinkPlugin& deepLinks) {
    deepLinks.registerWithRegistrar(*registry.registrarForPlugin(DeepLinkPlugin::kClassName));
    for (const auto& kind : kPlaceholderKinds)
        PlaceholderPlugin::registerWithRegistrar(*registry.registrarForPlugin(kind.className), kind);
    // The web view is made as an instance and attached to its registrar, not
    // through a class-level entry.
    auto webViewRegistrar = registry.registrarForPlugin(kWebView.className);
    std::make_shared<PlaceholderPlugin>(kWebView)->attach(*webViewRegistrar);
}

}  // namespace app
