#include "bench/table/core_pin.h"

namespace bench {

CorePin::CorePin() {
    if (::sched_getaffinity(0, sizeof former_, &former_) != 0) return;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (!CPU_ISSET(cpu, &former_)) continue;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
        return;
    }
}

CorePin::~CorePin() {
    if (pinned_) ::sched_setaffinity(0, sizeof former_, &former_);
}

}  // namespace bench
