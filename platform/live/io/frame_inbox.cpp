/*
 * Gathers socket bytes in one buffer and finds the length-prefixed frames in it. taken_ and used_
 * divide the buffer into bytes handed on, bytes waiting and free room; filled() and pop() only
 * move these marks, while room(), front() and settle() may resize the storage and so invalidate
 * earlier spans.
 */
#include "platform/live/io/frame_inbox.h"

#include <algorithm>

#include "platform/live/io/frame_codec.h"

namespace platform::live {
namespace {
constexpr std::size_t kFirstSize = 16 * 1024;
constexpr std::size_t kMinimumRead = 4 * 1024;
constexpr std::size_t kLargestKept = 64 * 1024;
}  // namespace

std::span<std::uint8_t> FrameInbox::room() {
    if (bytes_.size() - used_ < kMinimumRead) bytes_.resize(std::max(bytes_.size() * 2, kFirstSize));
    return std::span(bytes_).subspan(used_);
}

void FrameInbox::filled(std::size_t count) { used_ += count; }

FrameInbox::Front FrameInbox::front() {
    if (used_ - taken_ < FrameCodec::kHeaderBytes) return {holdsBytes() ? Front::Kind::Partial : Front::Kind::Nothing, {}};
    FrameCodec::Header header;
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(taken_), header.size(), header.begin());
    const auto length = FrameCodec::bodyLength(header);
    if (!length) return {Front::Kind::Broken, {}};
    const std::size_t frameBytes = FrameCodec::kHeaderBytes + *length;
    // For a body of 100,000 bytes, wanted_ becomes 100,004 + 4,096 = 104,100, so the rest can
    // arrive without repeated doubling.
    if (used_ - taken_ < frameBytes) {
        // Room for the whole frame; the limit on its length bounds this.
        wanted_ = frameBytes + kMinimumRead;
        if (bytes_.size() - taken_ < wanted_) bytes_.resize(taken_ + wanted_);
        return {Front::Kind::Partial, {}};
    }
    frontBytes_ = frameBytes;
    wanted_ = 0;
    return {Front::Kind::Whole, std::span(bytes_).subspan(taken_ + FrameCodec::kHeaderBytes, *length)};
}

void FrameInbox::pop() {
    taken_ += frontBytes_;
    frontBytes_ = 0;
}

void FrameInbox::settle() {
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(taken_), bytes_.begin() + static_cast<std::ptrdiff_t>(used_),
              bytes_.begin());
    used_ -= taken_;
    taken_ = 0;
    // Shrinks only when the waiting bytes and the room wanted for a begun frame both fit the first
    // size, so nothing unread is cut off.
    if (bytes_.size() > kLargestKept && std::max(used_, wanted_) <= kFirstSize) {
        bytes_.resize(kFirstSize);
        bytes_.shrink_to_fit();
    }
}

}  // namespace platform::live
