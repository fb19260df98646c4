#pragma once
// A folder of its own for one test, made with mkdtemp and removed with everything
// in it at the end. It serves as a system root too: `path("/var/run/x")` is where
// the product, rooted here, finds "/var/run/x".
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

class TemporaryFolder {
public:
    // A new folder "<prefix>-XXXXXX" in `parent`.
    explicit TemporaryFolder(std::string_view prefix = "vandrel-test",
                             const std::filesystem::path& parent = std::filesystem::temp_directory_path());
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::string& path() const { return path_; }
    // `relative` inside the folder, with or without a leading "/".
    std::string path(std::string_view relative) const;
    // Writes `contents` to `relative` inside the folder (making its folders); its path.
    std::string write(std::string_view relative, const std::string& contents) const;

    // The whole file; nothing when it cannot be read.
    static std::optional<std::string> readFile(const std::string& file);
    // Replaces the file (making its folders), as a person editing it would.
    static void writeFile(const std::string& file, const std::string& contents);

private:
    std::string path_;
};

}  // namespace test_support
