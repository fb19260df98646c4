#pragma once
// How many sessions a service holds, in all, for each user and for each process
// (see ServiceLimits). Not thread-safe: the acceptor uses it on the socket thread.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>

#include "platform/xpc/live/service_limits.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

class SessionQuota {
public:
    enum class Cap { Total, User, Process };

    explicit SessionQuota(const ServiceLimits& limits);

    // Counts a session of `peer`, or names the cap it would go over (and counts nothing).
    std::optional<Cap> admit(const PeerInfo& peer);
    // A session counted by `admit` has ended.
    void release(const PeerInfo& peer);

    std::size_t sessions() const { return total_; }

private:
    const std::size_t maxTotal_;
    const std::size_t maxPerUser_;
    const std::size_t maxPerProcess_;
    std::size_t total_ = 0;
    std::map<std::uint32_t, std::size_t> perUser_;
    std::map<std::int32_t, std::size_t> perProcess_;
};

}  // namespace platform::xpc
