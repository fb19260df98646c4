/*
 * Forwards each call to the service manager of the platform installed at that moment. The Runtime
 * is looked up anew every time and not cached, so a reference created under one platform must be
 * freed before another is installed, or the free reaches a manager that did not issue it.
 */
#include "platform/service_management/service_management.h"

#include "platform/seam_access.h"

namespace platform::service_management {
namespace {
Runtime& runtime() { return internal::require(current().serviceManagement, "service_management"); }
}  // namespace

OSStatus AuthorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                             AuthorizationFlags flags, AuthorizationRef* authorization) {
    return runtime().authorizationCreate(rights, environment, flags, authorization);
}

OSStatus AuthorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) {
    return runtime().authorizationFree(authorization, flags);
}

bool SMJobBless(SMDomain domain, const std::string& label, AuthorizationRef authorization,
                std::optional<foundation::Error>* error) {
    return runtime().jobBless(domain, label, authorization, error);
}

}  // namespace platform::service_management
