/*
 * Answers authorization and bless calls from scripted outcomes and records each one. A successful
 * create enters a number in live_, with a flag telling whether the bless right was asked for; a
 * bless looks that number up and a free erases it. All state is guarded by mutex_, which is not
 * held while a prompt is waited out or while observers run, so other calls can come in meanwhile.
 */
#include "platform/service_management/simulated/simulated_service_management.h"

#include "platform/dispatch/dispatch.h"

#include <cstring>

namespace platform::service_management {
namespace {

// A reference is a number cast to a pointer and is not dereferenced here, so a null or already
// freed one can be looked up like any other and is simply not found.
std::uintptr_t key(AuthorizationRef ref) { return reinterpret_cast<std::uintptr_t>(ref); }

}  // namespace

OSStatus SimulatedServiceManagement::authorizationCreate(const AuthorizationRights* rights,
                                                         const AuthorizationEnvironment* environment,
                                                         AuthorizationFlags flags, AuthorizationRef* authorization) {
    CreateCall call;
    call.withRights = rights != nullptr;
    call.flags = flags;
    call.withEnvironment = environment != nullptr;
    bool blessRight = false;
    if (rights) {
        for (std::uint32_t i = 0; i < rights->count; ++i) {
            const char* name = rights->items[i].name;
            call.rightNames.emplace_back(name ? name : "");
            if (name && std::strcmp(name, kSMRightBlessPrivilegedHelper) == 0) blessRight = true;
        }
    }
    // A rights list with a count of 0 is treated like no rights at all: nothing is waited for, and
    // emptyStatus_ decides the outcome below.
    const bool prompts = !call.rightNames.empty() && (flags & kAuthorizationFlagInteractionAllowed);
    // promptDuration() locks mutex_ itself, and the mutex is not recursive, so this step must stay
    // ahead of the lock below. Nobody signals the semaphore; the wait ends when its time is up.
    if (const auto duration = promptDuration(); prompts && duration > dispatch::Duration::zero()) {
        // The person takes this long to answer; the caller's queue waits meanwhile.
        (void)dispatch::makeSemaphore(0)->wait(dispatch::now() + duration);
    }
    std::lock_guard lock(mutex_);
    call.status = call.withRights && call.rightNames.size() > 0 ? rightsStatus_ : emptyStatus_;
    // Without a place to put the reference the scripted status is overridden. The call is still
    // recorded, but it returns before anything becomes live that the caller could not free.
    if (!authorization) call.status = errAuthorizationInvalidRef;
    creates_.push_back(call);
    if (call.status != errAuthorizationSuccess) return call.status;
    const std::uintptr_t ref = nextReference_;
    // Numbers are not reused: the first references are 0x1000, 0x1010 and 0x1020. A freed one
    // therefore cannot be mistaken for a later one.
    nextReference_ += 0x10;
    live_.emplace(ref, blessRight);
    ++created_;
    *authorization = reinterpret_cast<AuthorizationRef>(ref);
    return errAuthorizationSuccess;
}

OSStatus SimulatedServiceManagement::authorizationFree(AuthorizationRef authorization, AuthorizationFlags flags) {
    std::lock_guard lock(mutex_);
    FreeCall call{flags, errAuthorizationSuccess};
    // A second free of the same reference erases nothing, so it reports an invalid reference and
    // leaves freed_ alone. That keeps created_ minus freed_ equal to the size of live_.
    if (live_.erase(key(authorization)) == 0) {
        call.status = errAuthorizationInvalidRef;
    } else {
        ++freed_;
    }
    frees_.push_back(call);
    return call.status;
}

bool SimulatedServiceManagement::jobBless(SMDomain domain, const std::string& label, AuthorizationRef authorization,
                                          std::optional<foundation::Error>* error) {
    std::vector<BlessObserver> observers;
    {
        std::lock_guard lock(mutex_);
        BlessCall call{domain, label, false, false};
        auto it = live_.find(key(authorization));
        call.authorized = it != live_.end() && it->second;
        std::optional<foundation::Error> failure;
        // Authorization is checked ahead of the scripted failure, so a bless without the right
        // reports the denial even after failBless().
        if (!call.authorized) {
            failure = foundation::Error(kSMErrorDomainFramework, kSMErrorAuthorizationFailure,
                                        "The authorization was denied.");
        } else if (blessFails_) {
            failure = blessError_;
        }
        call.succeeded = call.authorized && !blessFails_;
        blesses_.push_back(call);
        if (!call.succeeded) {
            // After failBless() with no error, failure is empty: the caller's error is cleared and
            // only the false result tells of the failure.
            if (error) *error = failure;
            return false;
        }
        if (error) error->reset();
        // Observers are copied so that they can be called once the lock is gone; one that blesses
        // again or removes itself would otherwise deadlock. An observer removed just after the
        // copy may still get this call.
        for (const auto& [id, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(label);
    return true;
}

void SimulatedServiceManagement::setEmptyAuthorizationStatus(OSStatus status) {
    std::lock_guard lock(mutex_);
    emptyStatus_ = status;
}

void SimulatedServiceManagement::setRightsAuthorizationStatus(OSStatus status) {
    std::lock_guard lock(mutex_);
    rightsStatus_ = status;
}

// Stays in force for each authorized bless until succeedBless() is called.
void SimulatedServiceManagement::failBless(std::optional<foundation::Error> error) {
    std::lock_guard lock(mutex_);
    blessFails_ = true;
    blessError_ = std::move(error);
}

void SimulatedServiceManagement::succeedBless() {
    std::lock_guard lock(mutex_);
    blessFails_ = false;
    blessError_.reset();
}

std::vector<SimulatedServiceManagement::CreateCall> SimulatedServiceManagement::createCalls() const {
    std::lock_guard lock(mutex_);
    return creates_;
}

std::vector<SimulatedServiceManagement::FreeCall> SimulatedServiceManagement::freeCalls() const {
    std::lock_guard lock(mutex_);
    return frees_;
}

std::vector<SimulatedServiceManagement::BlessCall> SimulatedServiceManagement::blessCalls() const {
    std::lock_guard lock(mutex_);
    return blesses_;
}

// Counted from the record whatever the status, so a prompt the user cancelled counts too.
std::size_t SimulatedServiceManagement::promptCount() const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& c : creates_)
        if (c.withRights && (c.flags & kAuthorizationFlagInteractionAllowed)) ++n;
    return n;
}

std::size_t SimulatedServiceManagement::createdReferences() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::size_t SimulatedServiceManagement::freedReferences() const {
    std::lock_guard lock(mutex_);
    return freed_;
}

std::size_t SimulatedServiceManagement::liveReferences() const {
    std::lock_guard lock(mutex_);
    return live_.size();
}

int SimulatedServiceManagement::addBlessObserver(BlessObserver observer) {
    std::lock_guard lock(mutex_);
    // The id is raised before use, so the first is 1 and 0 is not handed out.
    observers_.emplace(++nextObserver_, std::move(observer));
    return nextObserver_;
}

void SimulatedServiceManagement::removeBlessObserver(int id) {
    // Declared before the lock so that it is destroyed after the unlock: whatever the observer
    // captured may then call back into this object while being released.
    BlessObserver dropped;
    std::lock_guard lock(mutex_);
    if (auto it = observers_.find(id); it != observers_.end()) {
        dropped = std::move(it->second);
        observers_.erase(it);
    }
}

}  // namespace platform::service_management

namespace platform::service_management {

// Read once as a create call starts, so a change does not shorten or lengthen a prompt already
// being waited for.
void SimulatedServiceManagement::setPromptDuration(dispatch::Duration duration) {
    std::lock_guard lock(mutex_);
    promptDuration_ = duration;
}

dispatch::Duration SimulatedServiceManagement::promptDuration() const {
    std::lock_guard lock(mutex_);
    return promptDuration_;
}

}  // namespace platform::service_management
