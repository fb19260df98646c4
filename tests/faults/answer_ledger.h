#pragma once
// What was asked of the host and when, matched against what it answered: an
// answer line ({"id": ...}) counts for the request with its id, in the order they
// were sent (the console may be sent one id many times, null included). An answer
// past the requests of its id is a double.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/e2e_tunnel/host_process.h"

namespace faults {

class AnswerLedger {
public:
    using Clock = std::chrono::steady_clock;

    struct Tally {
        int answered = 0;
        int doubles = 0;
        int losses = 0;
        double worstSeconds = 0;
    };

    // A request counted in the figures.
    void sent(const nlohmann::json& id, Clock::time_point at = Clock::now());
    // A request of the scenario's own (a probe): its answer is no double, nor counted.
    void aside(const nlohmann::json& id);

    // Sends `method` with `args` on the VPN channel aside, and waits for its answer.
    std::optional<nlohmann::json> call(e2e_tunnel::HostProcess& host, const std::string& method,
                                       const nlohmann::json& args = nlohmann::json::object());
    // Sends `method` with `args` on the VPN channel and counts it.
    nlohmann::json send(e2e_tunnel::HostProcess& host, const std::string& method,
                        const nlohmann::json& args = nlohmann::json::object());

    int pending() const;
    // True once every counted request has an answer in `output`.
    bool allAnswered(const std::vector<e2e_tunnel::HostProcess::Line>& output) const;
    Tally tally(const std::vector<e2e_tunnel::HostProcess::Line>& output) const;

private:
    struct Sent {
        Clock::time_point at;
        bool counted;
    };
    // By id, in the order sent: the n-th answer with an id is for the n-th request with it.
    std::map<std::string, std::vector<Sent>> sent_;
};

}  // namespace faults
