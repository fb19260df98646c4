#pragma once
// Ends, when it goes, the launcher that hosts started in a system root, and with
// it the helper it runs: both outlive the host, which starts them even to quit
// (it turns the tunnel off on its way out). Made after the root and before the
// hosts, so that they have quit first.
#include <string>

namespace e2e_tunnel {
class TemporaryRoot;
}

namespace bench {

class LauncherReaper {
public:
    explicit LauncherReaper(const e2e_tunnel::TemporaryRoot& root);
    ~LauncherReaper();
    LauncherReaper(const LauncherReaper&) = delete;
    LauncherReaper& operator=(const LauncherReaper&) = delete;

private:
    const std::string pidFile_;
};

}  // namespace bench
