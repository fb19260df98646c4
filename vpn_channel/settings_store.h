#pragma once
// The settings the interface last gave, held in memory only. The VPN handler writes
// them as calls arrive (on the main thread); the helper session reads them when it
// replays them to a restarted helper (on a connection's queue). Safe from any thread.
#include <mutex>

#include "tunnel/tunnel_settings.h"

namespace vpn_channel {

class SettingsStore {
public:
    tunnel::TunnelSettings snapshot() const {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    // Applies `change` at once: a reader sees all of it or none of it.
    template <typename Change>
    void update(Change&& change) {
        std::lock_guard lock(mutex_);
        change(settings_);
    }

private:
    mutable std::mutex mutex_;
    tunnel::TunnelSettings settings_;
};

}  // namespace vpn_channel
