/*
 * Composes an XPCError's readable text once, at construction, so that later reads only return it.
 */
#include "helper_client/xpc_error.h"

namespace helper_client {

namespace {
std::string describe(XPCError::Kind kind, const std::string& message) {
    switch (kind) {
    case XPCError::Kind::helperInstallation: return "Helper installation error. " + message;
    case XPCError::Kind::helperConnection: return "Helper connection error. " + message;
    case XPCError::Kind::unknown: break;
    }
    return "Unknown error";
}
}  // namespace

// The description reads message_, since the parameter has been moved from; message_ must stay
// declared before description_.
XPCError::XPCError(Kind kind, std::string message)
    : kind_(kind), message_(std::move(message)), description_(describe(kind_, message_)) {}

}  // namespace helper_client
