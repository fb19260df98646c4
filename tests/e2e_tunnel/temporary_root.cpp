/*
 * Locates a test's product files under its temporary root and reads them back as JSON. Each call
 * reads the file afresh, so a test can poll while another process writes, and a missing file is
 * treated as empty text.
 */
#include "tests/e2e_tunnel/temporary_root.h"

#include <sstream>

namespace e2e_tunnel {
using nlohmann::json;

std::string TemporaryRoot::storePath() const { return path("/Library/Preferences/com.vandrel.vpn-configurations.json"); }

std::string TemporaryRoot::journalPath() const { return path("/var/log/vandrel/provider-journal.jsonl"); }

json TemporaryRoot::store() const { return json::parse(readFile(storePath()).value_or(""), nullptr, false); }

std::vector<json> TemporaryRoot::journal() const { return jsonLines(journalPath()); }

std::vector<json> TemporaryRoot::jsonLines(const std::string& file) {
    std::vector<json> entries;
    // Without a newline rfind returns npos, and npos + 1 wraps to 0, so a lone unfinished line
    // yields no entries.
    const auto text = readFile(file).value_or("");
    // Only ended lines: the writer may be half-way through the last one.
    std::istringstream lines(text.substr(0, text.rfind('\n') + 1));
    for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line, nullptr, false));
    return entries;
}

std::optional<pid_t> TemporaryRoot::pidIn(const std::string& file) {
    std::istringstream text(readFile(file).value_or(""));
    pid_t pid = 0;
    // Zero and negative numbers are refused because kill() takes them for process groups.
    if (text >> pid && pid > 0) return pid;
    return std::nullopt;
}

std::vector<json> TemporaryRoot::journalOf(const std::string& method) const {
    std::vector<json> found;
    for (auto& entry : journal())
        if (entry.is_object() && entry.value("method", "") == method) found.push_back(std::move(entry));
    return found;
}

}  // namespace e2e_tunnel
