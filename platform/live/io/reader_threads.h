#pragma once
// The threads that read a seam's sockets with blocking reads, one a socket at a
// time (see ThreadedFrameStream). A reader whose socket ended waits for the next
// one, so that a connection made after another does not pay for a new thread; a
// few are kept so, and the rest end. Waiting readers wake for nothing.
//
// Stopping shuts down the socket of every reader still reading, so that its read
// returns, and joins them all.
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace platform::live {

class ReaderThreads {
public:
    static constexpr std::size_t kKeptWaiting = 4;

    ReaderThreads() = default;
    ~ReaderThreads() { stop(); }
    ReaderThreads(const ReaderThreads&) = delete;
    ReaderThreads& operator=(const ReaderThreads&) = delete;

    // Runs `read` on a reader; `socket` must stay open until `read` and everything
    // it holds are gone. False, and `read` is dropped unrun, once stopped.
    bool start(int socket, std::function<void()> read);
    // Idempotent; must not be called from a reader, nor beside itself.
    void stop();

private:
    struct Reader {
        enum class State { Reading, Finishing, Waiting, Ended };
        State state = State::Reading;
        int socket = -1;  // while Reading
        std::function<void()> read;
        std::condition_variable wake;
        std::thread thread;
    };
    void serve(Reader& reader);
    // Takes the readers that ended out of the list, for joining outside the lock.
    std::list<Reader> takeEnded();

    std::mutex mutex_;
    bool stopped_ = false;
    std::size_t waiting_ = 0;
    std::list<Reader> readers_;
};

}  // namespace platform::live
