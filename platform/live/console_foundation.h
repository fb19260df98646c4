#pragma once
// Foundation for a host with the console front end: the live foundation, except
// that printed lines go to the console as lines of their own kind ({"print": ...}),
// so that no printed text can pass for an answer or an event on standard output.
#include <memory>

#include "platform/foundation/foundation.h"
#include "platform/live/console_front_end.h"

namespace platform::live {

class ConsoleFoundation : public foundation::Runtime {
public:
    ConsoleFoundation(std::shared_ptr<foundation::Runtime> live, std::shared_ptr<ConsoleFrontEnd> console);

    std::shared_ptr<foundation::Bundle> mainBundle() override { return live_->mainBundle(); }
    bool fileExistsAtPath(const std::string& path) override { return live_->fileExistsAtPath(path); }
    std::int32_t processIdentifier() override { return live_->processIdentifier(); }
    void systemLog(const std::string& line) override { live_->systemLog(line); }
    void printLine(const std::string& line) override { console_->printText(line); }
    void printErrorLine(const std::string& line) override { live_->printErrorLine(line); }
    foundation::NotificationCenter& notificationCenter() override { return live_->notificationCenter(); }
    std::optional<std::string> pendingDynamicLoaderError() override { return live_->pendingDynamicLoaderError(); }

private:
    std::shared_ptr<foundation::Runtime> live_;
    std::shared_ptr<ConsoleFrontEnd> console_;
};

}  // namespace platform::live
