/*
 * Completes within the call itself, handing the argument back as the reply.
 */
#include "bench/bench_helper.h"

namespace bench {

void BenchHelper::getTunnelVersion(const std::string& lib, TextReply completion) { std::move(completion)(lib); }

}  // namespace bench
