#pragma once
// A temporary system root for one test, removed with everything in it, and the
// product's files in it that the tests read and edit: the store of VPN
// configurations and the provider's journal.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace e2e_tunnel {

class TemporaryRoot {
public:
    TemporaryRoot();
    ~TemporaryRoot();
    TemporaryRoot(const TemporaryRoot&) = delete;
    TemporaryRoot& operator=(const TemporaryRoot&) = delete;

    const std::string& path() const { return path_; }
    std::string storePath() const;
    std::string journalPath() const;

    // The whole file; nothing when it is missing.
    static std::optional<std::string> readFile(const std::string& path);
    // Replaces the file, as a person editing it would.
    static void writeFile(const std::string& path, const std::string& text);

    // The store's document; a discarded value when it is missing or not JSON.
    nlohmann::json store() const;
    // The journal's entries in order; none when there is no journal.
    std::vector<nlohmann::json> journal() const;
    // The entries of the journal recorded under `method`.
    std::vector<nlohmann::json> journalOf(const std::string& method) const;

private:
    std::string path_;
};

}  // namespace e2e_tunnel
