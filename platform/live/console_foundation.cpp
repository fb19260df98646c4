/*
 * Holds shared ownership of both targets, so they outlive the calls forwarded to them.
 */
#include "platform/live/console_foundation.h"

namespace platform::live {

ConsoleFoundation::ConsoleFoundation(std::shared_ptr<foundation::Runtime> live, std::shared_ptr<ConsoleFrontEnd> console)
    : live_(std::move(live)), console_(std::move(console)) {}

}  // namespace platform::live
