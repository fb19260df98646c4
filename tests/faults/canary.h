#pragma once
// A token no run could write by chance: handed to the host as the access token at
// the start of a scenario, it must appear in no output, log or file afterwards.
#include <string>
#include <vector>

namespace faults {

// The same for the whole process, different each run.
const std::string& canaryToken();
// True when the token is in one of `lines` or in a regular file under `folder`.
bool canaryIn(const std::vector<std::string>& lines, const std::string& folder);

}  // namespace faults
