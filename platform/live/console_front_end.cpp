/*
 * Turns input lines into calls on the host, and the host's answers, calls and prints into output
 * lines. A reader thread splits the input and posts each line to the main queue, where it is
 * parsed and delivered. Everything written goes through one shared output, which callbacks own
 * jointly instead of holding the front end itself. A request's answer must first claim its ticket,
 * so an answer and the host's ending cannot both write a line for it.
 */
#include "platform/live/console_front_end.h"

#include <optional>
#include <string_view>

#include "platform/appkit/appkit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/live/io/posix_io.h"
#include "platform/live/front_end_protocol.h"
#include "platform/live/line_splitter.h"
#include "platform/ui_engine/json_method_codec.h"

namespace platform::live {
namespace ui = ui_engine;
namespace protocol = front_end;
using nlohmann::json;

// Where every line goes out. A write that finds the output closed ends the front
// end as the end of input does; the termination is asked for once either way.
class ConsoleFrontEnd::Output {
public:
    explicit Output(LineWriter writeLine) : writeLine_(std::move(writeLine)) {}

    void write(const std::string& line) {
        if (closed_) return;
        // Writes can fail on several threads at once; the exchange lets only the first of them go
        // on to end().
        if (!writeLine_(line) && !closed_.exchange(true)) end();
    }

    void end() {
        if (!ended_.exchange(true)) dispatch::mainQueue()->async([] { appkit::NSApp().terminate(nullptr); });
    }

private:
    LineWriter writeLine_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> ended_{false};
};

ConsoleFrontEnd::ConsoleFrontEnd(LineWriter writeLine) : output_(std::make_shared<Output>(std::move(writeLine))) {}

ConsoleFrontEnd::~ConsoleFrontEnd() {
    if (reader_.joinable()) reader_.detach();  // blocked in read(); the process is ending
}

void ConsoleFrontEnd::attach(const std::shared_ptr<ui::ViewController>& controller) {
    // The outlet captures the output and not `this`, so the engine may keep it without depending
    // on this object's lifetime.
    controller->engine().setOutlet([output = output_](const std::string& channel, const ui::Bytes& message,
                                                      ui::BinaryReply reply) {
        if (auto line = protocol::hostCallText(channel, message)) output->write(*line);
        // Nobody on the console answers a host call, so it gets an empty success at once, even
        // when its text could not be shown.
        if (reply) reply(ui::JsonMethodCodec::encodeReply(ui::SuccessReply{}));
    });
    std::lock_guard lock(mutex_);
    controller_ = controller;
}

void ConsoleFrontEnd::start(int fd) {
    reader_ = std::thread([this, fd] { readLoop(fd); });
}

void ConsoleFrontEnd::readLoop(int fd) {
    LineSplitter splitter(kMaxLineLength, kIdSearchLength);
    const auto post = [this](LineSplitter::Line line) {
        dispatch::mainQueue()->async([this, line = std::move(line)] {
            if (line.tooLong) refuseOverlongLine(line.text);
            else handleLine(line.text);
        });
    };
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = readSome(fd, buffer, sizeof buffer);
        // End of input (0) and a failed read (negative) are treated alike.
        if (n <= 0) break;
        for (auto& line : splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) post(std::move(line));
    }
    // A last line without a newline still counts. It is posted before end() posts the termination,
    // so it is queued ahead of it.
    if (auto last = splitter.finish()) post(std::move(*last));
    output_->end();
}

void ConsoleFrontEnd::handleLine(const std::string& line) {
    // Blank lines get no answer; "\r" is included so that an empty line ending in CRLF counts as
    // blank.
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    const auto write = [output = output_](const std::string& text) { output->write(text); };
    const auto message = protocol::parseMessage(line, "line", write);
    if (!message) return;
    if (message->contains("app")) return handleAppEvent(*message);
    std::shared_ptr<ui::ViewController> controller;
    {
        // The lock covers only the copy, so the request is delivered without holding it, on a
        // controller the copy keeps alive.
        std::lock_guard lock(mutex_);
        controller = controller_;
    }
    // Refusals answer at once; a delivered call's answer may race the host's end.
    const auto ticket = outstanding_->open(message->value("id", json()));
    protocol::handleRequest(*message, controller,
                            [output = output_, outstanding = outstanding_, ticket](const std::string& text) {
                                // Once answerOutstandingCalls has closed the ticket the claim
                                // fails, and the late answer is dropped.
                                if (outstanding->claim(ticket)) output->write(text);
                            });
}

void ConsoleFrontEnd::refuseOverlongLine(const std::string& head) {
    output_->write(protocol::refusalText(protocol::leadingId(head),
                                         "the line is longer than " + std::to_string(kMaxLineLength) + " bytes"));
}

void ConsoleFrontEnd::printText(const std::string& text) { output_->write(protocol::textOf({{"print", text}})); }

void ConsoleFrontEnd::answerOutstandingCalls() {
    for (const auto& id : outstanding_->closeAll())
        output_->write(protocol::answerText(id, ui::ErrorReply{protocol::kEndedCode, protocol::kEndedMessage, std::nullopt}));
}

void ConsoleFrontEnd::handleAppEvent(const json& event) {
    auto& app = appkit::NSApp();
    const std::string name = event["app"].is_string() ? event["app"].get<std::string>() : "";
    // Without a delegate, "reopen" and "open" fall through to the refusal; "quit" needs none.
    auto delegate = app.delegate();
    if (name == "quit") {
        app.terminate(nullptr);
    } else if (name == "reopen" && delegate) {
        delegate->applicationShouldHandleReopen(app, app.hasVisibleWindows());
    } else if (name == "open" && delegate && event.contains("url") && event["url"].is_string()) {
        appkit::UserActivity activity{"BrowsingWeb", event["url"].get<std::string>()};
        delegate->continueUserActivity(app, activity, [] {});
    } else {
        output_->write(protocol::refusalText(nullptr, "unknown app event"));
    }
}

}  // namespace platform::live
