/*
 * Appends each request to the journal as one JSON line, opening the file afresh for every record
 * so that no descriptor is held between calls.
 */
#include "peers/packet_tunnel/provider_journal.h"

#include <fcntl.h>

#include <filesystem>
#include <system_error>

#include "platform/live/io/file_descriptor.h"
#include "platform/live/io/posix_io.h"
#include "platform/live/system_root.h"

namespace peers::packet_tunnel {

std::string ProviderJournal::defaultPath() {
    return platform::live::systemPath("/var/log/vandrel/provider-journal.jsonl");
}

ProviderJournal::ProviderJournal(std::string path) : path_(std::move(path)) {}

bool ProviderJournal::record(const std::string& method, nlohmann::json args) const {
    // args is taken by value, so masking changes this copy and not the caller's object.
    if (args.is_object() && args.contains("token")) args["token"] = kMask;
    // Texts from the host need not be valid UTF-8; replace what is not rather than fail.
    const nlohmann::json entry = {{"method", method}, {"args", std::move(args)}};
    // An indent of -1 gives compact output, and newlines inside strings are escaped, so an entry
    // stays on one line.
    const auto line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    // A failure to make the folders is not reported here; the open below then fails and record()
    // returns false.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
    const platform::live::FileDescriptor fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    return fd && platform::live::writeAll(fd.get(), line).complete();
}

}  // namespace peers::packet_tunnel
