#pragma once
// The application on a fresh simulated platform: launching it through its main
// interface file, and calling its channels as the interface would.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/host_application.h"
#include "platform/appkit/appkit.h"
#include "platform/simulated/simulated_platform.h"
#include "platform/ui_engine/method_result.h"
#include "platform/ui_engine/view_controller.h"
#include "tests/support/core_double/core_double.h"

namespace app::testing {

namespace appkit = platform::appkit;
namespace ui = platform::ui_engine;

inline const std::string kPlugInsPath = "/Applications/Vandrel.app/Contents/PlugIns";
inline const std::string kDeepLinkChannel = "com.vandrel.app/plugins/deep_link";

inline ui::Value map(std::initializer_list<std::pair<const char*, ui::Value>> entries) {
    ui::Map m;
    for (const auto& [key, value] : entries) m.emplace_back(ui::Value(key), value);
    return ui::Value(std::move(m));
}

// A file of the repository's resources/ folder, as shipped in the bundle. Read by
// the absolute path the build gives, so the tests run from any directory.
inline std::string resource(const std::string& name) {
    std::ifstream in(std::filesystem::path(VANDREL_RESOURCES_DIR) / name, std::ios::binary);
    if (!in) ADD_FAILURE() << "missing resource " << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names a parameterised case after its `name` field.
template <typename Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// The links the interface received on the deep-link channel, in order.
inline std::vector<std::string> deliveredLinks(const ui::SimulatedInterface& interface) {
    std::vector<std::string> links;
    for (const auto& received : interface.received())
        if (received.channel == kDeepLinkChannel && received.call.method == "onLink")
            links.push_back(received.call.arguments.isString() ? received.call.arguments.asString() : "<not a string>");
    return links;
}

class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_double::reset();
        ui::Audit::reset();
        sim.appkit().setMainInterfaceData(resource(appkit::kMainInterfaceFileName));
    }

    // The application of this test, made as the process entry makes it, on the
    // platform as the test has set it up so far (its VPN handler settles its mode
    // then). Made once; later calls return it.
    HostApplication& application() {
        if (!application_) application_.emplace();
        return *application_;
    }

    // Launches through the main interface file; `observer` sees the main window's
    // messages from its creation on.
    std::shared_ptr<appkit::Window> launch(appkit::Window::MessageObserver observer = {}) {
        application();
        if (observer) {
            auto make = appkit::ClassRegistry::windowFactory(kMainWindowClassName);
            appkit::ClassRegistry::registerWindow(
                kMainWindowClassName, [make, observer](appkit::Rect rect, appkit::StyleMask style,
                                                       appkit::BackingStoreType backing, bool defer) {
                    auto window = make(rect, style, backing, defer);
                    window->setMessageObserver(observer);
                    return window;
                });
        }
        EXPECT_EQ(appkit::NSApplicationMain(0, nullptr), 0);
        const auto& windows = appkit::NSApp().windows();
        return windows.empty() ? nullptr : windows.front();
    }

    ui::ViewController& engine(const appkit::Window& window) { return *window.contentViewController(); }

    std::shared_ptr<ui::SimulatedInterface::Answers> call(const std::string& channel, const std::string& method,
                                                          ui::Value arguments = {}) {
        return sim.interface().call(channel, ui::MethodCall{method, std::move(arguments)});
    }

    platform::SimulatedPlatform sim;

private:
    // Ends before the platform it was made on.
    std::optional<HostApplication> application_;
};

}  // namespace app::testing
