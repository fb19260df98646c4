#pragma once
// A client of a live service that speaks raw frames over the Unix socket, as a
// hostile or broken peer would: it writes what it is told, reads only when asked.
// Every wait has a deadline.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace test_support {

class RawPeer {
public:
    static constexpr std::chrono::milliseconds kDeadline = std::chrono::seconds(10);

    explicit RawPeer(const std::string& socketPath);
    ~RawPeer();
    RawPeer(RawPeer&& other) noexcept;
    RawPeer(const RawPeer&) = delete;
    RawPeer& operator=(const RawPeer&) = delete;
    RawPeer& operator=(RawPeer&&) = delete;

    bool connected() const { return connected_; }
    // True when every byte was taken before the deadline; false when the service
    // closed first or stopped taking them.
    bool write(const std::vector<std::uint8_t>& bytes, std::chrono::milliseconds deadline = kDeadline);
    // The next frame's value; nothing when none came whole before the deadline.
    std::optional<nlohmann::json> readFrame(std::chrono::milliseconds deadline = kDeadline);
    // True when the first frame is the service's greeting.
    bool greeted() { return readFrame() == nlohmann::json{{"hello", true}}; }
    // True when the service closes before the deadline; what it sends meanwhile is dropped.
    bool closedByPeer(std::chrono::milliseconds deadline = kDeadline);

    // A header announcing `announced` bytes, followed by `body`.
    static std::vector<std::uint8_t> frame(std::uint32_t announced, std::vector<std::uint8_t> body = {});
    static std::vector<std::uint8_t> frameOf(const nlohmann::json& value);
    // A request frame in the transport's envelope.
    static std::vector<std::uint8_t> request(std::uint64_t id, bool wantsReply, const nlohmann::json& body);

private:
    enum class Read { data, ended, timedOut };
    // Reads what is there into `inbox_`, or tells why nothing came.
    Read readSome(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool connected_ = false;
    std::vector<std::uint8_t> inbox_;
};

}  // namespace test_support
