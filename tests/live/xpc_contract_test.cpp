// The xpc contract (platform/xpc/xpc.h), run against the live and the simulated
// implementation. The live one serves from a real process and from listeners in
// this process over real sockets, with bounded waits; the simulated one runs its
// virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/xpc/current_peer.h"
#include "tests/live/live_xpc_contract_system.h"
#include "tests/live/simulated_xpc_contract_system.h"

namespace {

namespace xpc = platform::xpc;
using live_test::LiveXpcContractSystem;
using live_test::SimulatedXpcContractSystem;
using live_test::XpcContractSystem;
using Json = nlohmann::json;

constexpr const char* kService = XpcContractSystem::kServiceName;
// Served by listeners inside the test process, while kService is served by a run that the system
// under test starts and kills.
constexpr const char* kListenerService = "com.vandrel.contract-listener";

// Set while this thread is inside a send: a handler that sees it ran inline.
thread_local bool tInSend = false;
// Atomic because handlers may run on several threads. The flag above is per thread, so a handler
// that runs elsewhere while this thread is sending is rightly not counted.
std::atomic<int> gInlineRuns{0};

void noteIfInline() {
    if (tInSend) ++gInlineRuns;
}

// What reached a connection's handlers, in order. Handlers share its record, so
// one that runs after the test let go of the journal harms nothing.
class Journal {
public:
    // Returns a copy taken under the lock, so a test can compare or index it while handlers go on
    // adding events.
    std::vector<std::string> events() const {
        std::lock_guard lock(record_->mutex);
        return record_->events;
    }
    std::size_t size() const { return events().size(); }

    // The handler captures the record, not the journal. After a test assigns a new Journal,
    // handlers made earlier keep writing to the old record and cannot disturb the counts of the
    // next case.
    std::function<void()> note(std::string event) const {
        return [record = record_, event] { record->add(event); };
    }
    xpc::ErrorHandler errors() const {
        return [record = record_](const platform::foundation::Error& e) {
            record->add("error " + std::to_string(e.code()));
        };
    }
    xpc::ReplyHandler replies() const {
        return [record = record_](const xpc::Message& m) { record->add("reply " + m.dump()); };
    }

private:
    struct Record {
        std::mutex mutex;
        std::vector<std::string> events;
        void add(std::string event) {
            // The functions made by note, errors and replies all end up here, so each of them also
            // checks that it was not called from within a send. TearDown reports the total.
            noteIfInline();
            std::lock_guard lock(mutex);
            events.push_back(std::move(event));
        }
    };
    std::shared_ptr<Record> record_ = std::make_shared<Record>();
};

// A listener in this process: "echo" replies with its "value", "peer" with the
// current peer as [pid, uid], "hold" keeps its reply, "drop" lets it go unanswered;
// it notes each message as "<op>" or "<op> with reply". What its handlers
// touch is shared with them, for a request still being handled as the test ends.
class InProcessService {
public:
    // The acceptor and the handler are in place before resume, since a client may be served from
    // that moment on. The handler captures the state by shared pointer and not `this`, so it may
    // still run after the service object is gone.
    explicit InProcessService(XpcContractSystem& system, std::function<bool(const xpc::PeerInfo&)> acceptor = nullptr)
        : state_(std::make_shared<State>()), listener_(system.makeListener(kListenerService)) {
        if (acceptor) listener_->setAcceptor(std::move(acceptor));
        listener_->setExportedHandler([state = state_](const xpc::Message& m, xpc::ReplyHandler reply) {
            const auto* opField = m.find("op");
            // A missing or non-text "op" becomes the empty string: the message is still noted, but
            // none of the branches below answers it.
            const std::string op = opField && opField->asString() ? *opField->asString() : "";
            // Held for the whole handler, so the note and the kept reply become visible together.
            // A test that sees one "hold" in received() can call takeHeld() at once and find its
            // reply there. The note also comes before the answer, so a client that has its reply
            // can rely on the message being listed.
            std::lock_guard lock(state->mutex);
            state->received.push_back(op + (reply ? " with reply" : ""));
            if (op == "echo" && reply) std::move(reply)(m.find("value") ? *m.find("value") : xpc::Message());
            if (const auto peer = xpc::currentPeer(); op == "peer" && reply)
                std::move(reply)(peer ? xpc::Message::array({peer->processIdentifier, peer->userIdentifier})
                                      : xpc::Message());
            // An op without a branch, such as "drop", leaves the reply in the parameter, which is
            // destroyed unanswered when the handler returns.
            if (op == "hold") state->held.push_back(std::move(reply));
        });
        listener_->resume();
    }
    // A test may have called stop() already, so invalidating the listener a second time has to be
    // harmless.
    ~InProcessService() { stop(); }

    void stop() { listener_->invalidate(); }
    std::vector<std::string> received() const {
        std::lock_guard lock(state_->mutex);
        return state_->received;
    }
    std::vector<xpc::ReplyHandler> takeHeld() {
        std::lock_guard lock(state_->mutex);
        // Hands the replies over and leaves an empty list, so each one has a single owner and a
        // second call returns only what was held since.
        return std::exchange(state_->held, {});
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<std::string> received;
        std::vector<xpc::ReplyHandler> held;
    };
    std::shared_ptr<State> state_;
    std::shared_ptr<xpc::Listener> listener_;
};

xpc::Message echo(const xpc::Message& value) { return xpc::Message{{"op", "echo"}, {"value", value}}; }
xpc::Message command(const char* name) { return xpc::Message{{"op", name}}; }

template <typename System>
class XpcContract : public ::testing::Test {
protected:
    // The counter is shared by the whole process, so it starts from zero for each test.
    void SetUp() override { gInlineRuns = 0; }
    void TearDown() override { EXPECT_EQ(gInlineRuns.load(), 0) << "a handler ran inline in a send"; }

    XpcContractSystem& system() { return system_; }

    // A resumed connection to `name` whose handlers write to `journal`, and its proxy.
    std::shared_ptr<xpc::RemoteProxy> connect(const std::string& name,
                                              xpc::ConnectionOptions options = xpc::ConnectionOptions::None) {
        // Replaces the fixture's previous connection. The handlers are set before resume so that
        // no early event is missed, and they are bound to the record the journal has now: a test
        // that wants a fresh journal must assign it before calling this.
        connection = system_.makeConnection(name, options);
        connection->setInterruptionHandler(journal.note("interrupted"));
        connection->setInvalidationHandler(journal.note("invalidated"));
        connection->resume();
        return connection->remoteObjectProxyWithErrorHandler(journal.errors());
    }

    // Sends, with a reply handler writing to `journal` unless `wantsReply` is false.
    void send(xpc::RemoteProxy& proxy, xpc::Message message, bool wantsReply = true) {
        // Marks only the calling thread and only for the length of the send, which lets the test's
        // sender threads use this method at the same time.
        tInSend = true;
        if (wantsReply) proxy.send(std::move(message), journal.replies());
        else proxy.send(std::move(message));
        tInSend = false;
    }

    // Waits until the journal holds `count` events in all; gives up only when a
    // whole wait brings no new one (a long batch may take longer than one wait).
    bool awaitEvents(std::size_t count) {
        // `count` is a total since the journal was made, not a number of new events. Each wait
        // asks for just one event more than already seen, so with 240 expected, a wait that ends
        // at 100 is followed by another starting from 100.
        for (auto seen = journal.size(); seen < count; seen = journal.size()) {
            if (!system_.waitUntil([&] { return journal.size() > seen; })) return false;
        }
        return true;
    }

    // The serving process's number for itself, asked through `proxy`.
    std::optional<Json> askPid(xpc::RemoteProxy& proxy) {
        // The answer is looked up at the index the journal had before the send, so nothing else
        // may be about to arrive on this journal. With 1 event before, the answer is event 1; if
        // that is an error, the result is empty.
        const auto before = journal.size();
        send(proxy, command("pid"));
        if (!awaitEvents(before + 1)) return std::nullopt;
        const auto event = journal.events().at(before);
        if (event.rfind("reply ", 0) != 0) return std::nullopt;
        return Json::parse(event.substr(std::strlen("reply ")));
    }

    // Declared first and so destroyed last: the connection is released while the system that made
    // it still exists.
    System system_;
    std::shared_ptr<xpc::Connection> connection;
    Journal journal;
};

using Implementations = ::testing::Types<LiveXpcContractSystem, SimulatedXpcContractSystem>;
class ImplementationNames {
public:
    template <typename T>
    static std::string GetName(int) {
        // Every type but the live one is called "Simulated", so a third implementation needs a
        // branch of its own.
        return std::is_same_v<T, LiveXpcContractSystem> ? "Live" : "Simulated";
    }
};
TYPED_TEST_SUITE(XpcContract, Implementations, ImplementationNames);

TYPED_TEST(XpcContract, RepliesReachOnlyTheirReplyHandlersInOrderAndAMessageWithoutOneGetsNothing) {
    InProcessService service(this->system());
    auto localConnection = this->system().makeConnection(kListenerService, xpc::ConnectionOptions::None);
    localConnection->setRemoteObjectInterface("EchoProtocol");
    auto proxy = localConnection->remoteObjectProxyWithErrorHandler(this->journal.errors());
    ASSERT_TRUE(proxy);
    EXPECT_TRUE(proxy->conformsTo("EchoProtocol"));
    EXPECT_FALSE(proxy->conformsTo("OtherProtocol"));

    // Sent before resume: held, then delivered in order.
    this->send(*proxy, echo("first"));
    this->send(*proxy, echo(xpc::Message{{"nested", {1, 2.5, nullptr, true}}}));
    localConnection->resume();
    this->send(*proxy, echo("unwanted"), false);
    // The proxy keeps its connection alive.
    localConnection.reset();
    this->send(*proxy, echo("last"));

    // Four messages are sent but only three want a reply, so the journal can show just three
    // events. The fourth is confirmed through what the service received.
    ASSERT_TRUE(this->awaitEvents(3));
    ASSERT_TRUE(this->system().waitUntil([&] { return service.received().size() >= 4; }));
    EXPECT_EQ(this->journal.events(), (std::vector<std::string>{"reply \"first\"", "reply {\"nested\":[1,2.5,null,true]}",
                                                                "reply \"last\""}));
    EXPECT_EQ(service.received(),
              (std::vector<std::string>{"echo with reply", "echo with reply", "echo", "echo with reply"}));
}

TYPED_TEST(XpcContract, AReplyMayComeLaterFromAnotherThreadAndOnlyOnce) {
    InProcessService service(this->system());
    auto proxy = this->connect(kListenerService);

    this->send(*proxy, command("hold"));
    ASSERT_TRUE(this->system().waitUntil([&] { return service.received().size() == 1; }));
    auto held = service.takeHeld();
    ASSERT_EQ(held.size(), 1u);
    // Only once: the handler is a OnceFunction, which its call empties (a second
    // call is caught where it is made).
    std::thread([reply = std::move(held[0])]() mutable {
        // Called on a thread that has nothing to do with the service or the connection. The join
        // below makes sure that this answer is given before "after" is sent, which fixes the order
        // of the two events.
        std::move(reply)("late");
        EXPECT_FALSE(reply);
    }).join();
    this->send(*proxy, echo("after"));

    ASSERT_TRUE(this->awaitEvents(2));
    EXPECT_EQ(this->journal.events(), (std::vector<std::string>{"reply \"late\"", "reply \"after\""}));
}

TYPED_TEST(XpcContract, TheExportedHandlerKnowsThePeerItServes) {
    InProcessService service(this->system());
    auto proxy = this->connect(kListenerService);

    this->send(*proxy, command("peer"));
    ASSERT_TRUE(this->awaitEvents(1));
    const auto peer = this->system().clientPeer();
    EXPECT_EQ(this->journal.events(),
              (std::vector<std::string>{"reply " + Json{peer.processIdentifier, peer.userIdentifier}.dump()}));
    EXPECT_FALSE(xpc::currentPeer()) << "a peer is current only within the exported handler";
}

TYPED_TEST(XpcContract, AReplyHandlerDroppedUnansweredFailsItsMessage) {
    InProcessService service(this->system());
    auto proxy = this->connect(kListenerService);

    this->send(*proxy, command("drop"));
    this->send(*proxy, echo("after"));
    ASSERT_TRUE(this->awaitEvents(2));
    // The code is the same as for an invalidated connection, but here it concerns one message: no
    // "invalidated" follows and the next echo is answered.
    EXPECT_EQ(this->journal.events(), (std::vector<std::string>{"error 4099", "reply \"after\""}));
}

TYPED_TEST(XpcContract, AMessageOverTheLimitFailsAloneAndTheConnectionGoesOn) {
    InProcessService service(this->system());
    auto proxy = this->connect(kListenerService);

    // The value alone has as many characters as the limit has bytes, so the "op" and "value"
    // fields around it take the message over.
    const std::string tooLong(xpc::kMaxMessageBytes, 'x');
    this->send(*proxy, echo(tooLong));
    this->send(*proxy, echo(tooLong), false);
    this->send(*proxy, echo("after"));
    ASSERT_TRUE(this->awaitEvents(2));
    // Two messages were too long but only one error appears, since the one sent without a reply
    // handler has nobody to tell. The service sees neither of them.
    EXPECT_EQ(this->journal.events(), (std::vector<std::string>{"error 4098", "reply \"after\""}));
    EXPECT_EQ(service.received(), (std::vector<std::string>{"echo with reply"}));
}

TYPED_TEST(XpcContract, RequestsFromManyThreadsAtOnceEachGetTheirOwnReplyInTheOrderSent) {
    // Large values fill a socket (writes finish later and frames arrive in pieces);
    // small ones arrive several to a read.
    constexpr int kThreads = 4;
    constexpr int kPerThread = 60;
    // Each value names its sender and position, so it can be computed again when the reply is
    // checked. Every tenth is large: thread 2 with i = 20 gives "2:20:" and 300020 letters, while
    // i = 13 gives "2:13:" and 13 % 7 = 6 letters.
    auto valueFor = [](int thread, int i) {
        const std::size_t size = i % 10 == 0 ? 300000 + static_cast<std::size_t>(i) : static_cast<std::size_t>(i % 7);
        return std::to_string(thread) + ":" + std::to_string(i) + ":" + std::string(size, 'v');
    };
    InProcessService service(this->system());
    auto proxy = this->connect(kListenerService);

    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads are already
        // running.
        senders.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) this->send(*proxy, echo(valueFor(t, i)));
        });
    }
    for (auto& sender : senders) sender.join();

    ASSERT_TRUE(this->awaitEvents(kThreads * kPerThread));
    // For each thread, the index its next reply must carry. Replies of different threads may mix
    // freely, but within one thread they must come in the order sent.
    std::vector<int> next(kThreads, 0);
    for (const auto& event : this->journal.events()) {
        // An error event fails cleanly here too: the two prefixes are equally long, so "error
        // 4097" leaves 4097, which is a number and not a string.
        const Json value = Json::parse(event.substr(std::strlen("reply ")));
        ASSERT_TRUE(value.is_string()) << event.substr(0, 80);
        const auto text = value.get<std::string>();
        // stoi stops at the first colon, so "2:13:..." gives thread 2.
        const int t = std::stoi(text);
        ASSERT_TRUE(t >= 0 && t < kThreads);
        EXPECT_EQ(text, valueFor(t, next[t]++)) << "thread " << t;
    }
    EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

TYPED_TEST(XpcContract, TheServingProcessEndingFailsPendingRepliesThenInterruptsAndTheNextMessageReachesItsSuccessor) {
    struct Case {
        const char* name;
        bool killed;  // or it ends by itself
    };
    for (const auto& c : {Case{"killed", true}, Case{"ends by itself", false}}) {
        SCOPED_TRACE(c.name);
        // A new record lets the counts start from zero and keeps what the previous case's
        // connection still reports, such as its last interruption, out of this one.
        this->journal = Journal();
        ASSERT_TRUE(this->system().startService());
        auto proxy = this->connect(kService);
        const auto first = this->askPid(*proxy);
        ASSERT_TRUE(first);

        this->send(*proxy, command("hold"));
        this->send(*proxy, command("hold"));
        this->send(*proxy, echo("no reply wanted"), false);
        if (c.killed) this->system().killService();
        else this->send(*proxy, command("exit"), false);

        // The four are the pid reply, one error for each "hold", and the interruption. The echo
        // and "exit" were sent without a reply handler and add nothing.
        ASSERT_TRUE(this->awaitEvents(4));
        EXPECT_EQ(this->journal.events(),
                  (std::vector<std::string>{"reply " + first->dump(), "error 4097", "error 4097", "interrupted"}));

        ASSERT_TRUE(this->system().startService());
        // Uses the same proxy as before: an interrupted connection is not dead and reaches the new
        // run without being resumed again.
        const auto second = this->askPid(*proxy);
        ASSERT_TRUE(second);
        EXPECT_NE(*second, *first);
        // Four events from before plus the second pid. A further error or interruption caused by
        // the new run would show up here.
        EXPECT_EQ(this->journal.size(), 5u);
        // Leaves the service down, so that the next case gets a run of its own.
        this->system().killService();
    }
}

TYPED_TEST(XpcContract, AListenerInvalidatedEndsItsServiceAsItsProcessEndingWould) {
    // Held by pointer so that the test can destroy it before a successor takes the same service
    // name.
    auto service = std::make_unique<InProcessService>(this->system());
    auto proxy = this->connect(kListenerService);
    this->send(*proxy, command("hold"));
    this->send(*proxy, command("hold"));
    ASSERT_TRUE(this->system().waitUntil([&] { return service->received().size() == 2; }));

    service->stop();
    ASSERT_TRUE(this->awaitEvents(3));
    // Answering after the end reaches nobody.
    auto held = service->takeHeld();
    ASSERT_EQ(held.size(), 2u);
    std::move(held[0])("too late");
    EXPECT_EQ(this->journal.events(), (std::vector<std::string>{"error 4097", "error 4097", "interrupted"}));

    service.reset();
    InProcessService successor(this->system());
    this->send(*proxy, echo("again"));
    ASSERT_TRUE(this->awaitEvents(4));
    // Compares the whole journal again, after a full round trip on the same proxy, so a "too late"
    // that arrived with delay would be noticed.
    EXPECT_EQ(this->journal.events(),
              (std::vector<std::string>{"error 4097", "error 4097", "interrupted", "reply \"again\""}));
}

TYPED_TEST(XpcContract, AServiceThatCannotBeReachedInvalidatesTheConnectionForGood) {
    struct Case {
        const char* name;
        bool servedBefore;  // the connection reached a run that has ended since
    };
    // The order matters: "never started" needs the untouched system of a new fixture, because each
    // case starts the service before it finishes.
    for (const auto& c : {Case{"never started", false}, Case{"ended and not started again", true}}) {
        SCOPED_TRACE(c.name);
        this->journal = Journal();
        std::vector<std::string> expected;
        if (c.servedBefore) {
            ASSERT_TRUE(this->system().startService());
        }
        auto proxy = this->connect(kService);
        if (c.servedBefore) {
            const auto pid = this->askPid(*proxy);
            ASSERT_TRUE(pid);
            this->system().killService();
            // Waits for the interruption before sending on, so that the next message starts a new
            // attempt to reach the service instead of being pending while the old run ends.
            ASSERT_TRUE(this->awaitEvents(2));
            expected = {"reply " + pid->dump(), "interrupted"};
        }

        this->send(*proxy, echo(1));
        this->send(*proxy, echo("no reply wanted: nothing to fail"), false);
        // A failed attempt gives one error for the message that wanted a reply, then the
        // invalidation. In the second case this makes four events in all, in the first just two.
        expected.insert(expected.end(), {"error 4099", "invalidated"});
        ASSERT_TRUE(this->awaitEvents(expected.size()));
        EXPECT_EQ(this->journal.events(), expected);

        // Dead even once the service is there.
        ASSERT_TRUE(this->system().startService());
        // The service is running now, yet the connection does not try it again: the message fails
        // with the same code, and there is no second "invalidated".
        this->send(*proxy, command("pid"));
        expected.push_back("error 4099");
        ASSERT_TRUE(this->awaitEvents(expected.size()));
        EXPECT_EQ(this->journal.events(), expected);
        this->system().killService();
    }
}

TYPED_TEST(XpcContract, InvalidatingFailsPendingRepliesThenRunsTheInvalidationHandlerOnTheConnectionsQueue) {
    InProcessService service(this->system());
    auto proxy = this->connect(kListenerService);
    this->send(*proxy, command("hold"));
    ASSERT_TRUE(this->system().waitUntil([&] { return service.received().size() == 1; }));

    this->connection->invalidate();
    // Behind the handlers on the connection's queue.
    this->connection->queue()->async(this->journal.note("queued after invalidate"));
    auto held = service.takeHeld();
    ASSERT_EQ(held.size(), 1u);
    std::move(held[0])("late");  // reaches nobody
    this->send(*proxy, echo("no reply wanted"), false);
    this->send(*proxy, echo("after"));

    ASSERT_TRUE(this->awaitEvents(4));
    // The last error belongs to the echo sent after the invalidation: it is reported through the
    // error handler like any other, not swallowed and not thrown at the sender.
    EXPECT_EQ(this->journal.events(),
              (std::vector<std::string>{"error 4099", "invalidated", "queued after invalidate", "error 4099"}));
    EXPECT_EQ(service.received(), std::vector<std::string>{"hold with reply"});
}

TYPED_TEST(XpcContract, APeerThatIsRefusedInvalidatesTheConnection) {
    struct Case {
        const char* name;
        xpc::ConnectionOptions options;
        bool servicePrivileged;
        bool accept;
        bool reaches;
    };
    const Case cases[] = {
        {"privileged, to the privileged user", xpc::ConnectionOptions::Privileged, true, true, true},
        {"privileged, to another user", xpc::ConnectionOptions::Privileged, false, true, false},
        {"plain, to another user", xpc::ConnectionOptions::None, false, true, true},
        {"refused by the acceptor", xpc::ConnectionOptions::None, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        this->journal = Journal();
        // Has to come before the service is made, because the setting applies to listeners resumed
        // from then on and InProcessService resumes in its constructor.
        this->system().setServicePrivileged(kListenerService, c.servicePrivileged);
        // Shared with the acceptor, which may still be called by the implementation after this
        // pass of the loop has ended.
        auto seen = std::make_shared<std::vector<xpc::PeerInfo>>();
        auto seenMutex = std::make_shared<std::mutex>();
        InProcessService service(this->system(), [seen, seenMutex, accept = c.accept](const xpc::PeerInfo& peer) {
            std::lock_guard lock(*seenMutex);
            seen->push_back(peer);
            return accept;
        });
        auto proxy = this->connect(kListenerService, c.options);
        this->send(*proxy, echo(1));

        const auto expected =
            c.reaches ? std::vector<std::string>{"reply 1"} : std::vector<std::string>{"error 4099", "invalidated"};
        ASSERT_TRUE(this->awaitEvents(expected.size()));
        EXPECT_EQ(this->journal.events(), expected);
        EXPECT_EQ(service.received(), c.reaches ? std::vector<std::string>{"echo with reply"} : std::vector<std::string>{});
        // Leaves out the privileged connection to another user: there the connection fails
        // whatever the acceptor says, and whether it was asked is left open. In the other three
        // cases it must have been asked exactly once, and about this process.
        if (c.reaches || !c.accept) {
            std::lock_guard lock(*seenMutex);
            ASSERT_EQ(seen->size(), 1u);
            EXPECT_EQ(seen->front().processIdentifier, this->system().clientPeer().processIdentifier);
            EXPECT_EQ(seen->front().userIdentifier, this->system().clientPeer().userIdentifier);
        }
    }
}

}  // namespace
