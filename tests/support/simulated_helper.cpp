#include "tests/support/simulated_helper.h"

#include <functional>
#include <map>
#include <mutex>

#include "helper_client/helper_export.h"
#include "helper_client/helper_wire.h"

namespace test_support {

void PrintTo(const HelperCall& call, std::ostream* out) {
    *out << call.method << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) *out << (i ? ", " : "") << '"' << call.args[i] << '"';
    *out << ")";
}

namespace wire = helper_client::wire;
using Error = platform::foundation::Error;

class SimulatedHelper::State {
public:
    struct Behaviour {
        Mode mode = Mode::replyNow;
        Duration delay = Duration::zero();
    };

    State(platform::xpc::SimulatedXpc& xpc, std::string service) : xpc_(xpc), service_(std::move(service)) {}

    // Records the call and carries out the scripted answer; `answer` sends the reply.
    void receive(HelperCall call, std::function<void()> answer) {
        Behaviour behaviour;
        std::shared_ptr<platform::dispatch::Queue> queue;
        {
            std::lock_guard lock(mutex_);
            behaviour = global_;
            if (auto it = perMethod_.find(call.method); it != perMethod_.end()) behaviour = it->second;
            if (dieOnNext_) {
                dieOnNext_ = false;
                behaviour.mode = Mode::die;
            }
            if (call.method == wire::method::exitHelper) behaviour.mode = Mode::die;
            calls_.push_back(std::move(call));
            queue = queue_;
        }
        switch (behaviour.mode) {
        case Mode::replyNow:
            if (answer) answer();
            break;
        case Mode::replyAfterDelay:
            // The task keeps the queue of a process that may end meanwhile.
            if (answer && queue) queue->asyncAfter(behaviour.delay, [queue, answer = std::move(answer)] { answer(); });
            break;
        case Mode::neverReply: break;
        case Mode::die: die(); break;
        }
    }

    void launch(std::weak_ptr<State> self);

    void die() {
        std::shared_ptr<platform::xpc::Listener> listener;
        {
            std::lock_guard lock(mutex_);
            listener.swap(listener_);
            queue_.reset();
        }
        if (listener) listener->invalidate();
    }

    void rejected() {
        std::lock_guard lock(mutex_);
        ++rejected_;
    }

    platform::xpc::SimulatedXpc& xpc_;
    const std::string service_;

    mutable std::mutex mutex_;
    std::string version_ = "1.0";
    std::string build_ = "1";         // of the installed executable
    std::string processBuild_ = "1";  // of the running process
    std::optional<std::string> buildAfterBless_;
    helper_client::wire::Access access_{true, "", ""};
    std::string tunnelVersion_ = "1.0.0";
    std::optional<Error> updateError_;
    Behaviour global_;
    std::map<std::string, Behaviour> perMethod_;
    bool dieOnNext_ = false;
    std::vector<HelperCall> calls_;
    std::size_t rejected_ = 0;
    std::shared_ptr<platform::xpc::Listener> listener_;
    std::shared_ptr<platform::dispatch::Queue> queue_;
};

namespace {

std::string text(bool value) { return value ? "true" : "false"; }

// The daemon's implementation of the protocol, as served to the host.
class Daemon : public helper_client::VDRHelperProtocol {
public:
    explicit Daemon(std::weak_ptr<SimulatedHelper::State> state) : state_(std::move(state)) {}

    void exitHelper() override { receive({wire::method::exitHelper, {}}, nullptr); }

    void getVersionWithCompletion(VersionReply reply) override {
        receive({wire::method::getVersion, {}}, [reply = std::move(reply)](SimulatedHelper::State& s) {
            std::string version, build;
            {
                std::lock_guard lock(s.mutex_);
                version = s.version_;
                build = s.processBuild_;
            }
            return [reply, version, build] { reply(version, build); };
        });
    }

    void access(const std::string& lib, AccessReply completion) override {
        receive({wire::method::access, {lib}}, [completion = std::move(completion)](SimulatedHelper::State& s) {
            helper_client::wire::Access a;
            {
                std::lock_guard lock(s.mutex_);
                a = s.access_;
            }
            return [completion, a] { completion(a.ok, a.code, a.name); };
        });
    }

    void tunnelInit(const std::string& lib, const std::string& deviceApp, const std::string& deviceName,
                    const std::string& deviceBrand, const std::string& deviceModel,
                    const std::string& deviceOsVersion, EmptyReply completion) override {
        receiveEmpty({wire::method::tunnelInit, {lib, deviceApp, deviceName, deviceBrand, deviceModel, deviceOsVersion}},
                     std::move(completion));
    }

    void getTunnelVersion(const std::string& lib, TextReply completion) override {
        receive({wire::method::getTunnelVersion, {lib}},
                [completion = std::move(completion)](SimulatedHelper::State& s) {
                    std::string version;
                    {
                        std::lock_guard lock(s.mutex_);
                        version = s.tunnelVersion_;
                    }
                    return [completion, version] { completion(version); };
                });
    }

    void iosOn(const std::string& lib, const std::string& tlsMode, const std::string& dnsMode, bool useProxy,
               EmptyReply completion) override {
        receiveEmpty({wire::method::iosOn, {lib, tlsMode, dnsMode, text(useProxy)}}, std::move(completion));
    }

    void iosOff(const std::string& lib, EmptyReply completion) override {
        receiveEmpty({wire::method::iosOff, {lib}}, std::move(completion));
    }

    void setHive(const std::string& lib, const std::string& ip, const std::string& port, const std::string& hive,
                 const std::string& dnsProtocol, const std::string& uploadSpeedLimit,
                 const std::string& downloadSpeedLimit, const std::string& ipv6Enable,
                 EmptyReply completion) override {
        receiveEmpty({wire::method::setHive,
                      {lib, ip, port, hive, dnsProtocol, uploadSpeedLimit, downloadSpeedLimit, ipv6Enable}},
                     std::move(completion));
    }

    void setToken(const std::string& lib, const std::string& app, const std::string& uid, const std::string& token,
                  const std::string& device, const std::string& version, EmptyReply completion) override {
        receiveEmpty({wire::method::setToken, {lib, app, uid, token, device, version}}, std::move(completion));
    }

    void setForce(const std::string& lib, const std::string& state, EmptyReply completion) override {
        receiveEmpty({wire::method::setForce, {lib, state}}, std::move(completion));
    }

    void setRule(const std::string& lib, const std::string& rules, EmptyReply completion) override {
        receiveEmpty({wire::method::setRule, {lib, rules}}, std::move(completion));
    }

    void inAppUpdateWithPath(const std::string& path, std::int32_t processID, ErrorReply reply) override {
        receive({wire::method::inAppUpdate, {path, std::to_string(processID)}},
                [reply = std::move(reply)](SimulatedHelper::State& s) {
                    std::optional<Error> error;
                    {
                        std::lock_guard lock(s.mutex_);
                        error = s.updateError_;
                    }
                    return [reply, error] { reply(error); };
                });
    }

private:
    // Builds the reply from the state as it is when the message arrives.
    using MakeAnswer = std::function<std::function<void()>(SimulatedHelper::State&)>;

    void receive(HelperCall call, MakeAnswer makeAnswer) {
        auto state = state_.lock();
        if (!state) return;
        std::function<void()> answer;
        if (makeAnswer) answer = makeAnswer(*state);
        state->receive(std::move(call), std::move(answer));
    }

    void receiveEmpty(HelperCall call, EmptyReply completion) {
        receive(std::move(call), [completion = std::move(completion)](SimulatedHelper::State&) {
            return [completion] { completion(); };
        });
    }

    std::weak_ptr<SimulatedHelper::State> state_;
};

}  // namespace

void SimulatedHelper::State::launch(std::weak_ptr<State> self) {
    auto listener = xpc_.makeListener(service_);
    helper_client::HelperExport server(std::make_shared<Daemon>(self));
    listener->setExportedHandler(server.exportedHandler([self](const platform::xpc::Message&) {
        if (auto s = self.lock()) s->rejected();
    }));
    {
        std::lock_guard lock(mutex_);
        processBuild_ = build_;
        listener_ = listener;
        queue_ = platform::dispatch::makeSerialQueue(service_ + ".process");
    }
    listener->resume();
}

SimulatedHelper::SimulatedHelper(platform::SimulatedPlatform& sim, std::string serviceName)
    : sim_(sim), state_(std::make_shared<State>(sim.xpc(), std::move(serviceName))) {
    std::weak_ptr<State> weak = state_;
    sim_.xpc().setLauncher(state_->service_, [weak] {
        if (auto s = weak.lock()) s->launch(weak);
    });
    // The host's bless replaces the executable; the running process keeps its build.
    blessObserver_ = sim_.serviceManagement().addBlessObserver([weak](const std::string& label) {
        auto s = weak.lock();
        if (!s || label != s->service_) return;
        std::lock_guard lock(s->mutex_);
        if (s->buildAfterBless_) s->build_ = *s->buildAfterBless_;
    });
}

SimulatedHelper::~SimulatedHelper() {
    sim_.serviceManagement().removeBlessObserver(blessObserver_);
    sim_.xpc().removeLauncher(state_->service_);
    state_->die();
}

void SimulatedHelper::install() {
    sim_.foundation().addPath(installPath());
    sim_.xpc().setLaunchable(state_->service_, true);
}

void SimulatedHelper::uninstall() {
    sim_.foundation().removePath(installPath());
    sim_.xpc().setLaunchable(state_->service_, false);
    state_->die();
}

bool SimulatedHelper::installed() const {
    return sim_.foundation().fileExistsAtPath(installPath()) && sim_.xpc().isLaunchable(state_->service_);
}

std::string SimulatedHelper::installPath() const {
    return platform::service_management::kPrivilegedHelperToolsFolder + state_->service_;
}

bool SimulatedHelper::running() const { return sim_.xpc().isRunning(state_->service_); }

std::size_t SimulatedHelper::launchCount() const { return sim_.xpc().launchCount(state_->service_); }

void SimulatedHelper::die() { state_->die(); }

void SimulatedHelper::setVersion(std::string version) {
    std::lock_guard lock(state_->mutex_);
    state_->version_ = std::move(version);
}

void SimulatedHelper::setBuild(std::string build) {
    std::lock_guard lock(state_->mutex_);
    state_->build_ = build;
    state_->processBuild_ = std::move(build);
}

void SimulatedHelper::setBuildAfterBless(std::string build) {
    std::lock_guard lock(state_->mutex_);
    state_->buildAfterBless_ = std::move(build);
}

std::string SimulatedHelper::build() const {
    std::lock_guard lock(state_->mutex_);
    return state_->processBuild_;
}

void SimulatedHelper::setAccessReply(bool ok, std::string code, std::string name) {
    std::lock_guard lock(state_->mutex_);
    state_->access_ = helper_client::wire::Access{ok, std::move(code), std::move(name)};
}

void SimulatedHelper::setTunnelVersion(std::string version) {
    std::lock_guard lock(state_->mutex_);
    state_->tunnelVersion_ = std::move(version);
}

void SimulatedHelper::setUpdateError(std::optional<Error> error) {
    std::lock_guard lock(state_->mutex_);
    state_->updateError_ = std::move(error);
}

void SimulatedHelper::setMode(Mode mode, Duration delay) {
    std::lock_guard lock(state_->mutex_);
    state_->global_ = State::Behaviour{mode, delay};
}

void SimulatedHelper::setMode(const std::string& method, Mode mode, Duration delay) {
    std::lock_guard lock(state_->mutex_);
    state_->perMethod_[method] = State::Behaviour{mode, delay};
}

void SimulatedHelper::dieOnNextMessage() {
    std::lock_guard lock(state_->mutex_);
    state_->dieOnNext_ = true;
}

void SimulatedHelper::resetModes() {
    std::lock_guard lock(state_->mutex_);
    state_->global_ = State::Behaviour{};
    state_->perMethod_.clear();
    state_->dieOnNext_ = false;
}

std::vector<HelperCall> SimulatedHelper::calls() const {
    std::lock_guard lock(state_->mutex_);
    return state_->calls_;
}

std::vector<std::string> SimulatedHelper::methods() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.method);
    return out;
}

std::vector<HelperCall> SimulatedHelper::callsTo(const std::string& method) const {
    std::vector<HelperCall> out;
    for (const auto& c : calls())
        if (c.method == method) out.push_back(c);
    return out;
}

void SimulatedHelper::clearCalls() {
    std::lock_guard lock(state_->mutex_);
    state_->calls_.clear();
}

std::size_t SimulatedHelper::rejectedMessages() const {
    std::lock_guard lock(state_->mutex_);
    return state_->rejected_;
}

}  // namespace test_support
