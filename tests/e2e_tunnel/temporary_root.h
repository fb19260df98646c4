#pragma once
// A temporary system root for one test, and the product's files in it that the
// tests read and edit: the store of VPN configurations and the provider's journal.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/temporary_folder.h"

namespace e2e_tunnel {

class TemporaryRoot : public test_support::TemporaryFolder {
public:
    TemporaryRoot() : TemporaryFolder("vandrel-e2e-tunnel") {}

    std::string storePath() const;
    std::string journalPath() const;

    // The store's document; a discarded value when it is missing or not JSON.
    nlohmann::json store() const;
    // The journal's entries in order; none when there is no journal.
    std::vector<nlohmann::json> journal() const;
    // The entries of the journal recorded under `method`.
    std::vector<nlohmann::json> journalOf(const std::string& method) const;

    // The ended lines of a JSON-lines file (a journal) in order, each parsed (a
    // discarded value for a line that is not JSON); none when there is no file. A
    // last line not yet ended is being written, and is left out.
    static std::vector<nlohmann::json> jsonLines(const std::string& file);
    // The process a pid file names; nothing when there is no file or no pid in it.
    static std::optional<pid_t> pidIn(const std::string& file);
};

}  // namespace e2e_tunnel
