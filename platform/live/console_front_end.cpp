#include "platform/live/console_front_end.h"

#include <optional>
#include <string_view>

#include "platform/appkit/appkit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/live/io/posix_io.h"
#include "platform/live/line_splitter.h"
#include "platform/ui_engine/json_method_codec.h"
#include "platform/ui_engine/json_value.h"

namespace platform::live {
namespace ui = ui_engine;
using nlohmann::json;

namespace {
// Output is never refused for its text: a byte that is not UTF-8 is replaced.
std::string lineOf(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// An answer line: the id first, so that a reader can tell answers by their start.
std::string answerLine(const json& id, const json& body) {
    const std::string rest = lineOf(body);  // {"result":...}
    return "{\"id\":" + lineOf(id) + "," + rest.substr(1);
}

json replyBody(const ui::MethodReply& reply) {
    if (auto* s = std::get_if<ui::SuccessReply>(&reply)) return {{"result", ui::toJson(s->value)}};
    if (auto* e = std::get_if<ui::ErrorReply>(&reply))
        return {{"error",
                 {{"code", e->code}, {"message", e->message}, {"details", e->details ? ui::toJson(*e->details) : json()}}}};
    return {{"notImplemented", true}};
}

std::string refusal(const json& id, const std::string& message) {
    return answerLine(id, {{"error", {{"code", ConsoleFrontEnd::kRefusalCode}, {"message", message}, {"details", nullptr}}}});
}

bool isAcceptedId(const json& id) { return id.is_null() || id.is_string() || id.is_number_integer(); }

// Reads the id of a request from the start of a line that is not parsed whole
// (too long, too deep, not JSON): the first "id" member of the outer object, when
// it is a string or an integer and comes within the first kIdSearchLength bytes.
class LeadingIdReader : public nlohmann::json_sax<json> {
public:
    static json read(std::string_view line) {
        line = line.substr(0, ConsoleFrontEnd::kIdSearchLength);
        LeadingIdReader reader;
        json::sax_parse(line.begin(), line.end(), &reader, json::input_format_t::json, false);
        return reader.id_;
    }

    bool null() override { return scalar(json()); }
    bool boolean(bool) override { return scalar(json()); }
    bool number_integer(number_integer_t n) override { return scalar(n); }
    bool number_unsigned(number_unsigned_t n) override { return scalar(n); }
    bool number_float(number_float_t, const string_t&) override { return scalar(json()); }
    bool string(string_t& s) override { return scalar(s); }
    bool binary(binary_t&) override { return scalar(json()); }
    bool start_object(std::size_t) override { return open(); }
    bool start_array(std::size_t) override { return depth_ > 0 && open(); }
    bool key(string_t& k) override {
        idFollows_ = depth_ == 1 && k == "id";
        return true;
    }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Stops at the id's value, whatever it is: only a string or an integer is kept.
    bool scalar(json value) {
        if (depth_ == 1 && idFollows_) {
            if (value.is_string() || value.is_number_integer()) id_ = std::move(value);
            return false;
        }
        return depth_ > 0;
    }
    bool open() {
        if (depth_ == 1 && idFollows_) return false;
        ++depth_;
        idFollows_ = false;
        return true;
    }
    bool close() { return --depth_ > 0; }

    int depth_ = 0;
    bool idFollows_ = false;
    json id_;
};
}  // namespace

// Where every line goes out. A write that finds the output closed ends the front
// end as the end of input does; the termination is asked for once either way.
class ConsoleFrontEnd::Output {
public:
    explicit Output(LineWriter writeLine) : writeLine_(std::move(writeLine)) {}

    void write(const std::string& line) {
        if (closed_) return;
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
    controller->engine().setOutlet([output = output_](const std::string& channel, const ui::Bytes& message,
                                                      ui::BinaryReply reply) {
        try {
            const auto call = ui::JsonMethodCodec::decodeMethodCall(message);
            output->write(lineOf({{"channel", channel}, {"method", call.method}, {"args", ui::toJson(call.arguments)}}));
        } catch (const ui::CodecError&) {
            // The host's own call, which its codec would not have encoded.
        }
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
        if (n <= 0) break;
        for (auto& line : splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)))) post(std::move(line));
    }
    if (auto last = splitter.finish()) post(std::move(*last));
    output_->end();
}

void ConsoleFrontEnd::handleLine(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    json message;
    try {
        message = ui::parseJson(line, 1);
    } catch (const ui::CodecError& e) {
        output_->write(refusal(LeadingIdReader::read(line), e.what()));
        return;
    }
    if (!message.is_object()) {
        output_->write(refusal(nullptr, "each line must be one JSON object"));
        return;
    }
    if (message.contains("app")) handleAppEvent(message);
    else handleRequest(message);
}

void ConsoleFrontEnd::refuseOverlongLine(const std::string& head) {
    output_->write(refusal(LeadingIdReader::read(head),
                           "the line is longer than " + std::to_string(kMaxLineLength) + " bytes"));
}

void ConsoleFrontEnd::printText(const std::string& text) { output_->write(lineOf({{"print", text}})); }

void ConsoleFrontEnd::handleRequest(const json& request) {
    const json id = request.value("id", json());
    if (!isAcceptedId(id)) {
        output_->write(refusal(nullptr, "an id must be a string or an integer of at most 64 bits"));
        return;
    }
    if (!request.contains("channel") || !request["channel"].is_string() || !request.contains("method") ||
        !request["method"].is_string()) {
        output_->write(refusal(id, "a request needs a \"channel\" and a \"method\""));
        return;
    }
    std::shared_ptr<ui::ViewController> controller;
    {
        std::lock_guard lock(mutex_);
        controller = controller_;
    }
    if (!controller) {
        output_->write(refusal(id, "the interface is not ready"));
        return;
    }
    ui::MethodCall call{request["method"].get<std::string>(), ui::Value()};
    try {
        if (request.contains("args")) call.arguments = ui::fromJson(request["args"]);
    } catch (const ui::CodecError& e) {
        output_->write(refusal(id, e.what()));
        return;
    }
    controller->engine().deliver(request["channel"].get<std::string>(), ui::JsonMethodCodec::encodeMethodCall(call),
                                 [id, output = output_](const ui::Bytes& bytes) {
                                     ui::MethodReply reply;
                                     try {
                                         reply = ui::JsonMethodCodec::decodeReply(bytes);
                                     } catch (const ui::CodecError&) {
                                         reply = ui::ErrorReply{ui::kUnencodableReplyCode,
                                                                ui::kUnencodableReplyMessage, std::nullopt};
                                     }
                                     output->write(answerLine(id, replyBody(reply)));
                                 });
}

void ConsoleFrontEnd::handleAppEvent(const json& event) {
    auto& app = appkit::NSApp();
    const std::string name = event["app"].is_string() ? event["app"].get<std::string>() : "";
    auto delegate = app.delegate();
    if (name == "quit") {
        app.terminate(nullptr);
    } else if (name == "reopen" && delegate) {
        delegate->applicationShouldHandleReopen(app, app.hasVisibleWindows());
    } else if (name == "open" && delegate && event.contains("url") && event["url"].is_string()) {
        appkit::UserActivity activity{"BrowsingWeb", event["url"].get<std::string>()};
        delegate->continueUserActivity(app, activity, [] {});
    } else {
        output_->write(refusal(nullptr, "unknown app event"));
    }
}

}  // namespace platform::live
