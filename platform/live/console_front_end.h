#pragma once
// The console front end: the interface's stand-in on a terminal or a pipe.
// Each input line is one JSON request:
//   {"id": 1, "channel": "com.vandrel.app/vpn", "method": "on", "args": {...}}
// answered by one line: {"id": 1, "result": ...}, {"id": 1, "error": {"code": ...,
// "message": ..., "details": ...}} or {"id": 1, "notImplemented": true}; or an app
// event: {"app": "reopen"}, {"app": "open", "url": "..."}, {"app": "quit"}.
// Calls from the host to the interface appear as {"channel", "method", "args"}
// lines without an id, and printed text as {"print": "..."} lines. End of input,
// or an output nobody reads any more, quits. Nothing a request carries, other than
// its id, is ever echoed or logged.
//
// Input is hostile: lines are refused as front_end_protocol.h says (code
// BAD_REQUEST). Every line gets at most one answer line, and every request handed
// to the host exactly one: a call still unanswered when the host ends is answered
// then, with code TERMINATED (see answerOutstandingCalls).
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/live/front_end_protocol.h"
#include "platform/live/outstanding_calls.h"
#include "platform/ui_engine/view_controller.h"

namespace platform::live {

class ConsoleFrontEnd : public ui_engine::Runtime {
public:
    static constexpr std::size_t kMaxLineLength = front_end::kMaxRequestBytes;
    static constexpr std::size_t kIdSearchLength = front_end::kIdSearchLength;
    static constexpr const char* kRefusalCode = front_end::kRefusalCode;

    // Writes one whole line (without its newline); false once the output is closed.
    using LineWriter = std::function<bool(const std::string& line)>;

    // Lines are written through `writeLine`, which must write each one whole, from
    // any thread.
    explicit ConsoleFrontEnd(LineWriter writeLine);
    ~ConsoleFrontEnd() override;

    void attach(const std::shared_ptr<ui_engine::ViewController>& controller) override;

    // Reads requests from file descriptor `fd` on a thread of its own and hands
    // each one to the main queue.
    void start(int fd);
    // Handles one input line on the main queue (the reader calls this).
    void handleLine(const std::string& line);
    // Refuses a line longer than kMaxLineLength, of which `head` is the start.
    void refuseOverlongLine(const std::string& head);
    // Writes text the host prints, from any thread, as one line of its own kind.
    void printText(const std::string& text);
    // The host is ending: answers each call it has not answered with code
    // TERMINATED; an answer that comes later is dropped.
    void answerOutstandingCalls();

private:
    class Output;

    void handleAppEvent(const nlohmann::json& event);
    void readLoop(int fd);

    std::shared_ptr<Output> output_;
    const std::shared_ptr<OutstandingCalls> outstanding_ = std::make_shared<OutstandingCalls>();
    std::mutex mutex_;
    std::shared_ptr<ui_engine::ViewController> controller_;
    std::thread reader_;
};

}  // namespace platform::live
