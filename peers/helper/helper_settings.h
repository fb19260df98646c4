#pragma once
// The helper's own settings, a JSON object in <system root>/etc/vandrel/helper.json
// written when the helper is installed:
//
//     {
//       "installerUid": 501,              the user who installed the helper; its
//                                         processes may talk to it (root always may)
//       "updatePublicKey": "<64 hex>",    the Ed25519 key that signs installers;
//                                         without it every installer is refused
//       "installerSizeLimit": 268435456,  the largest installer taken, in bytes; a
//                                         larger one is refused before anything is
//                                         copied (default 256 MiB)
//       "version": "1.0.0",               what getVersionWithCompletion: reports
//       "build": "1.0.0",                 (defaults: the built-in version and build)
//       "stallOn": ["setHive"]            a fault for the tests: a call of these methods
//                                         is journaled and never answered, and the
//                                         connection that carried it is served no more
//     }
//
// Every key is optional. A value of the wrong form counts as absent, so a damaged
// file never widens who may connect nor lets an installer through.
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace peers::helper {

struct HelperSettings {
    static constexpr const char* kBuiltInVersion = "1.0.0";
    static constexpr const char* kBuiltInBuild = "1.0.0";
    static constexpr std::size_t kPublicKeyBytes = 32;
    static constexpr std::uint64_t kDefaultInstallerSizeLimit = 256ull * 1024 * 1024;
    using PublicKey = std::array<unsigned char, kPublicKeyBytes>;

    std::string version = kBuiltInVersion;
    std::string build = kBuiltInBuild;
    std::optional<std::uint32_t> installerUid;
    std::optional<PublicKey> updatePublicKey;
    std::uint64_t installerSizeLimit = kDefaultInstallerSizeLimit;
    std::set<std::string> stallOn;

    // A missing file gives the defaults. `problems` hears of what was ignored.
    static HelperSettings load(const std::string& path, std::vector<std::string>* problems = nullptr);
    static HelperSettings parse(const std::string& text, std::vector<std::string>* problems = nullptr);
};

}  // namespace peers::helper
