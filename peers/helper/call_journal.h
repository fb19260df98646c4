#pragma once
// The record of the calls the helper received: one JSON object a line,
// {"method": <protocol method>, "args": [<its arguments in order>]}, appended to a
// file (its folders made as needed). Each line goes out in one write with
// O_APPEND, so lines from several connections never interleave. Secrets are the
// caller's to mask (kMask) before they get here.
//
// Peers choose what the helper is called with, so the journal is bounded: a text
// longer than kMaxTextBytes is cut there (on a character boundary) and marked with
// how much was left out, and a file that would grow past its size limit is first
// moved to "<path>.1" (replacing the one kept before), so the journal never takes
// more than about twice the limit. The default limit keeps tens of thousands of
// calls: days of an ordinary host's traffic.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace peers::helper {

class CallJournal {
public:
    static constexpr const char* kMask = "********";
    static constexpr std::size_t kMaxTextBytes = 256;
    static constexpr std::size_t kMaxFileBytes = std::size_t{4} << 20;

    explicit CallJournal(std::string path, std::size_t maxFileBytes = kMaxFileBytes);

    // False when the line could not be written whole.
    bool record(const std::string& method, const nlohmann::json& args) const;

    const std::string& path() const { return path_; }
    // Where the file is moved when it is full.
    std::string previousPath() const { return path_ + ".1"; }

private:
    std::string path_;
    std::size_t maxFileBytes_;
    // One process rotates once: the size check and the move go together. Shared by copies.
    std::shared_ptr<std::mutex> rotation_ = std::make_shared<std::mutex>();
};

}  // namespace peers::helper
