/*
 * Renders an error as text in two forms, which differ in what they show when no description was
 * given.
 */
#include "platform/foundation/error.h"

namespace platform::foundation {

std::string Error::localizedDescription() const {
    if (localizedDescription_) return *localizedDescription_;
    return "The operation couldn\u2019t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

std::string Error::description() const {
    std::string out = "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " ";
    // An empty description still counts as given, so it prints as "" and not as "(null)".
    if (!localizedDescription_) return out + "\"(null)\"";
    return out + "\"" + *localizedDescription_ + "\" UserInfo={NSLocalizedDescription=" + *localizedDescription_ + "}";
}

}  // namespace platform::foundation
