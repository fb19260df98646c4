/*
 * Builds a live platform for one test and takes it down again. The constructor points the system
 * root variable at a temporary directory, lays out an application bundle there, and then creates
 * and installs the live dispatch, foundation and network extension. The destructor releases them
 * in a deliberate order and puts the variable back. The variable belongs to the whole process, so
 * the lifetimes of two of these objects must not overlap.
 */
#include "tests/e2e_tunnel/live_extension_system.h"

#include <cstdlib>
#include <filesystem>

#include "platform/live/system_root.h"
#include "platform/network_extension/live/preferences_store.h"
#include "platform/network_extension/live/provider_protocol.h"

namespace e2e_tunnel {
namespace fs = std::filesystem;

std::string LiveExtensionSystem::referenceProvider() {
    return std::string(VANDREL_TUNNEL_BUNDLE_PATH) + "/Contents/PlugIns/" +
           platform::network_extension::provider_protocol::kProviderExecutable;
}

std::string LiveExtensionSystem::rogueProvider() { return VANDREL_ROGUE_PROVIDER_PATH; }

LiveExtensionSystem::LiveExtensionSystem(const std::optional<std::string>& provider) {
    // Copied into a string before setenv, which may invalidate the pointer. A variable that was
    // unset leaves savedRoot_ empty, and the destructor then unsets it instead of leaving an empty
    // value.
    if (const char* value = std::getenv(platform::live::kSystemRootVariable)) savedRoot_ = value;
    ::setenv(platform::live::kSystemRootVariable, root_.path().c_str(), 1);

    const fs::path bundle = fs::path(root_.path()) / "Applications" / "Test.app";
    fs::create_directories(bundle / "Contents" / "PlugIns");
    if (provider) {
        const fs::path executable =
            bundle / "Contents" / "PlugIns" / platform::network_extension::provider_protocol::kProviderExecutable;
        // The executable may lie in directories below PlugIns, and create_symlink makes no
        // parents.
        fs::create_directories(executable.parent_path());
        fs::create_symlink(*provider, executable);
    }
    dispatch_ = std::make_shared<platform::dispatch::LiveDispatch>();
    foundation_ = std::make_shared<platform::foundation::LiveFoundation>(bundle.string());
    // defaultPath() is asked for only after the variable is set, so the store falls inside the
    // temporary root.
    extension_ = std::make_shared<platform::network_extension::LiveNetworkExtension>(
        platform::network_extension::PreferencesStore::defaultPath());
    platform::Platform live;
    live.dispatch = dispatch_;
    live.foundation = foundation_;
    live.networkExtension = extension_;
    installed_.emplace(std::move(live));
}

LiveExtensionSystem::~LiveExtensionSystem() {
    // The extension goes first, while the rest of the platform is still installed:
    // its socket thread may be posting a status change right now.
    platform::Platform rest;
    // networkExtension stays empty in this platform, so the installed one no longer shares the
    // extension and the reset below can end it.
    rest.dispatch = dispatch_;
    rest.foundation = foundation_;
    platform::install(std::move(rest));
    extension_.reset();  // kills the providers it still runs
    installed_.reset();
    foundation_.reset();
    dispatch_.reset();
    if (savedRoot_) ::setenv(platform::live::kSystemRootVariable, savedRoot_->c_str(), 1);
    else ::unsetenv(platform::live::kSystemRootVariable);
}

}  // namespace e2e_tunnel
