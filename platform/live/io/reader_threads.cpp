#include "platform/live/io/reader_threads.h"

#include <sys/socket.h>

namespace platform::live {

bool ReaderThreads::start(int socket, std::function<void()> read) {
    std::list<Reader> ended;
    Reader* waiting = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (stopped_) return false;
        ended = takeEnded();
        Reader* reader = nullptr;
        for (auto& candidate : readers_)
            if (candidate.state == Reader::State::Waiting) {
                reader = &candidate;
                break;
            }
        if (reader) --waiting_;
        else reader = &readers_.emplace_back();
        reader->state = Reader::State::Reading;
        reader->socket = socket;
        reader->read = std::move(read);
        if (!reader->thread.joinable()) reader->thread = std::thread([this, reader] { serve(*reader); });
        else waiting = reader;
    }
    // Woken once the lock is let go, so that it does not wake only to wait for it.
    // Nothing else hands this reader work or ends it meanwhile: it is Reading.
    if (waiting) waiting->wake.notify_one();
    for (auto& reader : ended) reader.thread.join();
    return true;
}

void ReaderThreads::serve(Reader& reader) {
    std::unique_lock lock(mutex_);
    while (reader.state == Reader::State::Reading) {
        auto read = std::move(reader.read);
        lock.unlock();
        read();
        lock.lock();
        // Not to be shut down any more: its socket closes with what `read` holds.
        reader.state = Reader::State::Finishing;
        reader.socket = -1;
        lock.unlock();
        read = nullptr;
        lock.lock();
        if (stopped_ || waiting_ >= kKeptWaiting) break;
        reader.state = Reader::State::Waiting;
        ++waiting_;
        reader.wake.wait(lock, [&] { return reader.state != Reader::State::Waiting; });
    }
    if (reader.state == Reader::State::Waiting) --waiting_;
    reader.state = Reader::State::Ended;
}

void ReaderThreads::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        for (auto& reader : readers_) {
            if (reader.state == Reader::State::Reading && reader.socket >= 0) ::shutdown(reader.socket, SHUT_RDWR);
            if (reader.state == Reader::State::Waiting) {
                reader.state = Reader::State::Ended;
                --waiting_;
                reader.wake.notify_one();
            }
        }
    }
    // Once stopped the list no longer changes; its readers stay until this object
    // goes, for a `start` may still be waking one.
    for (auto& reader : readers_)
        if (reader.thread.joinable()) reader.thread.join();
}

std::list<ReaderThreads::Reader> ReaderThreads::takeEnded() {
    std::list<Reader> ended;
    for (auto it = readers_.begin(); it != readers_.end();) {
        auto next = std::next(it);
        if (it->state == Reader::State::Ended) ended.splice(ended.end(), readers_, it);
        it = next;
    }
    return ended;
}

}  // namespace platform::live
