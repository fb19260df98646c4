// The delegate's answers to the application: it outlives its last window, and a
// Dock click brings hidden windows back one by one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/app_delegate.h"
#include "tests/app/app_fixture.h"

namespace app::testing {
namespace {

// Checks the delegate's answer twice: asked directly, then through a real close, where the
// application acts on that answer. A true answer would stop the main loop, as the counting
// delegate in the application seam's tests shows.
TEST_F(AppTest, ClosingTheLastWindowLeavesTheApplicationRunning) {
    auto delegate = application().makeDelegate();
    appkit::NSApp().setDelegate(delegate);
    auto window = std::make_shared<appkit::Window>(appkit::Rect{0, 0, 400, 300}, appkit::kWindowStyleMaskTitled,
                                                   appkit::BackingStoreType::Buffered, false);
    appkit::NSApp().addWindow(window);

    EXPECT_FALSE(delegate->applicationShouldTerminateAfterLastWindowClosed(appkit::NSApp()));
    window->close();
    EXPECT_FALSE(appkit::NSApp().hasVisibleWindows());
    EXPECT_FALSE(appkit::NSApp().isTerminated());
    EXPECT_EQ(sim.appkit().mainLoopStops(), 0u);
}

// One Dock click. `visible` and `messages` run in parallel, one entry per window, and the test
// indexes both with the same number, so they must have equal length.
struct ReopenCase {
    const char* name;
    bool hasVisibleWindowsFlag;
    std::vector<bool> visible;                         // each window's visibility before the click
    std::vector<std::vector<std::string>> messages;    // what each window then receives
};

class Reopen : public AppTest, public ::testing::WithParamInterface<ReopenCase> {};

// Compares each window's state and messages before and after one reopen request, and uses the
// activation counter to prove the order of steps across windows.
TEST_P(Reopen, BringsBackEveryWindowOnlyWhenNoneIsVisible) {
    const auto& c = GetParam();
    auto delegate = application().makeDelegate();
    appkit::NSApp().setDelegate(delegate);
    // How many activations had happened when each window came to the front.
    std::vector<int> activationsAtFront;
    std::vector<std::shared_ptr<appkit::Window>> windows;
    for (bool visible : c.visible) {
        auto w = std::make_shared<appkit::Window>(appkit::Rect{0, 0, 400, 300}, appkit::kWindowStyleMaskTitled,
                                                  appkit::BackingStoreType::Buffered, false);
        // Done before the history is measured below, because setting visibility is itself a
        // recorded message and would otherwise count as the delegate's work.
        w->setIsVisible(visible);
        // Reads the counter at the moment of the message, so a recorded 1 means that one
        // activation had already happened when this window came forward.
        w->setMessageObserver([&](const appkit::Window&, const std::string& message) {
            if (message == "makeKeyAndOrderFront") activationsAtFront.push_back(appkit::NSApp().activationCount());
        });
        appkit::NSApp().addWindow(w);
        windows.push_back(w);
    }
    std::vector<std::size_t> messagesBefore;
    for (const auto& w : windows) messagesBefore.push_back(w->history().size());

    EXPECT_TRUE(delegate->applicationShouldHandleReopen(appkit::NSApp(), c.hasVisibleWindowsFlag));

    // Follows the flag passed in, not the windows themselves: the second case has a visible window
    // but a false flag, and all three windows are still brought forward.
    const bool broughtBack = !c.hasVisibleWindowsFlag;
    for (std::size_t i = 0; i < windows.size(); ++i) {
        const auto& history = windows[i]->history();
        EXPECT_EQ(std::vector<std::string>(history.begin() + messagesBefore[i], history.end()), c.messages[i])
            << "window " << i;
        EXPECT_EQ(windows[i]->isVisible(), broughtBack || c.visible[i]) << "window " << i;
        if (broughtBack) {
            EXPECT_EQ(windows[i]->orderFrontSender(), delegate.get()) << "window " << i;
        }
    }
    // One activation per window, each right after that window came to the front.
    std::vector<int> expectedActivations;
    // Three windows give 0, 1, 2. A single activation after the loop would give 0, 0, 0, and
    // activating before each window would give 1, 2, 3. When nothing is brought back the condition
    // fails at once and the list stays empty.
    for (std::size_t i = 0; broughtBack && i < windows.size(); ++i) expectedActivations.push_back(static_cast<int>(i));
    EXPECT_EQ(activationsAtFront, expectedActivations);
    EXPECT_EQ(appkit::NSApp().activationCount(), static_cast<int>(expectedActivations.size()));
    // Each window is made key in turn, so the last one in the list ends up holding the key status.
    if (broughtBack && !windows.empty()) {
        EXPECT_EQ(appkit::NSApp().keyWindow(), windows.back().get());
    }
}

// In the second case the middle window is already visible, so it is ordered to the front without a
// `setIsVisible`. The last case shows that the answer is still yes with no window to show.
INSTANTIATE_TEST_SUITE_P(
    AppDelegate, Reopen,
    ::testing::Values(
        ReopenCase{"WithVisibleWindows", true, {true, false}, {{}, {}}},
        ReopenCase{"WithoutVisibleWindows",
                   false,
                   {false, true, false},
                   {{"setIsVisible", "makeKeyAndOrderFront"},
                    {"makeKeyAndOrderFront"},
                    {"setIsVisible", "makeKeyAndOrderFront"}}},
        ReopenCase{"WithNoWindowsAtAll", false, {}, {}}),
    caseName<ReopenCase>);

}  // namespace
}  // namespace app::testing
