/*
 * Matches requests with the host's answer lines through one map, keyed by the id's JSON text.
 * Requests are entered as they are sent, counted or aside; tally then walks the whole output anew
 * each time and changes nothing in the ledger.
 */
#include "tests/faults/answer_ledger.h"

#include <algorithm>

namespace faults {
namespace {
using nlohmann::json;

// The id of an answer line, as a key; nothing for any other line.
std::optional<std::string> answerId(const std::string& line) {
    // Only lines that open with exactly this text are parsed, so other output is skipped cheaply.
    if (line.rfind("{\"id\":", 0) != 0) return std::nullopt;
    const auto value = json::parse(line, nullptr, false);
    if (!value.is_object() || !value.contains("id")) return std::nullopt;
    // Dumping keeps the number 7 and the string "7" apart, and gives null a key of its own.
    return value["id"].dump();
}
}  // namespace

void AnswerLedger::sent(const json& id, Clock::time_point at) { sent_[id.dump()].push_back({at, true}); }

void AnswerLedger::aside(const json& id) { sent_[id.dump()].push_back({Clock::now(), false}); }

json AnswerLedger::send(e2e_tunnel::HostProcess& host, const std::string& method, const json& args) {
    // The clock is read before the send, so time spent in sending counts towards the answer's
    // delay.
    const auto at = Clock::now();
    const int id = host.send(method, args);
    sent(id, at);
    return id;
}

std::optional<json> AnswerLedger::call(e2e_tunnel::HostProcess& host, const std::string& method, const json& args) {
    const int id = host.send(method, args);
    aside(id);
    return host.awaitAnswer(id);
}

int AnswerLedger::pending() const {
    int count = 0;
    for (const auto& [id, requests] : sent_)
        count += static_cast<int>(std::count_if(requests.begin(), requests.end(), [](const Sent& s) { return s.counted; }));
    return count;
}

bool AnswerLedger::allAnswered(const std::vector<e2e_tunnel::HostProcess::Line>& output) const {
    return tally(output).answered == pending();
}

AnswerLedger::Tally AnswerLedger::tally(const std::vector<e2e_tunnel::HostProcess::Line>& output) const {
    Tally tally;
    std::map<std::string, std::size_t> seen;
    for (const auto& line : output) {
        const auto id = answerId(line.text);
        if (!id) continue;
        const auto index = seen[*id]++;
        auto requests = sent_.find(*id);
        // With two requests under null, a third null answer has index 2 and is a double, as is an
        // answer to an id never sent.
        if (requests == sent_.end() || index >= requests->second.size()) {
            ++tally.doubles;
            continue;
        }
        const auto& request = requests->second[index];
        // An aside request still uses up its place, so later answers with the same id stay
        // aligned.
        if (!request.counted) continue;
        ++tally.answered;
        tally.worstSeconds =
            std::max(tally.worstSeconds, std::chrono::duration<double>(line.readAt - request.at).count());
    }
    tally.losses = pending() - tally.answered;
    return tally;
}

}  // namespace faults
