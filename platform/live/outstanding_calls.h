#pragma once
// The calls a front end has handed to the host and not seen answered yet, so that
// each gets exactly one answer even when the host ends first. An answer claims its
// call; when the host ends, every call still open is claimed at once (the front end
// answers those itself), and an answer that comes later finds its claim taken.
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::live {

class OutstandingCalls {
public:
    using Ticket = std::uint64_t;

    // A call with request id `id` is on its way.
    Ticket open(nlohmann::json id);
    // True once per ticket, for the first claim; false after closeAll.
    bool claim(Ticket ticket);
    // Claims every call still open and returns their ids, oldest first; a call
    // opened afterwards is claimed at once.
    std::vector<nlohmann::json> closeAll();

private:
    std::mutex mutex_;
    std::map<Ticket, nlohmann::json> open_;
    Ticket next_ = 0;
    bool closed_ = false;
};

}  // namespace platform::live
