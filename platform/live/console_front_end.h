#pragma once
// The console front end: the interface's stand-in on a terminal or a pipe.
// Each input line is one JSON request:
//   {"id": 1, "channel": "com.vandrel.app/vpn", "method": "on", "args": {...}}
// answered by one line: {"id": 1, "result": ...}, {"id": 1, "error": {"code": ...,
// "message": ..., "details": ...}} or {"id": 1, "notImplemented": true}; or an app
// event: {"app": "reopen"}, {"app": "open", "url": "..."}, {"app": "quit"}.
// Calls from the host to the interface appear as {"channel", "method", "args"}
// lines without an id. End of input quits. Nothing a request carries, other than
// its id, is ever echoed or logged.
#include <atomic>
#include <functional>
#include <istream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/ui_engine/view_controller.h"

namespace platform::live {

class ConsoleFrontEnd : public ui_engine::Runtime {
public:
    using LineWriter = std::function<void(const std::string& line)>;

    // Lines are written through `writeLine`, which must write each one whole.
    explicit ConsoleFrontEnd(LineWriter writeLine);
    ~ConsoleFrontEnd() override;

    void attach(const std::shared_ptr<ui_engine::ViewController>& controller) override;

    // Reads requests from file descriptor `fd` on a thread of its own and hands
    // each one to the main queue.
    void start(int fd);
    // Handles one input line on the main queue (the reader calls this).
    void handleLine(const std::string& line);

private:
    void handleRequest(const nlohmann::json& request);
    void handleAppEvent(const nlohmann::json& event);
    void readLoop(int fd);

    LineWriter writeLine_;
    std::mutex mutex_;
    std::shared_ptr<ui_engine::ViewController> controller_;
    std::thread reader_;
};

}  // namespace platform::live
