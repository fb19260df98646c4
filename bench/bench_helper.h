#pragma once
// The least a helper can be for the round-trip benchmark: `getTunnelVersion`
// answers with its own argument, so the reply is as large as the request;
// every other message is answered at once with its reply's default values.
#include <string>
#include <tuple>
#include <utility>

#include "helper_client/protocol_forwarder.h"

namespace bench {

class BenchHelper : public helper_client::ProtocolForwarder<BenchHelper> {
public:
    void getTunnelVersion(const std::string& lib, TextReply completion) override;

private:
    friend class helper_client::ProtocolForwarder<BenchHelper>;

    template <typename Method, typename... Args>
    void call(const Method&, typename Method::Block block, const Args&...) {
        if constexpr (Method::kHasReply) std::apply(std::move(block), typename Method::BlockValues{});
    }
};

}  // namespace bench
