#pragma once
// Where the helper keeps its files, under the system root (VANDREL_SYSTEM_ROOT).
#include <string>

namespace peers::helper {

// Its settings, written at installation: see HelperSettings.
std::string settingsFilePath();  // etc/vandrel/helper.json
// The calls it received, one JSON object a line: see CallJournal.
std::string journalFilePath();  // var/log/vandrel/helper-journal.jsonl
// Its own folder for installers on their way from check to run: see UpdateInstaller.
std::string updatesFolderPath();  // var/lib/vandrel/updates

}  // namespace peers::helper
