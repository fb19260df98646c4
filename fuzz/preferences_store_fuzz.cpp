// The live preferences store's file, as another process may have left it.
//
// Properties: a file that cannot be read is refused by loads and saves alike and
// is never overwritten (its bytes stay); a file that loads gives configurations
// with an identifier each, and a save then replaces the first configuration of its
// identifier (or is appended) leaving every other one as it was, entries the
// store skips included.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/network_extension/live/preferences_store.h"

namespace {

using platform::network_extension::PreferencesStore;
using platform::network_extension::StoredConfiguration;

const std::string& storePath() {
    static const std::string path = [] {
        std::string folder = "/dev/shm/vandrel-fuzz-store-XXXXXX";
        if (::access("/dev/shm", W_OK) != 0) folder = "/tmp/vandrel-fuzz-store-XXXXXX";
        VANDREL_FUZZ_CHECK(::mkdtemp(folder.data()) != nullptr);
        return folder + "/com.vandrel.vpn-configurations.json";
    }();
    return path;
}

void writeFile(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Saved over the first loaded configuration when there is one, otherwise new.
StoredConfiguration toSave(const PreferencesStore::Loaded& loaded) {
    StoredConfiguration c;
    c.identifier = loaded.configurations.empty() ? "fuzz-new" : loaded.configurations.front().identifier;
    c.hasProtocol = true;
    c.serverAddress = "Vandrel";
    c.enabled = true;
    c.localizedDescription = "Vandrel";
    return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto& path = storePath();
    const auto bytes = fuzz::textOf(data, size);
    writeFile(path, bytes);
    const PreferencesStore store(path);

    const auto loaded = store.load();
    if (loaded.error) {
        VANDREL_FUZZ_CHECK(loaded.configurations.empty());
        VANDREL_FUZZ_CHECK(store.save(toSave(loaded)).has_value());
        VANDREL_FUZZ_CHECK(readFile(path) == bytes);
        return 0;
    }
    for (const auto& c : loaded.configurations) VANDREL_FUZZ_CHECK(!c.identifier.empty());

    const auto saved = toSave(loaded);
    VANDREL_FUZZ_CHECK(!store.save(saved).has_value());
    auto expected = loaded.configurations;
    if (expected.empty()) expected.push_back(saved);
    else expected.front() = saved;

    const auto after = store.load();
    VANDREL_FUZZ_CHECK(!after.error);
    VANDREL_FUZZ_CHECK(after.configurations == expected);
    return 0;
}
