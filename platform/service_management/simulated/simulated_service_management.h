#pragma once
// Authorization and blessing with scriptable outcomes and recorded calls.
//
// Authorization references are counted: every one handed out stays live until it
// is freed, so a test can prove that all were given back. A call that fails hands
// out no reference. Blessing needs a live reference that holds the bless right,
// as the real service does; a successful bless tells the bless observers (the
// simulated platform puts the helper's file in place and makes it launchable).
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/dispatch.h"
#include "platform/service_management/service_management.h"

namespace platform::service_management {

// Where a blessed helper's executable is put: this folder followed by its label.
inline constexpr const char* kPrivilegedHelperToolsFolder = "/Library/PrivilegedHelperTools/";

class SimulatedServiceManagement : public Runtime {
public:
    struct CreateCall {
        bool withRights = false;
        std::vector<std::string> rightNames;
        AuthorizationFlags flags = 0;
        bool withEnvironment = false;
        OSStatus status = errAuthorizationSuccess;
    };
    struct FreeCall {
        AuthorizationFlags flags = 0;
        OSStatus status = errAuthorizationSuccess;
    };
    struct BlessCall {
        SMDomain domain = SMDomain::SystemLaunchd;
        std::string label;
        bool authorized = false;  // a live reference holding the bless right
        bool succeeded = false;
    };
    using BlessObserver = std::function<void(const std::string& label)>;

    OSStatus authorizationCreate(const AuthorizationRights* rights, const AuthorizationEnvironment* environment,
                                 AuthorizationFlags flags, AuthorizationRef* authorization) override;
    OSStatus authorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) override;
    bool jobBless(SMDomain domain, const std::string& label, AuthorizationRef authorization,
                  std::optional<foundation::Error>* error) override;

    // Outcomes. A create call without rights makes an empty (pre-authorized)
    // reference; one with rights and `kAuthorizationFlagInteractionAllowed` asks
    // the user (the prompt).
    void setEmptyAuthorizationStatus(OSStatus status);
    void setRightsAuthorizationStatus(OSStatus status);
    void cancelPrompt() { setRightsAuthorizationStatus(errAuthorizationCanceled); }
    // How long the person takes to answer the prompt, in virtual time; the calling
    // queue is blocked meanwhile, as a real prompt blocks its thread. None by default.
    void setPromptDuration(dispatch::Duration duration);
    // The next blesses fail with `error`, or with none at all.
    void failBless(std::optional<foundation::Error> error);
    void succeedBless();

    // Calls, in order.
    std::vector<CreateCall> createCalls() const;
    std::vector<FreeCall> freeCalls() const;
    std::vector<BlessCall> blessCalls() const;
    // Create calls that showed the prompt.
    std::size_t promptCount() const;

    // References handed out, freed, and still live.
    std::size_t createdReferences() const;
    std::size_t freedReferences() const;
    std::size_t liveReferences() const;

    // Observers of successful blesses, by label; the id removes one.
    int addBlessObserver(BlessObserver observer);
    void removeBlessObserver(int id);

private:
    dispatch::Duration promptDuration() const;

    mutable std::mutex mutex_;
    dispatch::Duration promptDuration_{};
    OSStatus emptyStatus_ = errAuthorizationSuccess;
    OSStatus rightsStatus_ = errAuthorizationSuccess;
    bool blessFails_ = false;
    std::optional<foundation::Error> blessError_;
    std::vector<CreateCall> creates_;
    std::vector<FreeCall> frees_;
    std::vector<BlessCall> blesses_;
    std::uintptr_t nextReference_ = 0x1000;
    std::map<std::uintptr_t, bool /* holds the bless right */> live_;
    std::size_t created_ = 0;
    std::size_t freed_ = 0;
    int nextObserver_ = 0;
    std::map<int, BlessObserver> observers_;
};

}  // namespace platform::service_management
