#pragma once
// The record of what the provider was asked to do: one JSON object a line,
// {"method": "start" | <command> | "stop", "args": {...}}, appended to
// <system root>/var/log/vandrel/provider-journal.jsonl (its folders made as needed,
// the file readable by its owner only). Each line goes out in one write with
// O_APPEND, so lines are never cut or interleaved. The access token is masked here,
// under whatever method it comes.
#include <string>

#include <nlohmann/json.hpp>

namespace peers::packet_tunnel {

class ProviderJournal {
public:
    static constexpr const char* kMask = "********";

    // Under the system root (VANDREL_SYSTEM_ROOT) as it is now.
    static std::string defaultPath();

    explicit ProviderJournal(std::string path);

    // `args` is an object; its "token" member is written as kMask. False when the
    // line could not be written whole.
    bool record(const std::string& method, nlohmann::json args) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace peers::packet_tunnel
