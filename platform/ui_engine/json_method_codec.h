#pragma once
// The JSON method codec: a call is {"method": m, "args": a}; a success reply is
// [value]; an error reply is [code, message, details]; not-implemented is an empty
// reply. JSON cannot carry a map key that is not a string: encoding one throws
// CodecError, as does decoding anything malformed.
#include <stdexcept>

#include "platform/ui_engine/binary_messenger.h"
#include "platform/ui_engine/method_call.h"
#include "platform/ui_engine/method_reply.h"

namespace platform::ui_engine {

class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class JsonMethodCodec {
public:
    static Bytes encodeMethodCall(const MethodCall& call);
    static MethodCall decodeMethodCall(const Bytes& message);
    static Bytes encodeReply(const MethodReply& reply);
    static MethodReply decodeReply(const Bytes& reply);
};

}  // namespace platform::ui_engine
