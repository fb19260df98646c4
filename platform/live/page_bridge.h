#pragma once
// The bridge between the window's page and the engine. The page posts requests
// (front_end_protocol.h) as script messages; the host answers each one through
// the page's reply function, and sends its own calls through the page's receive
// function, each with one argument: the JSON text.
//
// The page may be reloaded or closed while calls are in flight: an answer meant
// for a page that is no longer shown is dropped, so a new page never sees an
// answer to a call it did not make, and a closed view is never called.
//
// Threads: `attach`, `pageLoaded`, `pageClosed` and `handlePosted` on the main
// thread. Answers and host calls come from any thread; they reach the page on
// the main queue.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/ui_engine/view_controller.h"

namespace platform::live {

class PageBridge : public std::enable_shared_from_this<PageBridge> {
public:
    static constexpr const char* kReplyFunction = "reply";
    static constexpr const char* kReceiveFunction = "receive";

    // Calls the page's function `name` with `text` as its one argument; main thread.
    using PageCaller = std::function<void(const char* name, const std::string& text)>;

    explicit PageBridge(PageCaller callPage) : callPage_(std::move(callPage)) {}

    // Serves `controller`'s engine: its calls to the interface go to the page.
    void attach(const std::shared_ptr<ui_engine::ViewController>& controller);
    // A new document of the interface is in place; the one before it is gone.
    void pageLoaded();
    // No page any more (the view is going): nothing reaches it from now on.
    void pageClosed();
    // A message the interface's page posted: one request, answered once.
    void handlePosted(std::string_view text);

private:
    using PageId = std::uint64_t;
    static constexpr PageId kNoPage = 0;

    // Calls the page's function on the main queue, if page `page` is still shown.
    void toPage(PageId page, const char* function, std::string text);

    PageCaller callPage_;
    std::shared_ptr<ui_engine::ViewController> controller_;
    std::atomic<PageId> shown_{kNoPage};
    PageId lastPage_ = kNoPage;
};

}  // namespace platform::live
