#pragma once
// The saved VPN configurations, one JSON file under the system root that every
// process of the product shares:
//
//   <root>/Library/Preferences/com.vandrel.vpn-configurations.json
//   {"configurations": [
//     {"identifier": "...", "enabled": true, "localizedDescription": "Vandrel",
//      "protocol": {"serverAddress": "Vandrel", "disconnectOnSleep": false}},
//     ...]}
//
// A configuration whose "protocol" is missing or null has no protocol configuration.
// A save is a read-modify-write under an exclusive flock of a lock file beside the
// store (the store itself is replaced on every save, so it cannot carry the lock),
// so that two processes never lose each other's saves. The new store is written to
// a temporary file, flushed and renamed over the old one: a reader sees the old or
// the new store, whole. A store that cannot be read is never overwritten; loads and
// saves fail until it is mended or removed. Entries without a string identifier are
// skipped when loading and kept as they are when saving, and members of an entry
// that the store does not know survive a save of that entry.
//
// Every call blocks on the file system.
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/error.h"
#include "platform/network_extension/live/stored_configuration.h"

namespace platform::network_extension {

class PreferencesStore {
public:
    struct Loaded {
        std::vector<StoredConfiguration> configurations;
        std::optional<foundation::Error> error;
    };

    // The store under the system root (VANDREL_SYSTEM_ROOT) as it is now.
    static std::string defaultPath();

    explicit PreferencesStore(std::string path);
    const std::string& path() const { return path_; }

    // Every saved configuration in the order of the file; none when there is no file.
    Loaded load() const;
    // Replaces the configuration of the same identifier, or appends it.
    std::optional<foundation::Error> save(const StoredConfiguration& configuration) const;

private:
    std::string path_;
};

}  // namespace platform::network_extension
