#include "platform/live/console_front_end.h"

#include <string_view>

#include "platform/appkit/appkit.h"
#include "platform/dispatch/dispatch.h"
#include "platform/live/io/posix_io.h"
#include "platform/ui_engine/json_method_codec.h"
#include "platform/ui_engine/json_value.h"

namespace platform::live {
namespace ui = ui_engine;
using nlohmann::json;

namespace {
constexpr std::size_t kMaxLine = 1 << 20;

json replyLine(const json& id, const ui::MethodReply& reply) {
    if (auto* s = std::get_if<ui::SuccessReply>(&reply)) return {{"id", id}, {"result", ui::toJson(s->value)}};
    if (auto* e = std::get_if<ui::ErrorReply>(&reply))
        return {{"id", id},
                {"error", {{"code", e->code}, {"message", e->message},
                           {"details", e->details ? ui::toJson(*e->details) : json()}}}};
    return {{"id", id}, {"notImplemented", true}};
}

json problem(const json& id, const char* message) {
    return {{"id", id}, {"error", {{"code", "BAD_REQUEST"}, {"message", message}, {"details", nullptr}}}};
}
}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(LineWriter writeLine) : writeLine_(std::move(writeLine)) {}

ConsoleFrontEnd::~ConsoleFrontEnd() {
    if (reader_.joinable()) reader_.detach();  // blocked in read(); the process is ending
}

void ConsoleFrontEnd::attach(const std::shared_ptr<ui::ViewController>& controller) {
    controller->engine().setOutlet([writeLine = writeLine_](const std::string& channel, const ui::Bytes& message,
                                                             ui::BinaryReply reply) {
        const auto call = ui::JsonMethodCodec::decodeMethodCall(message);
        writeLine(json{{"channel", channel}, {"method", call.method}, {"args", ui::toJson(call.arguments)}}.dump());
        if (reply) reply(ui::JsonMethodCodec::encodeReply(ui::SuccessReply{}));
    });
    std::lock_guard lock(mutex_);
    controller_ = controller;
}

void ConsoleFrontEnd::start(int fd) {
    reader_ = std::thread([this, fd] { readLoop(fd); });
}

void ConsoleFrontEnd::readLoop(int fd) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = readSome(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t newline;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            dispatch::mainQueue()->async([this, line = std::move(line)] { handleLine(line); });
        }
        if (pending.size() > kMaxLine) pending.clear();  // a runaway line is dropped, not buffered
    }
    if (!pending.empty()) dispatch::mainQueue()->async([this, line = std::move(pending)] { handleLine(line); });
    dispatch::mainQueue()->async([] { appkit::NSApp().terminate(nullptr); });
}

void ConsoleFrontEnd::handleLine(const std::string& line) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) return;
    const json message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        writeLine_(problem(nullptr, "each line must be one JSON object").dump());
        return;
    }
    if (message.contains("app")) handleAppEvent(message);
    else handleRequest(message);
}

void ConsoleFrontEnd::handleRequest(const json& request) {
    const json id = request.value("id", json());
    if (!request.contains("channel") || !request["channel"].is_string() || !request.contains("method") ||
        !request["method"].is_string()) {
        writeLine_(problem(id, "a request needs a \"channel\" and a \"method\"").dump());
        return;
    }
    std::shared_ptr<ui::ViewController> controller;
    {
        std::lock_guard lock(mutex_);
        controller = controller_;
    }
    if (!controller) {
        writeLine_(problem(id, "the interface is not ready").dump());
        return;
    }
    ui::MethodCall call{request["method"].get<std::string>(), ui::Value()};
    if (request.contains("args")) call.arguments = ui::fromJson(request["args"]);
    controller->engine().deliver(request["channel"].get<std::string>(), ui::JsonMethodCodec::encodeMethodCall(call),
                                 [id, writeLine = writeLine_](const ui::Bytes& reply) {
                                     writeLine(replyLine(id, ui::JsonMethodCodec::decodeReply(reply)).dump());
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
        writeLine_(problem(nullptr, "unknown app event").dump());
    }
}

}  // namespace platform::live
