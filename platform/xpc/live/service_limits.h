#pragma once
// What one service grants its clients, so that no local peer (a hostile one
// included) can make the serving process hold unbounded memory, time or sockets.
//
// The numbers are for a privileged helper: a handful of clients (the host keeps one
// connection per host process, two for a moment while it reconnects), requests of a
// few hundred bytes answered at once, every peer on the same machine.
//
// - Unread replies: a client that does not read its replies makes the service hold
//   them. Past `maxUnsentReplyBytes` the service reads no more of its requests (so
//   it makes no more replies) and closes it unless it has read below the mark within
//   `drainTimeout`. One largest reply (a whole message) fits under the mark, so a
//   client that reads is never held back for one large answer.
// - Partial frames: a frame is written whole by a working client, within
//   milliseconds even at the largest size; one begun and unfinished after
//   `partialFrameTimeout` closes its connection, so no peer parks a buffer.
// - Sessions: at most `maxSessions` at once; one user at most `maxSessionsPerUser`
//   (below the total, so one user's flood leaves room for the others, root's tools
//   or a host of another user); one process at most `maxSessionsPerProcess` (so a
//   hostile process of the host's own user leaves room for the host). Beyond a
//   cap the connection is closed before it is greeted, which its client sees as
//   a refusal. A same-user attacker that runs many processes can still fill its
//   user's share; the per-user process limit of the system is what bounds it then.
// - No idle time-out: the host keeps its connection open for as long as it runs, and
//   a connection the service closes is an interruption to it (it replays every
//   setting at once). An idle session costs a socket and a small buffer; the caps
//   above bound how many there are.
//
// Worst case held for clients, all caps reached: each session one message of
// request buffer (2 MiB) and replies up to the mark plus the one that crossed it
// (4 MiB), so 32 sessions stay under 192 MiB and one process's 4 under 24 MiB;
// only for the seconds the time-outs allow.
#include <chrono>
#include <cstddef>

#include "platform/live/io/frame_stream.h"
#include "platform/xpc/xpc.h"

namespace platform::xpc {

struct ServiceLimits {
    std::size_t maxUnsentReplyBytes = kMaxMessageBytes;
    std::chrono::milliseconds drainTimeout = std::chrono::seconds(5);
    std::chrono::milliseconds partialFrameTimeout = std::chrono::seconds(5);
    std::size_t maxSessions = 32;
    std::size_t maxSessionsPerUser = 24;
    std::size_t maxSessionsPerProcess = 4;

    live::FrameStream::Bounds streamBounds() const {
        return {.maxUnsentBytes = maxUnsentReplyBytes,
                .drainTimeout = drainTimeout,
                .partialFrameTimeout = partialFrameTimeout};
    }
};

}  // namespace platform::xpc
