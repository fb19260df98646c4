/*
 * Counts open sessions in all, per user and per process, and checks the limits before adding one.
 * Each admitted peer has to be released with the same identifiers, since these find its counts
 * again.
 */
#include "platform/xpc/live/session_quota.h"

namespace platform::xpc {
namespace {

template <typename Key>
void decrement(std::map<Key, std::size_t>& counts, Key key) {
    auto it = counts.find(key);
    if (it == counts.end()) return;
    // Erasing at zero keeps the maps from growing with peers that are gone.
    if (--it->second == 0) counts.erase(it);
}

// Looks without inserting, as operator[] would, so a refused peer leaves no entry.
template <typename Key>
std::size_t countOf(const std::map<Key, std::size_t>& counts, Key key) {
    auto it = counts.find(key);
    return it == counts.end() ? 0 : it->second;
}

}  // namespace

SessionQuota::SessionQuota(const ServiceLimits& limits)
    : maxTotal_(limits.maxSessions),
      maxPerUser_(limits.maxSessionsPerUser),
      maxPerProcess_(limits.maxSessionsPerProcess) {}

std::optional<SessionQuota::Cap> SessionQuota::admit(const PeerInfo& peer) {
    // Every check precedes the counting, so a refusal has nothing to undo. With a limit of 2, a
    // third session is refused.
    if (countOf(perProcess_, peer.processIdentifier) >= maxPerProcess_) return Cap::Process;
    if (countOf(perUser_, peer.userIdentifier) >= maxPerUser_) return Cap::User;
    if (total_ >= maxTotal_) return Cap::Total;
    ++total_;
    ++perUser_[peer.userIdentifier];
    ++perProcess_[peer.processIdentifier];
    return std::nullopt;
}

void SessionQuota::release(const PeerInfo& peer) {
    // The count is unsigned and would wrap around below zero.
    if (total_ == 0) return;
    --total_;
    decrement(perUser_, peer.userIdentifier);
    decrement(perProcess_, peer.processIdentifier);
}

}  // namespace platform::xpc
