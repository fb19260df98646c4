#include "bench/bench_helper.h"

namespace bench {

void BenchHelper::getVersionWithCompletion(VersionReply reply) { reply("0", "0"); }

void BenchHelper::access(const std::string&, AccessReply completion) { completion(true, "", ""); }

void BenchHelper::tunnelInit(const std::string&, const std::string&, const std::string&, const std::string&,
                             const std::string&, const std::string&, EmptyReply completion) {
    completion();
}

void BenchHelper::getTunnelVersion(const std::string& lib, TextReply completion) { completion(lib); }

void BenchHelper::iosOn(const std::string&, const std::string&, const std::string&, bool, EmptyReply completion) {
    completion();
}

void BenchHelper::iosOff(const std::string&, EmptyReply completion) { completion(); }

void BenchHelper::setHive(const std::string&, const std::string&, const std::string&, const std::string&,
                          const std::string&, const std::string&, const std::string&, const std::string&,
                          EmptyReply completion) {
    completion();
}

void BenchHelper::setToken(const std::string&, const std::string&, const std::string&, const std::string&,
                           const std::string&, const std::string&, EmptyReply completion) {
    completion();
}

void BenchHelper::setForce(const std::string&, const std::string&, EmptyReply completion) { completion(); }

void BenchHelper::setRule(const std::string&, const std::string&, EmptyReply completion) { completion(); }

void BenchHelper::inAppUpdateWithPath(const std::string&, std::int32_t, ErrorReply reply) { reply(std::nullopt); }

}  // namespace bench
