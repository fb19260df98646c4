#pragma once
// The JSON method codec: a call is {"method": m, "args": a}; a success reply is
// [value]; an error reply is [code, message, details]; not-implemented is an empty
// reply. JSON cannot carry a map key that is not a string, nor text that is not
// UTF-8, and values nest at most kMaxValueDepth arrays and objects deep (see
// json_value.h): a call breaking one of these throws CodecError on encoding, as does
// decoding anything malformed, not UTF-8, holding a NUL byte or nested deeper. A
// reply is always encoded: one that cannot be becomes the error reply below, so the
// interface still gets its one answer.
#include <cstddef>
#include <stdexcept>

#include "platform/ui_engine/binary_messenger.h"
#include "platform/ui_engine/method_call.h"
#include "platform/ui_engine/method_reply.h"

namespace platform::ui_engine {

class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

inline constexpr const char* kUnencodableReplyCode = "unencodable_answer";
inline constexpr const char* kUnencodableReplyMessage = "The host's answer could not be encoded as JSON";

class JsonMethodCodec {
public:
    // The longest call the interface may send; a longer one is refused undecoded.
    // What the host passes on from a call (to the helper, the provider) is sized
    // from it.
    static constexpr std::size_t kMaxMethodCallBytes = std::size_t{1} << 20;

    static Bytes encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(const Bytes& message);
    static Bytes encodeReply(const MethodReply& reply);
    static MethodReply decodeReply(const Bytes& reply);
};

}  // namespace platform::ui_engine
