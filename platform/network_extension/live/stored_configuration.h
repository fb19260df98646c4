#pragma once
// One saved configuration as the live preferences store keeps it.
#include <optional>
#include <string>

namespace platform::network_extension {

struct StoredConfiguration {
    std::string identifier;
    // False: a configuration saved without a protocol configuration.
    bool hasProtocol = false;
    std::optional<std::string> serverAddress;
    bool disconnectOnSleep = false;
    bool enabled = false;
    std::optional<std::string> localizedDescription;

    friend bool operator==(const StoredConfiguration&, const StoredConfiguration&) = default;
};

}  // namespace platform::network_extension
