#include "channel/request.h"

#include "platform/dispatch/dispatch.h"

namespace channel {

void Request::armTimeout(const std::shared_ptr<Request>& request, std::chrono::seconds delay,
                         platform::ui_engine::Value value) {
    platform::dispatch::mainQueue()->asyncAfter(delay, [request, value = std::move(value)] { request->answer(value); });
}

void Request::armTimeout(const std::shared_ptr<Request>& request, std::chrono::seconds delay,
                         std::function<void(platform::ui_engine::MethodResult&)> onTimeout) {
    platform::dispatch::mainQueue()->asyncAfter(delay, [request, onTimeout = std::move(onTimeout)] {
        if (request->claim()) onTimeout(request->result());
    });
}

}  // namespace channel
