#include "peers/helper/call_journal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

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
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ssize_t written;
    do {
        written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    ::close(fd);
    return written == static_cast<ssize_t>(line.size());
}

}  // namespace peers::helper
