#pragma once
// The bytes read from a frame stream's socket and not yet handed on (see
// FrameCodec). One buffer holds every frame that has arrived whole, so that a
// burst of frames costs one read rather than two for each; the room made for a
// frame is bounded by the codec's limit on its length, checked before any is made.
//
//   room() -> read into it -> filled(n) -> front()/pop() while Whole -> settle()
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace platform::live {

class FrameInbox {
public:
    struct Front {
        enum class Kind {
            Nothing,  // no byte waits
            Partial,  // a frame has begun and not ended
            Whole,    // `body` is the whole frame's body, valid until `pop`
            Broken,   // its header announces no length, or one over the limit
        };
        Kind kind;
        std::span<const std::uint8_t> body;
    };

    // Where the next read goes: room for the frame begun, and some more.
    std::span<std::uint8_t> room();
    void filled(std::size_t count);

    Front front();
    // Drops the whole frame at the front.
    void pop();
    // Once the whole frames are taken: the start of the next one moves to the
    // front, and a large frame's room is given back once it has gone.
    void settle();
    bool holdsBytes() const { return used_ > taken_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t used_ = 0;   // read into `bytes_`
    std::size_t taken_ = 0;  // handed on, from the start
    std::size_t frontBytes_ = 0;  // the whole frame at the front, header included
    std::size_t wanted_ = 0;      // the room the frame begun at the front needs
};

}  // namespace platform::live
