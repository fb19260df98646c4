/*
 * Roots each fixed absolute path with systemPath anew on every call; nothing is cached here and no
 * folder is created.
 */
#include "peers/helper/helper_paths.h"

#include "platform/live/system_root.h"

namespace peers::helper {

std::string settingsFilePath() { return platform::live::systemPath("/etc/vandrel/helper.json"); }

std::string journalFilePath() { return platform::live::systemPath("/var/log/vandrel/helper-journal.jsonl"); }

std::string updatesFolderPath() { return platform::live::systemPath("/var/lib/vandrel/updates"); }

}  // namespace peers::helper
