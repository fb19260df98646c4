// The application seam: reading the main interface file, launching from it, and
// the application's own duties at window close and termination.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/app/app_fixture.h"

namespace app::testing {
namespace {

// A delegate that counts what it is asked and answers as told.
class CountingDelegate : public appkit::ApplicationDelegate {
public:
    explicit CountingDelegate(bool terminateAfterLastWindow) : terminateAfterLastWindow_(terminateAfterLastWindow) {}
    bool applicationShouldTerminateAfterLastWindowClosed(appkit::Application&) override {
        ++lastWindowQuestions;
        return terminateAfterLastWindow_;
    }
    // Keeps names instead of a count, so a test can check both how often the delegate was told and
    // under which notification.
    void applicationWillTerminate(const platform::foundation::Notification& notification) override {
        terminateNotifications.push_back(notification.name);
    }
    bool applicationShouldHandleReopen(appkit::Application&, bool) override { return true; }
    bool continueUserActivity(appkit::Application&, const appkit::UserActivity&, RestorationHandler) override {
        return false;
    }

    int lastWindowQuestions = 0;
    std::vector<std::string> terminateNotifications;

private:
    bool terminateAfterLastWindow_;
};

// Registers the window with the application as well as returning it. The close and key-window
// tests depend on that, since the application decides from its own list whether another window is
// left.
std::shared_ptr<appkit::Window> addWindow() {
    auto window = std::make_shared<appkit::Window>(appkit::Rect{10, 20, 300, 200}, appkit::kWindowStyleMaskTitled,
                                                   appkit::BackingStoreType::Buffered, false);
    appkit::NSApp().addWindow(window);
    return window;
}

// The fractional `y` shows that frame values are not cut to integers, and the two style names must
// be combined into one mask.
TEST(MainInterface, ReadsTheDelegateTheWindowItsFrameAndStyle) {
    const auto interface = appkit::parseMainInterface(R"({
        "application": {"delegate": "SomeDelegate"},
        "window": {"class": "SomeWindow", "frame": {"x": 1, "y": 2.5, "width": 640, "height": 480},
                   "styleMask": ["titled", "resizable"]}})");
    EXPECT_EQ(interface.delegateClass, "SomeDelegate");
    EXPECT_EQ(interface.windowClass, "SomeWindow");
    EXPECT_EQ(interface.windowFrame, (appkit::Rect{1, 2.5, 640, 480}));
    EXPECT_EQ(interface.styleMask, appkit::kWindowStyleMaskTitled | appkit::kWindowStyleMaskResizable);
}

class MalformedMainInterface : public ::testing::TestWithParam<const char*> {};

// Any defect must surface as `MainInterfaceError`; an exception of another type, such as one from
// the JSON reader, fails the test.
TEST_P(MalformedMainInterface, IsRefused) {
    EXPECT_THROW(appkit::parseMainInterface(GetParam()), appkit::MainInterfaceError);
}

// After the two inputs with no usable root object, each text has a single defect, so a refusal
// points to one rule: no application, a numeric delegate, an empty window class, no frame, a
// coordinate given as a string, a negative width, an unknown style name, and a style mask that is
// not an array.
INSTANTIATE_TEST_SUITE_P(
    MainInterface, MalformedMainInterface,
    ::testing::Values(
        "not json", "[]", R"({"window": {"class": "W", "frame": {"x": 0, "y": 0, "width": 1, "height": 1}}})",
        R"({"application": {"delegate": 7}, "window": {"class": "W", "frame": {"x": 0, "y": 0, "width": 1, "height": 1}}})",
        R"({"application": {"delegate": "D"}, "window": {"class": "", "frame": {"x": 0, "y": 0, "width": 1, "height": 1}}})",
        R"({"application": {"delegate": "D"}, "window": {"class": "W"}})",
        R"({"application": {"delegate": "D"}, "window": {"class": "W", "frame": {"x": "0", "y": 0, "width": 1, "height": 1}}})",
        R"({"application": {"delegate": "D"}, "window": {"class": "W", "frame": {"x": 0, "y": 0, "width": -1, "height": 1}}})",
        R"({"application": {"delegate": "D"}, "window": {"class": "W", "frame": {"x": 0, "y": 0, "width": 1, "height": 1}, "styleMask": ["glassy"]}})",
        R"({"application": {"delegate": "D"}, "window": {"class": "W", "frame": {"x": 0, "y": 0, "width": 1, "height": 1}, "styleMask": "titled"}})"));

// An empty `interface` stands for a file that does not exist, which differs from a file that
// exists with bad content, such as `{`.
struct LaunchFailure {
    const char* name;
    std::optional<std::string> interface;
};

class LaunchFails : public AppTest, public ::testing::WithParamInterface<LaunchFailure> {};

// A failed launch must leave nothing half made: no window, no delegate, no main loop run, and one
// message that reaches both the log and standard error.
TEST_P(LaunchFails, WithoutAWindowOrAMainLoop) {
    // Replaces the valid interface file that `SetUp` installed.
    sim.appkit().setMainInterfaceData(GetParam().interface);
    application();  // the application's own classes are known

    EXPECT_EQ(appkit::NSApplicationMain(0, nullptr), 1);
    EXPECT_TRUE(appkit::NSApp().windows().empty());
    // This matters most for the unknown window: its delegate class is a known one, yet no delegate
    // may remain set after the failure.
    EXPECT_EQ(appkit::NSApp().delegate(), nullptr);
    EXPECT_EQ(sim.appkit().mainLoopRuns(), 0u);
    ASSERT_EQ(sim.foundation().logLines().size(), 1u);
    // `rfind` with position 0 can match only at the very start, so it returns 0 for a line with
    // this prefix and `npos` for any other.
    EXPECT_EQ(sim.foundation().logLines().front().rfind("[appkit] cannot launch: ", 0), 0u);
    ASSERT_EQ(sim.foundation().standardError().size(), 1u);
    // Both outputs carry the same text; only the log line has the `[appkit] ` tag in front.
    EXPECT_EQ("[appkit] " + sim.foundation().standardError().front(), sim.foundation().logLines().front());
}

// The last two cases misname one class each and keep the other name usable, so the delegate lookup
// and the window lookup are tested apart.
INSTANTIATE_TEST_SUITE_P(
    NSApplicationMain, LaunchFails,
    ::testing::Values(
        LaunchFailure{"MissingFile", std::nullopt}, LaunchFailure{"MalformedFile", "{"},
        LaunchFailure{"UnknownDelegate", R"({"application": {"delegate": "NoSuchDelegate"},
            "window": {"class": "MainWindow", "frame": {"x": 0, "y": 0, "width": 1, "height": 1}}})"},
        LaunchFailure{"UnknownWindow", R"({"application": {"delegate": "AppDelegate"},
            "window": {"class": "NoSuchWindow", "frame": {"x": 0, "y": 0, "width": 1, "height": 1}}})"}),
    caseName<LaunchFailure>);

// The delegate answers yes here, which lets the test follow the whole chain from the last close
// through the question and the notification to the stopped main loop.
TEST_F(AppTest, ClosingTheLastVisibleWindowAsksTheDelegate) {
    auto delegate = std::make_shared<CountingDelegate>(true);
    appkit::NSApp().setDelegate(delegate);
    auto first = addWindow();
    auto second = addWindow();

    first->close();
    // The second window is still visible, so the first close must not even raise the question.
    EXPECT_EQ(delegate->lastWindowQuestions, 0);
    EXPECT_FALSE(appkit::NSApp().isTerminated());

    second->close();
    EXPECT_EQ(delegate->lastWindowQuestions, 1);
    EXPECT_TRUE(appkit::NSApp().isTerminated());
    EXPECT_EQ(delegate->terminateNotifications,
              (std::vector<std::string>{appkit::kApplicationWillTerminateNotification}));
    EXPECT_EQ(sim.appkit().mainLoopStops(), 1u);
}

// Terminates directly, without closing a window. The second call must change nothing: a repeated
// notification would make the delegate clean up twice, and the loop may be stopped only once.
TEST_F(AppTest, TerminationGivesTheDelegateItsLastWordOnce) {
    auto delegate = std::make_shared<CountingDelegate>(false);
    appkit::NSApp().setDelegate(delegate);

    appkit::NSApp().terminate(nullptr);
    appkit::NSApp().terminate(nullptr);

    EXPECT_EQ(delegate->terminateNotifications.size(), 1u);
    EXPECT_EQ(sim.appkit().mainLoopStops(), 1u);
}

// Making the second window key must also take the status from the first, so the windows' own flags
// and the application's `keyWindow` have to agree.
TEST_F(AppTest, OnlyTheLastWindowMadeKeyIsKey) {
    auto first = addWindow();
    auto second = addWindow();
    first->makeKeyAndOrderFront(nullptr);
    second->makeKeyAndOrderFront(nullptr);

    EXPECT_FALSE(first->isKeyWindow());
    EXPECT_TRUE(second->isKeyWindow());
    EXPECT_EQ(appkit::NSApp().keyWindow(), second.get());
}

}  // namespace
}  // namespace app::testing
