// vandrel-bless <label>
//
// Installs and serves the helper <label> of the bundle this program lies in, as
// blessing in the host does (see HelperBlessing). The host runs it through pkexec
// when it is not root itself, once polkit has authorized the installation; the
// polkit action names this program's installed path, so it runs as root for no
// other. Its caller chooses nothing but the label: the bundle, and so the helper
// installed as root, is where this program itself lies, and the label must name a
// helper that bundle carries. The installing user is pkexec's caller (PKEXEC_UID).
//
// Status 0 when the helper is served; else the service management framework's
// error code (2, 5 or 7) with the reason on standard error; 64 for a wrong call.
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/service_management/live/helper_blessing.h"

namespace {

namespace sm = platform::service_management;

constexpr int kWrongCall = 64;

int refuse(int status, const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return status;
}

// The bundle holding this program as its Contents/MacOS/vandrel-bless.
std::optional<std::string> ownBundle() {
    std::error_code error;
    const auto self = std::filesystem::canonical("/proc/self/exe", error);
    if (error) return std::nullopt;
    const auto macos = self.parent_path();
    const auto contents = macos.parent_path();
    if (self.filename() != sm::HelperBlessing::kInstallingProgram || macos.filename() != "MacOS" ||
        contents.filename() != "Contents")
        return std::nullopt;
    return contents.parent_path().string();
}

// pkexec's caller; this process's own user when not run by pkexec.
std::optional<std::uint32_t> installingUser() {
    const char* value = std::getenv("PKEXEC_UID");
    if (!value) return static_cast<std::uint32_t>(::getuid());
    const std::string_view text(value);
    std::uint32_t uid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return uid;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return refuse(kWrongCall, "usage: vandrel-bless <label>");
    const std::string label = argv[1];
    const auto bundle = ownBundle();
    if (!bundle) return refuse(kWrongCall, "vandrel-bless runs only from an application bundle's Contents/MacOS.");
    const auto user = installingUser();
    if (!user) return refuse(kWrongCall, "PKEXEC_UID is not a user id.");
    ::umask(022);

    if (const auto failure = sm::HelperBlessing::bless(*bundle, label, *user, sm::HelperBlessing::defaultSettings()))
        return refuse(static_cast<int>(failure->code), failure->description);
    return 0;
}
