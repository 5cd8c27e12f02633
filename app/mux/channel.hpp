// The bounded queue that carries a pane's output from its reader thread to the main thread.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/unique_fd.hpp"

namespace kelvra {

// The only state a pane shares with its reader thread. Chunks are owned strings in arrival
// order; `bytes` never exceeds `bound` (but for a single chunk larger than it), so a shell that
// floods a pane nobody reads ends up blocked in its own write instead of growing this
// program's memory.
struct PaneChannel {
    // Small reads join the last chunk up to this size, so that a slow trickle of output cannot
    // pile up thousands of tiny strings whose overhead the byte bound would not see.
    static constexpr std::size_t kJoinLimit = 64 * 1024;

    PaneChannel(std::size_t bound, std::function<void()> on_output)
        : bound(bound), on_output(std::move(on_output)) {
        int fds[2];
        if (::pipe(fds) == 0) {
            wake_read.reset(fds[0]);
            wake_write.reset(fds[1]);
            ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
            ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
            ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        }
    }
    PaneChannel(const PaneChannel&) = delete;
    PaneChannel& operator=(const PaneChannel&) = delete;

    // Reader side: waits for room; false once the pane is gone. Calls on_output when the
    // channel was empty: the receiver takes chunks until none is left, so one wake-up per
    // batch is enough.
    bool send(const char* data, std::size_t n) {
        std::unique_lock lock(mutex);
        ++senders_waiting;
        room.wait(lock, [&] { return receiver_gone || bytes == 0 || bytes + n <= bound; });
        --senders_waiting;
        if (receiver_gone) return false;
        const bool was_empty = bytes == 0;
        if (!chunks.empty() && chunks.back().size() + n <= kJoinLimit) {
            chunks.back().append(data, n);
        } else {
            chunks.emplace_back(data, n);
        }
        bytes += n;
        peak = std::max(peak, bytes);
        if (was_empty && on_output) on_output();
        return true;
    }

    // Receiver side: the oldest chunk, if any; its room goes back to the reader at once.
    std::optional<std::string> take_one() {
        std::optional<std::string> out;
        {
            std::lock_guard lock(mutex);
            if (chunks.empty()) return out;
            out.emplace(std::move(chunks.front()));
            chunks.pop_front();
            bytes -= out->size();
        }
        room.notify_one();
        return out;
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex);
        return bytes;
    }

    void close_receiver() {
        {
            std::lock_guard lock(mutex);
            receiver_gone = true;
            chunks.clear();
            bytes = 0;
        }
        room.notify_all();
        if (wake_write) {
            char b = 1;
            ssize_t ignored = ::write(wake_write.get(), &b, 1);
            (void)ignored;
        }
    }

    mutable std::mutex mutex;
    std::condition_variable room;
    std::deque<std::string> chunks;
    std::size_t bytes = 0;
    std::size_t peak = 0;
    int senders_waiting = 0;  // in send(), before or while waiting for room
    const std::size_t bound;
    const std::function<void()> on_output;
    bool receiver_gone = false;
    bool sender_done = false;
    UniqueFd wake_read;  // readable once the pane is gone
    UniqueFd wake_write;
};

}  // namespace kelvra
