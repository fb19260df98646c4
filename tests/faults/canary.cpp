/*
 * Makes one random token per process and searches output lines, then the files under a folder, for
 * its exact text, stopping at the first match.
 */
#include "tests/faults/canary.h"

#include <sodium.h>

#include <filesystem>
#include <stdexcept>

#include "tests/support/temporary_folder.h"

namespace faults {

const std::string& canaryToken() {
    static const std::string token = [] {
        unsigned char bytes[12];
        // sodium_init returns 1 when the library is already set up, so only a negative result is a
        // failure.
        if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
        randombytes_buf(bytes, sizeof bytes);
        // Two digits for each of the 12 bytes and the closing NUL make 25 characters.
        char hex[2 * sizeof bytes + 1];
        sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
        return std::string("canary-") + hex;
    }();
    return token;
}

bool canaryIn(const std::vector<std::string>& lines, const std::string& folder) {
    const auto& token = canaryToken();
    for (const auto& line : lines)
        if (line.find(token) != std::string::npos) return true;
    std::error_code error;
    namespace fs = std::filesystem;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file(error)) continue;
        const auto text = test_support::TemporaryFolder::readFile(it->path().string());
        if (text && text->find(token) != std::string::npos) return true;
    }
    return false;
}

}  // namespace faults
