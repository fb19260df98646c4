/*
 * Appends each call to a file as one JSON line, with long texts cut and the file's size limited by
 * moving a full one aside. The line is composed first; one lock then covers opening, moving and
 * writing.
 */
#include "peers/helper/call_journal.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"

namespace peers::helper {
namespace {

using Json = nlohmann::json;

// `text` cut to at most kMaxTextBytes on a character boundary, with a note of what went.
std::string shortened(const std::string& text) {
    if (text.size() <= CallJournal::kMaxTextBytes) return text;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut steps back to where one
    // starts.
    std::size_t cut = CallJournal::kMaxTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return text.substr(0, cut) + "...[" + std::to_string(text.size() - cut) + " more bytes]";
}

Json shortened(const Json& value) {
    if (value.is_string()) return shortened(value.get_ref<const std::string&>());
    if (!value.is_structured()) return value;
    Json copy = value;
    // Recurses through arrays and objects; object keys are kept whole.
    for (auto& element : copy) element = shortened(element);
    return copy;
}

platform::live::FileDescriptor openForAppending(const std::string& path) {
    return platform::live::FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

}  // namespace

CallJournal::CallJournal(std::string path, std::size_t maxFileBytes)
    : path_(std::move(path)), maxFileBytes_(maxFileBytes) {}

bool CallJournal::record(const std::string& method, const Json& args) const {
    // Peers' texts need not be valid UTF-8; replace what is not rather than fail.
    const auto text = [](const Json& value) {
        return shortened(value).dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    const auto line = "{\"method\":" + text(method) + ",\"args\":" + text(args) + "}\n";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);

    std::lock_guard lock(*rotation_);
    auto fd = openForAppending(path_);
    struct stat file {};
    // With a limit of 100, a file of 90 bytes and a line of 20 make 110, so the file is moved. An
    // empty file is not, so an oversized line is still written.
    if (fd && ::fstat(fd.get(), &file) == 0 && file.st_size > 0 &&
        static_cast<std::size_t>(file.st_size) + line.size() > maxFileBytes_) {
        // The open descriptor follows the renamed file, hence the reopening. If renaming fails,
        // the line goes to the full file.
        if (std::rename(path_.c_str(), previousPath().c_str()) == 0) fd = openForAppending(path_);
    }
    // A directory that could not be created shows up here as a failed open.
    return fd && platform::live::writeAll(fd.get(), line).complete();
}

}  // namespace peers::helper
