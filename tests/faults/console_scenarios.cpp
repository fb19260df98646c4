// Console input of every shape the console refuses, 50 lines of each in flight
// (5 of the longest), each line carrying the canary: every line must get exactly
// the one answer its shape is due, and nothing of it may come back.
#include <chrono>
#include <functional>
#include <string>

#include "tests/faults/canary.h"
#include "tests/faults/fault_scenarios.h"
#include "tests/faults/helper_rig.h"
#include "tests/faults/scenario_steps.h"
#include "tests/faults/side_by_side.h"

namespace faults {
namespace {

using e2e_tunnel::HostProcess;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr double kBound = 5.0;  // as long as the host gives a helper
constexpr std::size_t kLineLimit = 1u << 20;

struct Shape {
    const char* name;
    int lines;
    // The line numbered `i`, and the id its answer carries.
    std::function<std::pair<std::string, json>(int i)> line;
};

std::string request(const json& id, const std::string& method, const std::string& argsText) {
    return R"({"id": )" + id.dump() + R"(, "channel": ")" + HostProcess::kVpnChannel + R"(", "method": ")" + method +
           R"(", "args": )" + argsText + "}";
}

// A get_status request of exactly `length` bytes, padded with the canary.
std::string requestOfLength(int id, std::size_t length) {
    auto line = request(id, "get_status", R"({"pad": ""})");
    std::string pad = canaryToken();
    pad.resize(length - line.size(), 'p');
    return request(id, "get_status", R"({"pad": ")" + pad + R"("})");
}

const std::vector<Shape>& shapes() {
    const auto canary = [] { return canaryToken(); };
    static const std::vector<Shape> all = {
        {"not JSON", 50, [=](int i) { return std::pair{"not json " + canary() + " " + std::to_string(i), json()}; }},
        {"not an object", 50, [=](int i) { return std::pair{"[" + std::to_string(i) + ", \"" + canary() + "\"]", json()}; }},
        {"channel and method of wrong types", 50,
         [=](int i) {
             return std::pair{R"({"id": )" + std::to_string(i) + R"(, "channel": 7, "method": ["on"], "args": ")" +
                                  canary() + "\"}",
                              json(i)};
         }},
        {"id of a wrong type", 50,
         [=](int i) { return std::pair{request(i + 0.5, "get_status", "{\"t\": \"" + canary() + "\"}"), json()}; }},
        {"missing id", 50,
         [=](int) {
             return std::pair{R"({"channel": ")" + std::string(HostProcess::kVpnChannel) +
                                  R"(", "method": "get_status", "args": {"t": ")" + canary() + "\"}}",
                              json()};
         }},
        {"duplicate ids", 50,
         [=](int i) {
             const json id = "dup-" + std::to_string(i / 2);
             return std::pair{request(id, "get_status", "{\"t\": \"" + canary() + "\"}"), id};
         }},
        {"nesting 65 deep", 50,
         [=](int i) {
             return std::pair{request(i, "set_rule", std::string(65, '[') + "\"" + canary() + "\"" + std::string(65, ']')),
                              json(i)};
         }},
        {"invalid UTF-8", 50,
         [=](int i) { return std::pair{request(i, "set_rule", "{\"rules\": \"\xff\xfe" + canary() + "\"}"), json(i)}; }},
        {"NUL byte", 50,
         [=](int i) {
             return std::pair{request(i, "set_rule", "{\"rules\": \"a" + std::string(1, '\0') + canary() + "\"}"), json(i)};
         }},
        {"unknown app event", 50, [=](int) { return std::pair{"{\"app\": \"" + canary() + "\"}", json()}; }},
        {"line at the limit (1 MiB)", 5, [](int i) { return std::pair{requestOfLength(i, kLineLimit), json(i)}; }},
        {"line over the limit", 5, [](int i) { return std::pair{requestOfLength(i, kLineLimit + 1), json(i)}; }},
    };
    return all;
}

FaultRow refused(const Shape& shape) {
    auto row = FaultRow::named("bad console input", shape.name, kBound);
    HelperRig rig;
    auto host = rig.startHost();
    AnswerLedger ledger;
    if (!ledger.call(*host, "get_status")) {
        row.trouble = "the host does not answer";
        return row;
    }
    // The batch goes twice, the first time uncounted: the memory the allocator
    // keeps after the largest lines is in the level the second one is held to.
    for (int i = 0; i < shape.lines; ++i) {
        auto [line, id] = shape.line(i);
        ledger.aside(id);
        host->sendLine(line);
    }
    if (!ledger.call(*host, "get_status")) {
        row.trouble = "the host does not answer after the first batch";
        return row;
    }
    measureBefore(row, *host);
    for (int i = 0; i < shape.lines; ++i) {
        auto [line, id] = shape.line(i);
        ledger.sent(id);
        host->sendLine(line);
    }
    awaitAnswers(*host, ledger, std::chrono::milliseconds(static_cast<int>((kBound + 2) * 1000)));
    row.hostAlive = stillAnswers(*host, ledger);
    measureAfter(row, *host);
    finish(row, ledger, *host, rig.rootPath());
    return row;
}

}  // namespace

std::vector<FaultRow> badConsoleInput() {
    std::vector<Scenario> scenarios;
    for (const auto& shape : shapes()) {
        scenarios.push_back({FaultRow::named("bad console input", shape.name), [&shape] { return refused(shape); }});
    }
    return runSideBySide(scenarios, 3);
}

}  // namespace faults
