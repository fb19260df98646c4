#pragma once
// One configuration as the simulated preferences store keeps it.
#include <optional>
#include <string>

namespace platform::network_extension {

struct SavedConfiguration {
    // Empty when seeding: the store then gives it one.
    std::string identifier;
    // False: a configuration saved without a protocol configuration.
    bool hasProtocol = true;
    std::optional<std::string> serverAddress;
    bool disconnectOnSleep = false;
    bool enabled = true;
    std::optional<std::string> localizedDescription;

    friend bool operator==(const SavedConfiguration&, const SavedConfiguration&) = default;
};

}  // namespace platform::network_extension
