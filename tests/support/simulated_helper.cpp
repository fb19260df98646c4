/*
 * Plays the privileged helper process on the simulated platform: it can be installed, launched on
 * demand, scripted, killed and blessed. The constructor registers a launcher and a bless observer;
 * a launch creates a listener whose messages reach Daemon. Daemon turns each one into a HelperCall
 * and a prepared Answer and passes both to State::receive, which records the call and then
 * replies, delays, stays silent or dies. The public methods read and write the same State under
 * its mutex, and callbacks hold it weakly, so they do nothing once it is gone.
 */
#include "tests/support/simulated_helper.h"

#include <map>
#include <mutex>

#include "helper_client/helper_export.h"
#include "helper_client/helper_protocol_table.h"
#include "helper_client/protocol_forwarder.h"
#include "platform/once_function.h"

namespace test_support {

// GoogleTest finds this by argument-dependent lookup and uses it in failure messages. A call m
// with arguments a and b prints as m("a", "b").
void PrintTo(const HelperCall& call, std::ostream* out) {
    *out << call.method << "(";
    for (std::size_t i = 0; i < call.args.size(); ++i) *out << (i ? ", " : "") << '"' << call.args[i] << '"';
    *out << ")";
}

namespace protocol = helper_client::protocol;
using Error = platform::foundation::Error;
// Sends a message's reply, when it has one.
using Answer = platform::OnceFunction<void()>;

// What outlives a single process: the script, the recorded calls and the installed build, together
// with the listener and queue of the process now running.
class SimulatedHelper::State {
public:
    // How a message is treated. The delay matters only for replyAfterDelay.
    struct Behaviour {
        Mode mode = Mode::replyNow;
        Duration delay = Duration::zero();
    };
    struct AccessAnswer {
        bool ok = true;
        std::string code;
        std::string name;
    };

    State(platform::xpc::SimulatedXpc& xpc, std::string service) : xpc_(xpc), service_(std::move(service)) {}

    // Records the call and carries out the scripted answer; `answer` sends the reply.
    void receive(HelperCall call, Answer answer) {
        Behaviour behaviour;
        std::shared_ptr<platform::dispatch::Queue> queue;
        {
            // Later rules win: the global behaviour, then one set for this method, then a pending
            // dieOnNext_, and last exitHelper, which ends the process whatever the script says.
            std::lock_guard lock(mutex_);
            behaviour = global_;
            if (auto it = perMethod_.find(call.method); it != perMethod_.end()) behaviour = it->second;
            if (dieOnNext_) {
                // Used up by this message, so the process launched next answers normally.
                dieOnNext_ = false;
                behaviour.mode = Mode::die;
            }
            if (call.method == protocol::exitHelper.name) behaviour.mode = Mode::die;
            // Recorded in every mode, including those that never reply. The move comes after the
            // last use of call.method.
            calls_.push_back(std::move(call));
            queue = queue_;
        }
        // Runs on copies with the mutex released: die() locks it again, and a reply may run code
        // that calls back into the helper.
        switch (behaviour.mode) {
        case Mode::replyNow:
            // A message without a reply carries an empty answer.
            if (answer) std::move(answer)();
            break;
        case Mode::replyAfterDelay:
            // The task keeps the queue of a process that may end meanwhile; a task
            // is copyable, so the answer travels in a shared holder.
            if (answer && queue)
                queue->asyncAfter(behaviour.delay, [queue, answer = std::make_shared<Answer>(std::move(answer))] {
                    std::move(*answer)();
                });
            break;
        // The answer is destroyed unused when this function returns.
        case Mode::neverReply: break;
        case Mode::die: die(); break;
        }
    }

    void launch(std::weak_ptr<State> self);

    // Ends the process, if there is one. The listener is taken out under the lock but invalidated
    // after it, so invalidation may call back in. A second call finds no listener and does
    // nothing.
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
    // When empty, a bless leaves the installed build as it was.
    std::optional<std::string> buildAfterBless_;
    AccessAnswer access_;
    std::string tunnelVersion_ = "1.0.0";
    std::optional<Error> updateError_;
    Behaviour global_;
    std::map<std::string, Behaviour> perMethod_;
    bool dieOnNext_ = false;
    std::vector<HelperCall> calls_;
    std::size_t rejected_ = 0;
    std::shared_ptr<platform::xpc::Listener> listener_;
    // Null while no process runs; each launch makes a new one.
    std::shared_ptr<platform::dispatch::Queue> queue_;
};

namespace {

// The daemon's implementation of the protocol, as served to the host: every message
// is recorded from its row of the protocol's table, and answered by the kind of its
// reply, with what the state holds when the message arrives.
class Daemon : public helper_client::ProtocolForwarder<Daemon> {
public:
    explicit Daemon(std::weak_ptr<SimulatedHelper::State> state) : state_(std::move(state)) {}

private:
    // Lets the base class reach the private members here.
    friend class helper_client::ProtocolForwarder<Daemon>;
    using State = SimulatedHelper::State;

    // Handles every message of the protocol. The type of the block selects the answerWith
    // overload, and so what the reply carries. If the state is gone, the message is dropped
    // without a reply.
    template <typename Method, typename... Args>
    void call(const Method& method, typename Method::Block block, const Args&... args) {
        auto state = state_.lock();
        if (!state) return;
        HelperCall call{std::string(method.name), method.argumentTexts(args...)};
        // Built before receive() runs, so a delayed reply carries the values from when the message
        // arrived, even if a setter changes them during the delay. answerWith has released the
        // mutex by the time receive() takes it.
        auto answer = answerWith(*state, std::move(block));
        state->receive(std::move(call), std::move(answer));
    }

    // Gives an empty Answer, which receive() treats as nothing to send.
    static Answer answerWith(State&, protocol::NoBlock) { return nullptr; }
    static Answer answerWith(State&, EmptyReply reply) { return reply; }
    // Reports the running process's build, not the installed one, so a bless does not show here
    // until the process is relaunched. The lambda is mutable because calling the reply consumes
    // it.
    static Answer answerWith(State& s, VersionReply reply) {
        std::lock_guard lock(s.mutex_);
        return [reply = std::move(reply), version = s.version_, build = s.processBuild_]() mutable {
            std::move(reply)(version, build);
        };
    }
    static Answer answerWith(State& s, AccessReply reply) {
        std::lock_guard lock(s.mutex_);
        return [reply = std::move(reply), a = s.access_]() mutable { std::move(reply)(a.ok, a.code, a.name); };
    }
    static Answer answerWith(State& s, TextReply reply) {
        std::lock_guard lock(s.mutex_);
        return [reply = std::move(reply), text = s.tunnelVersion_]() mutable { std::move(reply)(text); };
    }
    static Answer answerWith(State& s, ErrorReply reply) {
        std::lock_guard lock(s.mutex_);
        return [reply = std::move(reply), error = s.updateError_]() mutable { std::move(reply)(error); };
    }

    std::weak_ptr<State> state_;
};

}  // namespace

// Starts a process: a new listener, a new queue and the build that is installed now. Takes the
// weak pointer from its caller, so the handlers stored in the listener do not keep the state
// alive.
void SimulatedHelper::State::launch(std::weak_ptr<State> self) {
    auto listener = xpc_.makeListener(service_);
    helper_client::HelperExport server(std::make_shared<Daemon>(self));
    listener->setExportedHandler(server.exportedHandler([self] {
        if (auto s = self.lock()) s->rejected();
    }));
    {
        std::lock_guard lock(mutex_);
        // After a bless from build "1" to "2", the old process keeps reporting "1"; this line
        // makes the next one report "2".
        processBuild_ = build_;
        listener_ = listener;
        queue_ = platform::dispatch::makeSerialQueue(service_ + ".process");
    }
    // Messages may arrive from here on, so the queue and listener are stored first and the mutex
    // is free for receive().
    listener->resume();
}

SimulatedHelper::SimulatedHelper(platform::SimulatedPlatform& sim, std::string serviceName)
    : sim_(sim), state_(std::make_shared<State>(sim.xpc(), std::move(serviceName))) {
    // The platform stores both callbacks below. A strong pointer in them would keep the state
    // alive for as long as they stay registered.
    std::weak_ptr<State> weak = state_;
    sim_.xpc().setLauncher(state_->service_, [weak] {
        if (auto s = weak.lock()) s->launch(weak);
    });
    // The host's bless replaces the executable; the running process keeps its build.
    blessObserver_ = sim_.serviceManagement().addBlessObserver([weak](const std::string& label) {
        auto s = weak.lock();
        // Observers hear of every blessed label, so those of other services are ignored.
        if (!s || label != s->service_) return;
        std::lock_guard lock(s->mutex_);
        if (s->buildAfterBless_) s->build_ = *s->buildAfterBless_;
    });
}

// The launcher is removed before the process ends, so a message that follows the death cannot
// start a new one.
SimulatedHelper::~SimulatedHelper() {
    sim_.serviceManagement().removeBlessObserver(blessObserver_);
    sim_.xpc().removeLauncher(state_->service_);
    state_->die();
}

// Makes the helper present and launchable but starts nothing; the process appears when the
// platform calls the launcher.
void SimulatedHelper::install() {
    sim_.foundation().addPath(installPath());
    sim_.xpc().setLaunchable(state_->service_, true);
}

void SimulatedHelper::uninstall() {
    sim_.foundation().removePath(installPath());
    // Launching is turned off before the process dies, so a client that reconnects at once cannot
    // bring it back.
    sim_.xpc().setLaunchable(state_->service_, false);
    state_->die();
}

// Needs both the file and the launch registration; a test that removes just one of them sees
// false.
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

// Sets both builds, as if the running process came from this executable. To make them differ, use
// setBuildAfterBless and a bless.
void SimulatedHelper::setBuild(std::string build) {
    std::lock_guard lock(state_->mutex_);
    state_->build_ = build;
    state_->processBuild_ = std::move(build);
}

void SimulatedHelper::setBuildAfterBless(std::string build) {
    std::lock_guard lock(state_->mutex_);
    state_->buildAfterBless_ = std::move(build);
}

// The build of the current process, or of the last one when none runs; a bless alone does not
// change it.
std::string SimulatedHelper::build() const {
    std::lock_guard lock(state_->mutex_);
    return state_->processBuild_;
}

void SimulatedHelper::setAccessReply(bool ok, std::string code, std::string name) {
    std::lock_guard lock(state_->mutex_);
    state_->access_ = State::AccessAnswer{ok, std::move(code), std::move(name)};
}

void SimulatedHelper::setTunnelVersion(std::string version) {
    std::lock_guard lock(state_->mutex_);
    state_->tunnelVersion_ = std::move(version);
}

void SimulatedHelper::setUpdateError(std::optional<Error> error) {
    std::lock_guard lock(state_->mutex_);
    state_->updateError_ = std::move(error);
}

// Replaces the global behaviour only. Methods with a behaviour of their own keep it.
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

// Returns to immediate replies for all methods except exitHelper. Scripted values such as versions
// and errors, and the recorded calls, stay.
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
    // Works on the copy that calls() makes under the lock. Locking here as well would deadlock, as
    // the mutex is not recursive.
    for (const auto& c : calls()) out.push_back(c.method);
    return out;
}

std::vector<HelperCall> SimulatedHelper::callsTo(const std::string& method) const {
    std::vector<HelperCall> out;
    for (const auto& c : calls())
        if (c.method == method) out.push_back(c);
    return out;
}

// Does not touch the count of rejected messages, which runs for the life of this object.
void SimulatedHelper::clearCalls() {
    std::lock_guard lock(state_->mutex_);
    state_->calls_.clear();
}

std::size_t SimulatedHelper::rejectedMessages() const {
    std::lock_guard lock(state_->mutex_);
    return state_->rejected_;
}

}  // namespace test_support
