// The helper's settings file, as HelperSettings reads it.
//
// Properties: a setting differs from its default only when the file holds it in
// the right form (so a damaged file never widens who may connect nor lets an
// installer through), each ignored value is noted, and the settings written back
// as a file read again to the same settings with nothing noted.
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "peers/helper/helper_settings.h"

namespace {

using peers::helper::HelperSettings;
using nlohmann::json;

std::string hexOf(const HelperSettings::PublicKey& key) {
    std::string hex;
    for (const auto byte : key) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", byte);
        hex += pair;
    }
    return hex;
}

json fileOf(const HelperSettings& settings) {
    json file{{"installerSizeLimit", settings.installerSizeLimit},
              {"version", settings.version},
              {"build", settings.build}};
    if (settings.installerUid) file["installerUid"] = *settings.installerUid;
    if (settings.updatePublicKey) file["updatePublicKey"] = hexOf(*settings.updatePublicKey);
    return file;
}

bool same(const HelperSettings& a, const HelperSettings& b) {
    return a.version == b.version && a.build == b.build && a.installerUid == b.installerUid &&
           a.updatePublicKey == b.updatePublicKey && a.installerSizeLimit == b.installerSizeLimit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(fuzz::textOf(data, size));
    std::vector<std::string> problems;
    const auto settings = HelperSettings::parse(text, &problems);

    const auto file = json::parse(text, nullptr, /*allow_exceptions=*/false);
    const auto member = [&](const char* key) -> const json* {
        if (!file.is_object()) return nullptr;
        const auto it = file.find(key);
        return it == file.end() ? nullptr : &*it;
    };
    const HelperSettings defaults;
    if (settings.installerUid) {
        const auto* uid = member("installerUid");
        VANDREL_FUZZ_CHECK(uid && uid->is_number_unsigned() && *uid == *settings.installerUid);
    }
    if (settings.updatePublicKey) {
        const auto* key = member("updatePublicKey");
        VANDREL_FUZZ_CHECK(key && key->is_string() && key->get<std::string>().size() == 64);
    }
    if (settings.installerSizeLimit != defaults.installerSizeLimit) {
        const auto* limit = member("installerSizeLimit");
        VANDREL_FUZZ_CHECK(limit && limit->is_number_unsigned() && *limit == settings.installerSizeLimit);
    }
    VANDREL_FUZZ_CHECK(settings.installerSizeLimit > 0);
    if (settings.version != defaults.version) VANDREL_FUZZ_CHECK(member("version") && *member("version") == settings.version);
    if (settings.build != defaults.build) VANDREL_FUZZ_CHECK(member("build") && *member("build") == settings.build);
    // A file that is not an object is all defaults, noted; with nothing noted,
    // every setting the file holds was taken.
    if (!file.is_object()) VANDREL_FUZZ_CHECK(!problems.empty() && same(settings, defaults));
    if (problems.empty() && file.is_object()) {
        if (const auto* uid = member("installerUid")) VANDREL_FUZZ_CHECK(settings.installerUid && *uid == *settings.installerUid);
        if (member("updatePublicKey")) VANDREL_FUZZ_CHECK(settings.updatePublicKey.has_value());
        if (const auto* limit = member("installerSizeLimit")) VANDREL_FUZZ_CHECK(*limit == settings.installerSizeLimit);
        if (const auto* version = member("version")) VANDREL_FUZZ_CHECK(*version == settings.version);
        if (const auto* build = member("build")) VANDREL_FUZZ_CHECK(*build == settings.build);
    }

    std::vector<std::string> again;
    const auto reread = HelperSettings::parse(fileOf(settings).dump(), &again);
    VANDREL_FUZZ_CHECK(again.empty());
    VANDREL_FUZZ_CHECK(same(reread, settings));
    return 0;
}
