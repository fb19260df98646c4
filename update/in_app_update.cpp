/*
 * Serves one channel method: it takes the installer path from the call's map, connects to the
 * helper on first use, and sends the path with this process's identifier. Failures found before
 * the send are answered directly on the result. After that the helper's reply and the time-out
 * share one Request, and the first of them to come gives the answer.
 */
#include "update/in_app_update.h"

#include <chrono>

#include "channel/request.h"
#include "platform/foundation/foundation.h"
#include "platform/ui_engine/method_channel.h"

namespace update {
namespace ui = platform::ui_engine;
using channel::Request;

namespace {
using namespace std::chrono_literals;
constexpr std::chrono::seconds kInstallTimeout = 40s;

// The installer path, when the arguments are a map of strings to strings holding it.
// Stricter than the VPN channel's ArgumentMap, which reads a null as absent: here
// a null anywhere makes the whole request invalid.
std::optional<std::string> installerPath(const ui::Value& arguments) {
    if (!arguments.isMap()) return std::nullopt;
    std::optional<std::string> path;
    for (const auto& [key, value] : arguments.asMap()) {
        if (!key.isString() || !value.isString()) return std::nullopt;
        // The loop goes on after a match, because a later entry can still void the map: a valid
        // path beside a key holding the number 1 gives nothing. Other string entries are ignored.
        if (key.asString() == "installerPath") path = value.asString();
    }
    return path;
}
}  // namespace

void InAppUpdate::registerWithRegistrar(ui::PluginRegistrar& registrar) {
    auto channel = std::make_shared<ui::MethodChannel>(kInAppUpdateChannelName, registrar.messenger());
    registrar.addMethodCallDelegate(std::make_shared<InAppUpdate>(), std::move(channel));
}

void InAppUpdate::handleMethodCall(const ui::MethodCall& call, std::unique_ptr<ui::MethodResult> result) {
    if (call.method != "inAppUpdate") {
        result->notImplemented();
        return;
    }
    const auto path = installerPath(call.arguments);
    if (!path) {
        result->error("INVALID_ARGUMENT", "Invalid arguments");
        return;
    }
    // A failed connection leaves remote_ empty, so the next call tries again; a successful one is
    // kept for later calls.
    if (!remote_) {
        try {
            remote_ = xpcService_.connectHelper({});
        } catch (const helper_client::XPCError& error) {
            result->error("XPC_CONNECTION_ERROR", error.localizedDescription());
            return;
        }
    }
    // The Request takes the result over here, so nothing below may touch `result`.
    auto request = Request::make(std::move(result));
    const auto processID = platform::foundation::ProcessInfo::processInfo().processIdentifier();
    remote_->inAppUpdateWithPath(*path, processID, [request](std::optional<platform::foundation::Error> error) {
        if (!error) request->answer();
        else request->answerError("INSTALL_FAILED", "Installer failed", ui::Value(error->localizedDescription()));
    });
    Request::armTimeout(request, kInstallTimeout, [](ui::MethodResult& r) {
        r.error("TIMEOUT", "Installer operation timed out");
    });
}

}  // namespace update
