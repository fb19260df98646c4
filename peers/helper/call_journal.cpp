#include "peers/helper/call_journal.h"

#include <fcntl.h>

#include <filesystem>
#include <system_error>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"

namespace peers::helper {

CallJournal::CallJournal(std::string path) : path_(std::move(path)) {}

bool CallJournal::record(const std::string& method, const nlohmann::json& args) const {
    // Peers' texts need not be valid UTF-8; replace what is not rather than fail.
    const auto text = [](const nlohmann::json& value) {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    const auto line = "{\"method\":" + text(method) + ",\"args\":" + text(args) + "}\n";
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    const platform::live::FileDescriptor fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    return fd && platform::live::writeAll(fd.get(), line).complete();
}

}  // namespace peers::helper
