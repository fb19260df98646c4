/*
 * Keeps a mutex-guarded map from rising ticket numbers to request ids, where erasing an entry
 * decides who may answer.
 */
#include "platform/live/outstanding_calls.h"

namespace platform::live {

OutstandingCalls::Ticket OutstandingCalls::open(nlohmann::json id) {
    std::lock_guard lock(mutex_);
    const auto ticket = next_++;
    // After closeAll a ticket is still numbered but not stored, so claiming it fails.
    if (!closed_) open_.emplace(ticket, std::move(id));
    return ticket;
}

bool OutstandingCalls::claim(Ticket ticket) {
    std::lock_guard lock(mutex_);
    return open_.erase(ticket) == 1;
}

std::vector<nlohmann::json> OutstandingCalls::closeAll() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    std::vector<nlohmann::json> ids;
    for (auto& [ticket, id] : open_) ids.push_back(std::move(id));
    open_.clear();
    return ids;
}

}  // namespace platform::live
