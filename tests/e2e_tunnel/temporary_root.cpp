#include "tests/e2e_tunnel/temporary_root.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e_tunnel {
namespace fs = std::filesystem;
using nlohmann::json;

TemporaryRoot::TemporaryRoot() {
    std::string pattern = (fs::temp_directory_path() / "vandrel-e2e-tunnel-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TemporaryRoot::~TemporaryRoot() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

std::string TemporaryRoot::storePath() const {
    return path_ + "/Library/Preferences/com.vandrel.vpn-configurations.json";
}

std::string TemporaryRoot::journalPath() const { return path_ + "/var/log/vandrel/provider-journal.jsonl"; }

std::optional<std::string> TemporaryRoot::readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void TemporaryRoot::writeFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

json TemporaryRoot::store() const {
    return json::parse(readFile(storePath()).value_or(""), nullptr, false);
}

std::vector<json> TemporaryRoot::journal() const {
    std::vector<json> entries;
    std::istringstream lines(readFile(journalPath()).value_or(""));
    for (std::string line; std::getline(lines, line);) entries.push_back(json::parse(line, nullptr, false));
    return entries;
}

std::vector<json> TemporaryRoot::journalOf(const std::string& method) const {
    std::vector<json> found;
    for (auto& entry : journal())
        if (entry.is_object() && entry.value("method", "") == method) found.push_back(std::move(entry));
    return found;
}

}  // namespace e2e_tunnel
