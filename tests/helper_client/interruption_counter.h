#pragma once
// Counts the interruptions a helper connection reports to its handler.
#include <atomic>
#include <memory>

#include "helper_client/vdrxpc.h"

namespace helper_client_test {

class InterruptionCounter {
public:
    helper_client::VDRXPC::ConnectionHandlers handlers() const {
        return {[count = count_] { ++*count; }, nullptr};
    }
    int count() const { return count_->load(); }

private:
    std::shared_ptr<std::atomic<int>> count_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace helper_client_test
