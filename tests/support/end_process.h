#pragma once
// Ends a process that need not be this one's child (a daemon a test started
// through others), and waits until it has ended.
#include <sys/types.h>

#include <chrono>

namespace test_support {

// Sends `signal`, then SIGKILL when the process still runs after `grace`; returns
// once it has ended (or at most 5 s after the SIGKILL). Nothing when it is gone already.
void endProcess(pid_t pid, int signal, std::chrono::milliseconds grace = std::chrono::seconds(10));

}  // namespace test_support
