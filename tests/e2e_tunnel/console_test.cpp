// The console front end from outside: a real `vandrel-host --console` fed hostile
// lines. Each line is followed by a sentinel request on a channel nobody serves
// (answered "not implemented"); what the host wrote between two sentinels' answers
// is its whole response to the line in between.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/e2e_tunnel/host_process.h"
#include "tests/e2e_tunnel/temporary_root.h"

namespace {

using e2e_tunnel::HostProcess;
using nlohmann::json;
using testing::HasSubstr;

// Requests to this channel reach the host's real methods; the tests use "nobody" where no channel
// must answer.
constexpr const char* kVpn = HostProcess::kVpnChannel;
// 1 << 20 is 1,048,576, the line limit that the refusal messages below quote in bytes.
constexpr std::size_t kMiB = 1 << 20;

// `id` and `rest` are spliced in as raw JSON text, so a caller can send ids and arguments that a
// JSON library would not produce. A string id must bring its own quotes, and `rest` its leading
// comma: `request("4", "print", ",\"args\":[]")` ends in `"method":"print","args":[]}`.
std::string request(const std::string& id, const std::string& method, const std::string& rest = "") {
    return R"({"id":)" + id + R"(,"channel":")" + kVpn + R"(","method":")" + method + "\"" + rest + "}";
}

// `dump()` escapes quotes and line breaks, so any message stays on one input line. It throws on
// invalid UTF-8, which is why those cases build their arguments by hand with `request`.
std::string printRequest(const std::string& id, const std::string& message) {
    return request(id, "print", R"(,"args":{"message":)" + json(message).dump() + "}");
}

// `nested(2, "[", "", "]")` gives `[[]]`. Building the text in loops keeps a depth of 400,000 from
// costing this process any stack.
std::string nested(std::size_t depth, const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    text.reserve(depth * (open.size() + close.size()) + inner.size());
    for (std::size_t i = 0; i < depth; ++i) text += open;
    text += inner;
    for (std::size_t i = 0; i < depth; ++i) text += close;
    return text;
}

// Each test gets a host and a root of its own, so ids and output never carry over from one test to
// another.
class Console : public ::testing::Test {
protected:
    void SetUp() override {
        host = std::make_unique<HostProcess>(std::string(VANDREL_TUNNEL_BUNDLE_PATH) + "/Contents/MacOS/vandrel-host",
                                             root.path());
    }

    // Sends `line` and returns every line the host wrote in response to it.
    std::vector<std::string> respond(const std::string& line) {
        host->sendLine(line);
        // The number makes every sentinel new to this host. `awaitAnswer` searches from the first
        // output line, so a repeated id would match an old answer at once.
        const json sentinel = "sentinel-" + std::to_string(++sentinels);
        host->sendLine(json{{"id", sentinel}, {"channel", "nobody"}, {"method", "ping"}}.dump());
        // An EXPECT, because gtest's ASSERT macros cannot be used in a function that returns a
        // value. The cut to 200 characters keeps lines of several megabytes out of the failure
        // text.
        EXPECT_TRUE(host->awaitAnswer(sentinel)) << "the host stopped answering after " << line.substr(0, 200);
        const auto output = host->output();
        std::vector<std::string> response;
        std::size_t start = outputSeen;
        for (std::size_t i = outputSeen; i < output.size(); ++i) {
            // With exceptions off, a line that is not JSON parses to a discarded value, which is
            // no object and so counts as part of the response.
            const json parsed = json::parse(output[i], nullptr, false);
            if (parsed.is_object() && parsed.value("id", json()) == sentinel) {
                response.assign(output.begin() + static_cast<std::ptrdiff_t>(start),
                                output.begin() + static_cast<std::ptrdiff_t>(i));
                // The next search starts after the sentinel's own answer. If the sentinel is not
                // found, the position stays and the response is empty.
                outputSeen = i + 1;
                break;
            }
        }
        return response;
    }

    // The response to `line` is exactly one refusal with `id` whose message holds `why`.
    void expectRefused(const std::string& line, const json& id, const std::string& why) {
        const auto response = respond(line);
        // A failed ASSERT leaves only this helper; the calling test goes on to its next check.
        ASSERT_EQ(response.size(), 1u) << testing::PrintToString(response);
        const json answer = json::parse(response[0], nullptr, false);
        ASSERT_TRUE(answer.is_object()) << response[0];
        // The default "missing" tells an answer without an id from one whose id is null, which
        // several refusals are expected to carry.
        EXPECT_EQ(answer.value("id", json("missing")), id) << response[0];
        EXPECT_EQ(answer.value("error", json()).value("code", json()), "BAD_REQUEST") << response[0];
        EXPECT_THAT(answer.value("error", json()).value("message", std::string()), HasSubstr(why)) << response[0];
    }

    // Declared before `host`, so destroyed after it: the process has ended before its root object
    // goes.
    e2e_tunnel::TemporaryRoot root;
    std::unique_ptr<HostProcess> host;
    int sentinels = 0;
    // Index of the first output line not yet counted to any request.
    std::size_t outputSeen = 0;
};

TEST_F(Console, DeepNestingAndInvalidTextAreRefusedAndTheHostLivesOn) {
    struct Case {
        const char* name;
        std::string line;
        json id;
        const char* why;
    };
    // The expected id shows what must survive a refusal: it comes back even from deep arguments or
    // cut-off JSON, and is null only where the id itself is too deep or there is none. The limit
    // is pinned from both sides, with 65 levels refused here and 64 taken below.
    const std::vector<Case> cases = {
        {"arguments 10,000 deep", request("1", "print", ",\"args\":" + nested(10'000, "[", "", "]")), 1, "nest"},
        {"arguments 400,000 deep", request("2", "print", ",\"args\":" + nested(400'000, "[", "", "]")), 2, "nest"},
        {"arguments 100,000 objects deep", request("9", "print", ",\"args\":" + nested(100'000, "{\"a\":", "1", "}")),
         9, "nest"},
        {"an id 100,000 deep", request(nested(100'000, "[", "", "]"), "print"), nullptr, "nest"},
        {"an extra key 200,000 deep", request("3", "print", ",\"extra\":" + nested(200'000, "[", "", "]")), 3,
         "nest"},
        {"one level past the limit", request("4", "print", ",\"args\":" + nested(65, "[", "", "]")), 4, "nest"},
        {"invalid UTF-8 in the arguments", request("5", "print", ",\"args\":{\"message\":\"a\xff\xfe\"}"), 5,
         "UTF-8"},
        {"invalid UTF-8 after deep arguments",
         request("6", "print", ",\"args\":[" + nested(50'000, "[", "", "]") + ",\"\xc3\"]"), 6, "UTF-8"},
        {"not JSON", "{\"id\":7,", 7, "not valid JSON"},
        {"not an object", "[7]", nullptr, "JSON object"},
    };
    // One host takes all the cases in turn, so a case that brought it down would also fail those
    // after it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRefused(c.line, c.id, c.why);
    }
    // At the limit a value is taken (and answered "not implemented" on a channel nobody serves).
    EXPECT_EQ(respond(R"({"id":8,"channel":"nobody","method":"m","args":)" + nested(64, "[", "", "]") + "}"),
              (std::vector<std::string>{R"({"id":8,"notImplemented":true})"}));
}

TEST_F(Console, StringAndIntegerIdsComeBackAsTheyCameAndOtherIdsAreRefused) {
    // The first two are the largest unsigned and the smallest signed 64-bit integer. Comparing the
    // raw text shows that no digit is lost on the way, as it would be through a double.
    for (const std::string id : {"18446744073709551615", "-9223372036854775808", "0", R"("req-7")", R"("")"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(respond(request(id, "nothing")), (std::vector<std::string>{R"({"id":)" + id + R"(,"notImplemented":true})"}));
    }
    // The first and third lie one beyond those two bounds. `1e3` is a whole number in value but
    // written as a floating-point one, and is refused too.
    for (const std::string id : {"18446744073709551616", "123456789012345678901234567890", "-9223372036854775809",
                                 "1.5", "1e3", "true", R"({"n":1})", "[1]"}) {
        SCOPED_TRACE(id);
        expectRefused(request(id, "nothing"), nullptr, "id");
    }
}

// `expectRefused` demands a single line of response, so a host that refused an overlong line piece
// by piece would fail here.
TEST_F(Console, AnOverlongLineIsRefusedOnceAndNothingOfItRuns) {
    // Its tail is a request of its own, which must not run.
    expectRefused(std::string(2 * kMiB, 'x') + std::string(3 * kMiB / 2, ' ') + printRequest("1", "tail ran"),
                  nullptr, "longer than 1048576 bytes");
    // A request over the limit is refused with the id it starts with.
    expectRefused(printRequest("2", std::string(kMiB, 'a')), 2, "longer than 1048576 bytes");
    // The same holds for a string id, and for a line about three times the limit.
    expectRefused(printRequest(R"("two")", std::string(3 * kMiB, 'a')), "two", "longer than 1048576 bytes");
    // Just within the limit a request runs.
    const std::string message(kMiB - printRequest("3", "").size(), 'b');
    // The message fills what the empty request leaves, so the line is exactly 1,048,576 bytes
    // without its line break. `b` needs no escape and so counts as one byte.
    EXPECT_EQ(respond(printRequest("3", message)),
              (std::vector<std::string>{json{{"print", message}}.dump(), R"({"id":3,"result":null})"}));
    // Looks through the whole output, not one response, so a tail that ran late is caught as well.
    for (const auto& line : host->output()) EXPECT_THAT(line, testing::Not(HasSubstr("tail ran")));
}

TEST_F(Console, ALineWithANulByteIsOneLineRefusedWhole) {
    // The NUL is added as a counted string, since a C string literal would end at it.
    const std::string line = printRequest("1", "before") + std::string(1, '\0') + printRequest("2", "after");
    // The id stands before the NUL and is given back; in the next line the NUL comes first and the
    // id is null.
    expectRefused(line, 1, "NUL");
    expectRefused(std::string(1, '\0') + printRequest("3", "after"), nullptr, "NUL");
    // Neither half may have printed, and the refusals may not quote the text either.
    for (const auto& written : host->output()) {
        EXPECT_THAT(written, testing::Not(HasSubstr("before")));
        EXPECT_THAT(written, testing::Not(HasSubstr("after")));
    }
}

TEST_F(Console, PrintedTextIsOneLineOfItsOwnKindNeverAnAnswer) {
    // Written out raw, this would be three lines, the second passing for the answer to request 2
    // and the third for an app event.
    const std::string forged = "hello\n{\"id\":2,\"result\":\"forged\"}\n{\"app\":\"quit\"}";
    EXPECT_EQ(respond(printRequest("1", forged)),
              (std::vector<std::string>{json{{"print", forged}}.dump(), R"({"id":1,"result":null})"}));
    // Without arguments, print still writes its line, with empty text, before the answer.
    EXPECT_EQ(respond(request("3", "print")), (std::vector<std::string>{R"({"print":""})", R"({"id":3,"result":null})"}));
}

}  // namespace
