/*
 * Turns statuses and message answers into JSON frames and reads such frames back. One table gives
 * the names for both directions, so what is written can also be read. Reading checks presence and
 * type before it takes a value, and a frame that fails a check yields nothing instead of an
 * exception.
 */
#include "platform/network_extension/live/provider_protocol.h"

#include <array>
#include <utility>

namespace platform::network_extension::provider_protocol {
namespace {
// Invalid and Reasserting are absent, so neither can be written or read as a status.
constexpr std::array<std::pair<VPNStatus, const char*>, 4> kReported = {{
    {VPNStatus::Connecting, "connecting"},
    {VPNStatus::Connected, "connected"},
    {VPNStatus::Disconnecting, "disconnecting"},
    {VPNStatus::Disconnected, "disconnected"},
}};
}  // namespace

std::optional<std::string> statusName(VPNStatus status) {
    for (const auto& [value, name] : kReported)
        if (value == status) return name;
    return std::nullopt;
}

std::optional<VPNStatus> statusNamed(const std::string& name) {
    for (const auto& [value, text] : kReported)
        if (name == text) return value;
    return std::nullopt;
}

std::optional<nlohmann::json> statusFrame(VPNStatus status) {
    auto name = statusName(status);
    if (!name) return std::nullopt;
    return nlohmann::json{{kKind, kStatus}, {kStatus, std::move(*name)}};
}

nlohmann::json answerFrame(std::uint64_t id, const std::optional<Bytes>& data) {
    // Null stands for no answer data, which keeps it distinct from an answer of zero bytes.
    return {{kKind, kAnswer}, {kId, id}, {kData, data ? nlohmann::json::binary(*data) : nlohmann::json()}};
}

std::optional<ProviderFrame> readProviderFrame(const nlohmann::json& frame) {
    // A frame that is not an object takes the end iterator and is refused by the next test.
    const auto kind = frame.is_object() ? frame.find(kKind) : frame.end();
    if (kind == frame.end() || !kind->is_string()) return std::nullopt;
    if (*kind == kStatus) {
        const auto name = frame.find(kStatus);
        if (name == frame.end() || !name->is_string()) return std::nullopt;
        const auto status = statusNamed(name->get<std::string>());
        if (!status) return std::nullopt;
        return StatusFrame{*status};
    }
    if (*kind == kAnswer) {
        const auto id = frame.find(kId);
        const auto data = frame.find(kData);
        // A negative or fractional id is refused here, before the conversion to an unsigned
        // number.
        if (id == frame.end() || !id->is_number_unsigned() || data == frame.end() ||
            !(data->is_binary() || data->is_null()))
            return std::nullopt;
        AnswerFrame answer{id->get<std::uint64_t>(), std::nullopt};
        if (data->is_binary()) answer.data = Bytes(data->get_binary().begin(), data->get_binary().end());
        return answer;
    }
    return std::nullopt;
}

}  // namespace platform::network_extension::provider_protocol
