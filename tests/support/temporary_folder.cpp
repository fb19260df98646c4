/*
 * Creates a uniquely named folder on construction and deletes it on destruction. Paths inside it
 * are joined as text onto the stored name, while the static file functions take full paths and
 * need no folder object.
 */
#include "tests/support/temporary_folder.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace fs = std::filesystem;

TemporaryFolder::TemporaryFolder(std::string_view prefix, const fs::path& parent) {
    std::string pattern = (parent / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp replaces the six X's in place, so it needs this writable buffer, which holds the
    // real name only after success.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder in " + parent.string());
    path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving a destructor would end the program.
    fs::remove_all(path_, ignored);
}

std::string TemporaryFolder::path(std::string_view relative) const {
    while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
    return path_ + "/" + std::string(relative);
}

std::string TemporaryFolder::write(std::string_view relative, const std::string& contents) const {
    auto file = path(relative);
    writeFile(file, contents);
    return file;
}

std::optional<std::string> TemporaryFolder::readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void TemporaryFolder::writeFile(const std::string& file, const std::string& contents) {
    fs::create_directories(fs::path(file).parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << contents;
}

}  // namespace test_support
