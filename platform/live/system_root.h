#pragma once
// Settings of the live platform, read from the environment:
// - VANDREL_SYSTEM_ROOT: the folder that stands for "/" (default "/"). The helper's
//   install path, its socket and every other system file live under it, so that the
//   whole product runs unprivileged in a temporary folder.
// - VANDREL_PRIVILEGED_UID: the user a privileged service must run as (default 0).
// - VANDREL_AUTHORIZATION: "allow" or "deny", the answer to authorization requests
//   in unattended runs.
//
// Every system location the product uses is named once, as the original platform
// knows it ("/Library/PrivilegedHelperTools/<label>", "/var/run/<service>.socket",
// "/etc/vandrel/...", "/var/lib/vandrel/...", "/var/log/vandrel/..."), and turned
// into a real path by systemPath() alone:
// - under a system root other than "/", the same path inside that root (the layout
//   the tests and demos use);
// - under "/", the Linux file-system hierarchy: helpers in /usr/local/libexec/vandrel,
//   sockets and pid files in /run/vandrel, the VPN configurations with the state in
//   /var/lib/vandrel; settings, state and logs stay where they are named.
#include <cstdint>
#include <string>

namespace platform::live {

inline constexpr const char* kSystemRootVariable = "VANDREL_SYSTEM_ROOT";
inline constexpr const char* kPrivilegedUidVariable = "VANDREL_PRIVILEGED_UID";
inline constexpr const char* kAuthorizationVariable = "VANDREL_AUTHORIZATION";

// The system root as an absolute, normalised path ("/" when unset or empty).
std::string systemRoot();

// `absolutePath`, a path as the original platform knows it, as a real path under
// the system root (see above).
std::string systemPath(const std::string& absolutePath);
// The same under `root`, an absolute, normalised root as systemRoot() gives it.
std::string systemPathUnder(const std::string& root, const std::string& absolutePath);

// The privileged user; a value that is not a user id counts as unset, so a typo
// never lowers the bar below root.
std::uint32_t privilegedUserIdentifier();

enum class UnattendedAuthorization { NotSet, Allow, Deny };
// Any value other than "allow" counts as "deny": a typo never grants a right.
UnattendedAuthorization unattendedAuthorization();

}  // namespace platform::live
