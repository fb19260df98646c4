#include "platform/service_management/simulated/simulated_service_management.h"

#include <stdexcept>

namespace platform::service_management {

OSStatus SimulatedServiceManagement::authorizationCreate(const AuthorizationRights*, const AuthorizationEnvironment*,
                                                         AuthorizationFlags, AuthorizationRef*) {
    throw std::logic_error("not built yet");
}
OSStatus SimulatedServiceManagement::authorizationFree(AuthorizationRef, AuthorizationFlags) {
    throw std::logic_error("not built yet");
}
bool SimulatedServiceManagement::jobBless(SMDomain, const std::string&, AuthorizationRef,
                                          std::optional<foundation::Error>*) {
    throw std::logic_error("not built yet");
}

}  // namespace platform::service_management
