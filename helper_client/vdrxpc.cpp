/*
 * Installs the privileged helper, opens a connection to it and replaces it when its build is older
 * than the one in the main bundle. Connecting looks for the helper's file first, installs when it
 * is missing, and then makes a proxy over a resumed connection. A version check sends one request
 * and then schedules a time-out; both race for the caller's handlers, which sit in one
 * mutex-guarded object they share. Once a request is sent, its outcome reaches the caller through
 * the main queue, while an installation it leads to runs on a separate queue.
 */
#include "helper_client/vdrxpc.h"

#include <chrono>
#include <mutex>
#include <vector>

#include "helper_client/helper_proxy.h"
#include "platform/dispatch/dispatch.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/foundation.h"
#include "platform/service_management/service_management.h"
#include "platform/xpc/xpc.h"

namespace helper_client {
namespace {

namespace sm = platform::service_management;
using platform::foundation::FileManager;

// Bounds only the wait for the helper's reply; an installation that follows the reply is not
// timed.
constexpr auto kVersionCheckTimeout = std::chrono::seconds(5);

// An authorization reference, given back (rights kept) when it goes out of scope,
// so that no path through the installation leaks one.
class AuthorizationReference {
public:
    AuthorizationReference() = default;
    // A copy would free the same reference a second time.
    AuthorizationReference(const AuthorizationReference&) = delete;
    AuthorizationReference& operator=(const AuthorizationReference&) = delete;
    ~AuthorizationReference() {
        // Still null when create was not called or failed, so there is nothing to give back.
        if (!ref_) return;
        try {
            sm::AuthorizationFree(ref_, sm::kAuthorizationFlagDefaults);
        } catch (...) {
            // Nothing can be done about a platform that fails to take it back.
        }
    }

    // Adopts the reference only on success: a failed call hands out none.
    sm::OSStatus create(const sm::AuthorizationRights* rights, sm::AuthorizationFlags flags) {
        sm::AuthorizationRef made = nullptr;
        const sm::OSStatus status = sm::AuthorizationCreate(rights, nullptr, flags, &made);
        if (status == sm::errAuthorizationSuccess) ref_ = made;
        return status;
    }
    sm::AuthorizationRef get() const { return ref_; }

private:
    sm::AuthorizationRef ref_ = nullptr;
};

// Where the proxy's error handler leaves the error it is handed.
class ErrorSlot {
public:
    void store(platform::foundation::Error error) {
        // The error handler may run on another thread than the one that reads the slot.
        std::lock_guard lock(mutex_);
        error_ = std::move(error);
    }
    std::optional<platform::foundation::Error> get() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<platform::foundation::Error> error_;
};

// Which of the version check's handlers runs: the reply and the time-out each take
// theirs from here, once, whatever order they come in.
class PendingVersionCheck {
public:
    explicit PendingVersionCheck(VDRXPC::VersionCheckHandlers handlers) : handlers_(std::move(handlers)) {}

    VDRXPC::VersionCheckResult takeForReply() {
        std::unique_lock lock(mutex_);
        replied_ = true;
        // Null when the reply beats keepTimeOut; replied_ then tells keepTimeOut to cancel the
        // task itself.
        auto timeOut = std::move(timeOut_);
        // After a time-out `answered` has already been moved out, so only `answeredLate` is left.
        // With the 5 second limit, a reply after 3 seconds takes `answered`, one after 7 seconds
        // takes `answeredLate`.
        auto result = timedOut_ ? std::move(handlers_.answeredLate) : std::move(handlers_.answered);
        // Unlocked first, so that the mutex is not held while calling into the dispatch queue's
        // task.
        lock.unlock();
        // Nothing wakes for a time-out the reply made pointless.
        if (timeOut) timeOut->cancel();
        return result;
    }
    // The reply may have come first: then the time-out is taken back at once.
    void keepTimeOut(std::shared_ptr<platform::dispatch::DelayedTask> timeOut) {
        {
            std::lock_guard lock(mutex_);
            if (!replied_) {
                timeOut_ = std::move(timeOut);
                return;
            }
        }
        timeOut->cancel();
    }
    // Nothing once the reply came.
    VDRXPC::VersionCheckResult takeForTimeOut() {
        std::lock_guard lock(mutex_);
        // An empty function, which the caller must test before calling.
        if (replied_) return nullptr;
        // Set under the same lock as the move below, so that a later reply cannot pick the emptied
        // `answered`.
        timedOut_ = true;
        return std::move(handlers_.answered);
    }

private:
    std::mutex mutex_;
    bool replied_ = false;
    bool timedOut_ = false;
    VDRXPC::VersionCheckHandlers handlers_;
    std::shared_ptr<platform::dispatch::DelayedTask> timeOut_;
};

// Splits at dots and keeps empty parts: "1.2" gives "1" and "2", "1." gives "1" and "", and the
// empty text gives one empty part.
std::vector<std::string> components(const std::string& version) {
    std::vector<std::string> parts(1);
    for (char c : version) {
        if (c == '.') parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += '.';
        out += parts[i];
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Runs of digits compare by their value (of any length, leading zeros ignored);
// every other character by its code unit.
ComparisonResult compareNumerically(const std::string& a, const std::string& b) {
    auto order = [](bool less) { return less ? ComparisonResult::orderedAscending : ComparisonResult::orderedDescending; };
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            std::size_t aEnd = i, bEnd = j;
            while (aEnd < a.size() && isDigit(a[aEnd])) ++aEnd;
            while (bEnd < b.size() && isDigit(b[bEnd])) ++bEnd;
            while (i < aEnd && a[i] == '0') ++i;
            while (j < bEnd && b[j] == '0') ++j;
            // With leading zeros skipped, the longer run is the larger number: 10 against 9 is
            // length 2 against 1. Nothing is converted to an integer, so long runs cannot
            // overflow, and a run of zeros has length 0.
            const std::size_t aLength = aEnd - i, bLength = bEnd - j;
            if (aLength != bLength) return order(aLength < bLength);
            // For runs of equal length, text order is also numeric order.
            if (int c = a.compare(i, aLength, b, j, bLength); c != 0) return order(c < 0);
            i = aEnd;
            j = bEnd;
            continue;
        }
        // Unsigned, so that bytes above 0x7F sort after ASCII whether or not plain char is signed.
        const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
        if (ca != cb) return order(ca < cb);
        ++i;
        ++j;
    }
    if (i == a.size() && j == b.size()) return ComparisonResult::orderedSame;
    // One text is a prefix of the other as compared here, and the one that ended first is the
    // lower.
    return order(i == a.size());
}

}  // namespace

// A missing key becomes the empty text. With an empty bld_, a helper that reports "5" compares as
// newer and is left in place.
VDRXPC::VDRXPC() {
    auto bundle = platform::foundation::Bundle::mainBundle();
    ver_ = bundle->infoString("HelperCFBundleShortVersionString").value_or("");
    bld_ = bundle->infoString("HelperCFBundleVersion").value_or("");
}

std::shared_ptr<HelperProxy> VDRXPC::connectHelper(ConnectionHandlers handlers) const {
    // Tests only that the file is there; its age is left to checkHelperVersion. If the
    // installation throws, no connection is made.
    if (!FileManager::defaultManager().fileExistsAtPath(kHelperInstallPath)) installHelper();
    auto connection = makeHelperConnection(std::move(handlers));
    // Shared with the error handler, which may outlive this call.
    auto slot = std::make_shared<ErrorSlot>();
    auto proxy = connection->remoteObjectProxyWithErrorHandler(
        [slot](platform::foundation::Error error) { slot->store(std::move(error)); });
    if (proxy && proxy->conformsTo(kHelperProtocolName))
        return std::make_shared<HelperProxy>(std::move(proxy), std::move(connection));
    // Empty if the handler has stored no error by now.
    const auto error = slot->get();
    throw XPCError::helperConnection(error ? error->localizedDescription() : "Unknown error");
}

std::shared_ptr<platform::xpc::Connection> VDRXPC::makeHelperConnection(ConnectionHandlers handlers) const {
    auto connection =
        platform::xpc::makeConnection(kHelperMachServiceName, platform::xpc::ConnectionOptions::Privileged);
    connection->setRemoteObjectInterface(kHelperProtocolName);
    // The file is looked up when the connection is invalidated, so the message reflects the state
    // at that moment.
    connection->setInvalidationHandler([invalidated = std::move(handlers.invalidated)] {
        platform::foundation::printLine(FileManager::defaultManager().fileExistsAtPath(kHelperInstallPath)
                                            ? "Unable to connect to Helper although it is installed"
                                            : "Helper is not installed");
        if (invalidated) invalidated();
    });
    connection->setInterruptionHandler([interrupted = std::move(handlers.interrupted)] {
        if (interrupted) interrupted();
    });
    // Resumed last, so that the interface and both handlers are in place before any event arrives.
    connection->resume();
    return connection;
}

void VDRXPC::installHelper() const {
    // Asks for no rights and is not used again: it only shows that an authorization can be made
    // before the user is prompted.
    AuthorizationReference empty;
    if (empty.create(nullptr, sm::kAuthorizationFlagPreAuthorize) != sm::errAuthorizationSuccess)
        throw XPCError::helperInstallation("Unable to get a valid empty authorization reference to load Helper daemon");

    // `rights` points at this item, so both must live until create returns.
    sm::AuthorizationItem right{sm::kSMRightBlessPrivilegedHelper, 0, nullptr, 0};
    sm::AuthorizationRights rights{1, &right};
    AuthorizationReference loading;
    // Interaction lets the system prompt the user, so the call below can block until the prompt is
    // answered.
    const sm::AuthorizationFlags flags = sm::kAuthorizationFlagInteractionAllowed |
                                         sm::kAuthorizationFlagExtendRights | sm::kAuthorizationFlagPreAuthorize;
    if (loading.create(&rights, flags) != sm::errAuthorizationSuccess)
        throw XPCError::helperInstallation(
            "Unable to get a valid loading authorization reference to load Helper daemon");

    std::optional<platform::foundation::Error> error;
    // The service name also serves as the job's label. `loading` must still hold its reference
    // during this call.
    if (!sm::SMJobBless(sm::kSMDomainSystemLaunchd, kHelperMachServiceName, loading.get(), &error)) {
        // A failure that comes without an error still deserves a readable reason.
        throw XPCError::helperInstallation("Error while installing the Helper: " +
                                           (error ? error->localizedDescription() : std::string("Unknown error")));
    }
}

void VDRXPC::checkHelperVersion(std::shared_ptr<VDRHelperProtocol> proxy, VersionCheckHandlers handlers) const {
    if (!proxy) {
        platform::foundation::printLine("Helper not initialized");
        std::move(handlers.answered)(std::nullopt);
        return;
    }
    // Owned by both the reply block and the time-out, so it lives until the last of them is gone.
    auto check = std::make_shared<PendingVersionCheck>(std::move(handlers));
    // Captures a copy of this object, which may be gone when the reply comes. The version text is
    // ignored; the build alone decides.
    proxy->getVersionWithCompletion([self = *this, check](std::string, std::string build) {
        // Taken before the comparison: an installation prompt that outlasts the
        // time-out does not make the reply late.
        auto finish = std::make_shared<VersionCheckResult>(check->takeForReply());
        // Copies of `complete` share one result function, which can be called only once, so each
        // path below must complete exactly once.
        auto complete = [finish](std::optional<bool> updated) {
            platform::dispatch::mainQueue()->async([finish, updated] { std::move(*finish)(updated); });
        };
        // An equal or newer build stays, reported as false. An installed "1.9" against an expected
        // "1.10" is ascending and goes on to the installation.
        if (compareVersions(build, self.bld()) != ComparisonResult::orderedAscending) return complete(false);
        // The prompt and the blessing may take long: they run on a queue of their
        // own, so that the connection's queue keeps delivering replies meanwhile.
        platform::dispatch::makeSerialQueue("com.olvenna.app.helper.installation")->async([self, complete] {
            try {
                self.installHelper();
                complete(true);
            } catch (const XPCError& error) {
                platform::foundation::printLine(error.localizedDescription());
                // Nothing, rather than false, tells a failed replacement from a helper that needed
                // none.
                complete(std::nullopt);
            }
        });
    });
    // Scheduled after the request is sent, so the reply may already have run; keepTimeOut handles
    // either order.
    check->keepTimeOut(
        platform::dispatch::mainQueue()->asyncAfter(platform::dispatch::seconds(kVersionCheckTimeout), [check] {
            if (auto finish = check->takeForTimeOut()) std::move(finish)(std::nullopt);
        }));
}

// Pads the shorter version with "0" parts, so that "1.2" equals "1.2.0" instead of sorting before
// it.
ComparisonResult VDRXPC::compareVersions(const std::string& installed, const std::string& expected) {
    auto a = components(installed);
    auto b = components(expected);
    while (a.size() < b.size()) a.emplace_back("0");
    while (b.size() < a.size()) b.emplace_back("0");
    return compareNumerically(joined(a), joined(b));
}

}  // namespace helper_client
