#pragma once
// A VPN plug-in on a fresh simulated platform, and a way to call it as the
// interface would and collect its answers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/simulated/simulated_platform.h"
#include "platform/ui_engine/method_result.h"
#include "tests/support/core_double/core_double.h"
#include "vpn_channel/vpn_plugin.h"

namespace vpn_channel::testing {

namespace ui = platform::ui_engine;

// The answers one call received (more than one is a fault the tests look for).
struct Answers {
    std::vector<ui::MethodReply> replies;
    bool answered() const { return !replies.empty(); }
};

inline const char* kPlugInsPath = "/Applications/Vandrel.app/Contents/PlugIns";
inline const char* kDylib = "/Applications/Vandrel.app/Contents/Frameworks/core.dylib";

// A map of string keys, as the interface sends arguments.
inline ui::Value map(std::initializer_list<std::pair<const char*, ui::Value>> entries) {
    ui::Map m;
    for (const auto& [k, v] : entries) m.emplace_back(ui::Value(k), v);
    return ui::Value(std::move(m));
}

class PluginTest : public ::testing::Test {
protected:
    void SetUp() override {
        core_double::reset();
        ui::Audit::reset();
    }

    std::shared_ptr<VPNPlugin> makePlugin(bool packetTunnel) {
        if (packetTunnel) sim.foundation().addPath(std::string(kPlugInsPath) + "/PacketTunnel.appex");
        return std::make_shared<VPNPlugin>();
    }

    std::shared_ptr<Answers> call(VPNPlugin& plugin, const std::string& method, ui::Value arguments = {}) {
        auto answers = std::make_shared<Answers>();
        plugin.handleMethodCall(ui::MethodCall{method, std::move(arguments)},
                                std::make_unique<ui::MethodResult>(
                                    [answers](ui::MethodReply reply) { answers->replies.push_back(std::move(reply)); }));
        return answers;
    }

    platform::SimulatedPlatform sim;
};

inline ui::MethodReply null() { return ui::SuccessReply{}; }
inline ui::MethodReply value(ui::Value v) { return ui::SuccessReply{std::move(v)}; }
inline ui::MethodReply notImplemented() { return ui::NotImplementedReply{}; }
inline ui::MethodReply error(std::string code, std::string message) {
    return ui::ErrorReply{std::move(code), std::move(message), std::nullopt};
}

// Exactly one answer, equal to `expected`. Evaluates `answers` once.
#define EXPECT_ONLY_ANSWER(answers, expected)                                                       \
    do {                                                                                            \
        const auto& answered_ = (answers);                                                          \
        ASSERT_EQ(answered_->replies.size(), 1u);                                                   \
        EXPECT_EQ(answered_->replies.front(), (expected))                                           \
            << ::platform::ui_engine::describe(answered_->replies.front());                         \
    } while (0)

}  // namespace vpn_channel::testing
