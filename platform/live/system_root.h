#pragma once
// Settings of the live platform, read from the environment:
// - VANDREL_SYSTEM_ROOT: the folder that stands for "/" (default "/"). The helper's
//   install path, its socket and every other system file live under it, so that the
//   whole product runs unprivileged in a temporary folder.
// - VANDREL_PRIVILEGED_UID: the user a privileged service must run as (default 0).
// - VANDREL_AUTHORIZATION: "allow" or "deny", the answer to authorization requests
//   in unattended runs.
#include <cstdint>
#include <string>

namespace platform::live {

inline constexpr const char* kSystemRootVariable = "VANDREL_SYSTEM_ROOT";
inline constexpr const char* kPrivilegedUidVariable = "VANDREL_PRIVILEGED_UID";
inline constexpr const char* kAuthorizationVariable = "VANDREL_AUTHORIZATION";

// The system root as an absolute, normalised path ("/" when unset or empty).
std::string systemRoot();

// `absolutePath`, a path as the system knows it ("/Library/...", "/var/run/..."),
// under the system root. Unchanged when the root is "/".
std::string systemPath(const std::string& absolutePath);

// The privileged user; a value that is not a user id counts as unset, so a typo
// never lowers the bar below root.
std::uint32_t privilegedUserIdentifier();

enum class UnattendedAuthorization { NotSet, Allow, Deny };
// Any value other than "allow" counts as "deny": a typo never grants a right.
UnattendedAuthorization unattendedAuthorization();

}  // namespace platform::live
