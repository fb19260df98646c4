#pragma once
// Internal to platform/: reaching the installed implementation of one seam.
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/platform.h"

namespace platform::internal {

template <typename T>
T& require(const std::shared_ptr<T>& seam, const char* name) {
    if (!seam) throw std::logic_error(std::string("platform seam not installed: ") + name);
    return *seam;
}

}  // namespace platform::internal
