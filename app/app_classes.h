#pragma once
// The application's own classes, made known to AppKit so that the main interface
// file can name them.

namespace app {

inline constexpr const char* kAppDelegateClassName = "AppDelegate";
inline constexpr const char* kMainWindowClassName = "MainWindow";

// Registers "AppDelegate" and "MainWindow"; call before NSApplicationMain.
void registerAppClasses();

}  // namespace app
