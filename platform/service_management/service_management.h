#pragma once
// Service management and authorization: obtaining the right to install a
// privileged helper, and installing ("blessing") it into the system domain.
//
// Contract, held by every implementation:
// - `AuthorizationCreate` may block the calling thread while the user is asked.
//   It returns `errAuthorizationSuccess` and a reference, or another status.
// - Every reference handed out must be given back with `AuthorizationFree`.
// - `SMJobBless` returns true once the helper is installed and can be started on
//   demand; otherwise false and, where it can, an error.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/error.h"

namespace platform::service_management {

using OSStatus = std::int32_t;
using AuthorizationFlags = std::uint32_t;

inline constexpr OSStatus errAuthorizationSuccess = 0;
inline constexpr OSStatus errAuthorizationInvalidRef = -60002;
inline constexpr OSStatus errAuthorizationDenied = -60005;
inline constexpr OSStatus errAuthorizationCanceled = -60006;
inline constexpr OSStatus errAuthorizationInteractionNotAllowed = -60007;
inline constexpr OSStatus errAuthorizationInternal = -60008;

inline constexpr AuthorizationFlags kAuthorizationFlagDefaults = 0;
inline constexpr AuthorizationFlags kAuthorizationFlagInteractionAllowed = 1u << 0;
inline constexpr AuthorizationFlags kAuthorizationFlagExtendRights = 1u << 1;
inline constexpr AuthorizationFlags kAuthorizationFlagPreAuthorize = 1u << 4;
inline constexpr AuthorizationFlags kAuthorizationFlagDestroyRights = 1u << 3;

// The error domain of a failed bless, and its codes.
inline constexpr const char* kSMErrorDomainFramework = "CFErrorDomainSMFramework";
inline constexpr std::int64_t kSMErrorInternalFailure = 2;
inline constexpr std::int64_t kSMErrorAuthorizationFailure = 4;
inline constexpr std::int64_t kSMErrorToolNotValid = 5;
inline constexpr std::int64_t kSMErrorServiceUnavailable = 7;

inline constexpr const char* kSMRightBlessPrivilegedHelper = "com.apple.ServiceManagement.blesshelper";

struct AuthorizationItem {
    const char* name = nullptr;
    std::size_t valueLength = 0;
    void* value = nullptr;
    AuthorizationFlags flags = 0;
};

struct AuthorizationRights {
    std::uint32_t count = 0;
    AuthorizationItem* items = nullptr;
};

struct AuthorizationEnvironment;

// An opaque reference handed out by the platform.
struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;

enum class SMDomain { SystemLaunchd };
inline constexpr SMDomain kSMDomainSystemLaunchd = SMDomain::SystemLaunchd;

class Runtime {
public:
    virtual ~Runtime() = default;
    virtual OSStatus authorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                                         AuthorizationFlags flags, AuthorizationRef* authorization) = 0;
    virtual OSStatus authorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) = 0;
    virtual bool jobBless(SMDomain domain, const std::string& label, AuthorizationRef authorization,
                          std::optional<foundation::Error>* error) = 0;
};

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization);
OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags);
bool SMJobBless(SMDomain domain, const std::string& label, AuthorizationRef authorization,
                std::optional<foundation::Error>* error);

}  // namespace platform::service_management
