// The window's page bridge: each posted request gets one answer through the
// page's reply function, host calls go through its receive function, and nothing
// reaches a page that was reloaded or closed meanwhile.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/live/page_bridge.h"
#include "platform/simulated/simulated_platform.h"
#include "platform/ui_engine/json_method_codec.h"

namespace ui = platform::ui_engine;
using nlohmann::json;

namespace {

constexpr const char* kChannel = "com.vandrel.app/test";

class PageBridgeTest : public ::testing::Test {
protected:
    PageBridgeTest() {
        // Answers "echo" at once; keeps the reply of "later" for the test to give.
        controller_->engine().setMessageHandler(kChannel, [this](const ui::Bytes& message, ui::BinaryReply reply) {
            const auto call = ui::JsonMethodCodec::decodeMethodCall(message);
            if (call.method == "later") later_ = std::move(reply);
            else reply(ui::JsonMethodCodec::encodeReply(ui::SuccessReply{call.arguments}));
        });
        bridge_->attach(controller_);
        bridge_->pageLoaded();
    }

    static std::string request(const json& id, const std::string& method, const json& args = nullptr) {
        return json{{"id", id}, {"channel", kChannel}, {"method", method}, {"args", args}}.dump();
    }

    // What the page was called with since the last look, as (function, parsed text).
    std::vector<std::pair<std::string, json>> pageCalls() {
        sim_.clock().runUntilIdle();
        return std::exchange(calls_, {});
    }

    platform::SimulatedPlatform sim_;
    std::shared_ptr<ui::ViewController> controller_ = std::make_shared<ui::ViewController>();
    std::vector<std::pair<std::string, json>> calls_;
    std::shared_ptr<platform::live::PageBridge> bridge_ = std::make_shared<platform::live::PageBridge>(
        [this](const char* function, const std::string& text) { calls_.emplace_back(function, json::parse(text)); });
    ui::BinaryReply later_;
};

TEST_F(PageBridgeTest, EachRequestIsAnsweredOnceThroughTheReplyFunctionOnTheMainQueue) {
    bridge_->handlePosted(request(7, "echo", {{"ip", "10.0.0.1"}}));
    bridge_->handlePosted(request("eight", "missing-channel-method"));
    EXPECT_TRUE(calls_.empty()) << "the page is called from the main queue, never inline";

    const auto calls = pageCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], (std::pair<std::string, json>{"reply", {{"id", 7}, {"result", {{"ip", "10.0.0.1"}}}}}));
    EXPECT_EQ(calls[1].first, "reply");
    EXPECT_EQ(calls[1].second["id"], "eight");

    // The host's own call goes to the receive function.
    controller_->engine().send(kChannel, ui::JsonMethodCodec::encodeMethodCall({"onLink", ui::Value("vandrel://x")}));
    EXPECT_EQ(pageCalls(),
              (std::vector<std::pair<std::string, json>>{
                  {"receive", {{"channel", kChannel}, {"method", "onLink"}, {"args", "vandrel://x"}}}}));
}

TEST_F(PageBridgeTest, HostileMessagesAreRefusedWithTheirIdWhenItCanBeRead) {
    const struct {
        const char* name;
        std::string text;
        json id;
    } cases[] = {
        {"not JSON", R"({"id": 3, "channel": )", 3},
        {"not an object", "[1, 2]", nullptr},
        {"no method", R"({"id": "a", "channel": "c"})", "a"},
        {"id of another type", R"({"id": 1.5, "channel": "c", "method": "m"})", nullptr},
        {"too deep", R"({"id": 4, "channel": "c", "method": "m", "args": )" + std::string(100, '[') +
                         std::string(100, ']') + "}",
         4},
        {"over the size limit",
         R"({"id": 5, "channel": "c", "method": "m", "args": ")" +
             std::string(ui::JsonMethodCodec::kMaxMethodCallBytes, 'x') + "\"}",
         5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge_->handlePosted(c.text);
        const auto calls = pageCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].first, "reply");
        EXPECT_EQ(calls[0].second["id"], c.id);
        EXPECT_EQ(calls[0].second["error"]["code"], "BAD_REQUEST");
    }
}

TEST_F(PageBridgeTest, NothingReachesAPageThatWasReloadedOrClosed) {
    for (const bool reload : {true, false}) {
        SCOPED_TRACE(reload ? "reloaded" : "closed");
        bridge_->pageLoaded();
        bridge_->handlePosted(request(1, "later"));
        bridge_->handlePosted(request(2, "echo"));
        ASSERT_TRUE(later_);
        // Gone before the answers are delivered, and before the late one is given.
        if (reload) bridge_->pageLoaded();
        else bridge_->pageClosed();
        later_(ui::JsonMethodCodec::encodeReply(ui::SuccessReply{}));
        controller_->engine().send(kChannel, ui::JsonMethodCodec::encodeMethodCall({"onLink", ui::Value("x")}));
        const auto calls = pageCalls();
        if (reload) {
            // Only the host call, which is for whatever page is shown now.
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].first, "receive");
        } else {
            EXPECT_TRUE(calls.empty());
            bridge_->handlePosted(request(3, "echo"));
            EXPECT_TRUE(pageCalls().empty()) << "a closed page posts nothing that is answered";
        }
    }
}

}  // namespace
