#pragma once
// Authorization and blessing with scriptable outcomes and recorded calls.
#include "platform/service_management/service_management.h"

namespace platform::service_management {

class SimulatedServiceManagement : public Runtime {
public:
    OSStatus authorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                                 AuthorizationFlags flags, AuthorizationRef* authorization) override;
    OSStatus authorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) override;
    bool jobBless(SMDomain domain, const std::string& label, AuthorizationRef authorization,
                  std::optional<foundation::Error>* error) override;
};

}  // namespace platform::service_management
