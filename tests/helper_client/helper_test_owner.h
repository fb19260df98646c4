#pragma once
// A connection owner for the tests: its current proxy is whatever the test sets,
// and it counts the restores asked of it.
#include <atomic>
#include <memory>

#include "helper_client/vdrxpc.h"

namespace helper_client_test {

class TestOwner : public helper_client::HelperOwner {
public:
    std::shared_ptr<helper_client::VDRHelperProtocol> currentRemote() override { return remote; }
    void restoreHelperState() override { ++restores; }

    std::shared_ptr<helper_client::VDRHelperProtocol> remote;
    std::atomic<int> restores{0};
};

}  // namespace helper_client_test
