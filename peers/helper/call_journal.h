#pragma once
// The record of the calls the helper received: one JSON object a line,
// {"method": <protocol method>, "args": [<its arguments in order>]}, appended to a
// file (its folders made as needed). Each line goes out in one write with
// O_APPEND, so lines from several connections never interleave. Secrets are the
// caller's to mask (kMask) before they get here.
#include <nlohmann/json.hpp>
#include <string>

namespace peers::helper {

class CallJournal {
public:
    static constexpr const char* kMask = "********";

    explicit CallJournal(std::string path);

    // False when the line could not be written whole.
    bool record(const std::string& method, const nlohmann::json& args) const;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace peers::helper
