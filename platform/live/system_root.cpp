/*
 * Turns environment variables into settings and canonical system paths into real ones. The
 * environment is read again on each call, with nothing cached, and systemPathUnder chooses between
 * the relocation table and plain prefixing by whether the root is exactly "/".
 */
#include "platform/live/system_root.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace platform::live {

std::string systemRoot() {
    const char* value = std::getenv(kSystemRootVariable);
    if (!value || !*value) return "/";
    // Absolute, so that a daemon that changes its folder still finds it.
    auto root = std::filesystem::absolute(value).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

namespace {

// Where the original platform's folders are on a Linux system (root "/"). A folder
// not listed is used as it is named.
struct Relocation {
    // The final slash makes the prefix match whole folder names: "/var/running/a" does not match
    // "/var/run/".
    std::string_view original;  // ends with '/'
    std::string_view fhs;
};
constexpr Relocation kLinuxLayout[] = {
    {"/Library/PrivilegedHelperTools/", "/usr/local/libexec/vandrel/"},
    {"/Library/Preferences/", "/var/lib/vandrel/"},
    {"/var/run/", "/run/vandrel/"},
};

}  // namespace

std::string systemPathUnder(const std::string& root, const std::string& absolutePath) {
    if (root == "/") {
        // The first match wins and only the prefix changes: "/var/run/a.pid" loses its first 9
        // characters and "a.pid" follows the new folder.
        for (const auto& relocation : kLinuxLayout) {
            if (absolutePath.starts_with(relocation.original))
                return std::string(relocation.fhs) + absolutePath.substr(relocation.original.size());
        }
        return absolutePath;
    }
    // Leading slashes go so that the join has just one: root "/tmp/t" and "/etc/a" give
    // "/tmp/t/etc/a".
    std::string_view relative = absolutePath;
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return root + "/" + std::string(relative);
}

std::string systemPath(const std::string& absolutePath) { return systemPathUnder(systemRoot(), absolutePath); }

std::uint32_t privilegedUserIdentifier() {
    const char* value = std::getenv(kPrivilegedUidVariable);
    if (!value || !*value) return 0;
    const std::string_view text(value);
    std::uint32_t uid = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), uid);
    // The whole text must be a number in range: "501x" stops before the end and 4294967296
    // overflows 32 bits, so both give 0.
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    return uid;
}

UnattendedAuthorization unattendedAuthorization() {
    const char* value = std::getenv(kAuthorizationVariable);
    if (!value || !*value) return UnattendedAuthorization::NotSet;
    // The comparison is exact, so "Allow" or "allow " with a trailing space denies.
    return std::string_view(value) == "allow" ? UnattendedAuthorization::Allow : UnattendedAuthorization::Deny;
}

}  // namespace platform::live
