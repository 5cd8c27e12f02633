// The bounded queue that carries a pane's output from its reader thread to the main thread.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"

namespace kelvra {

// The only state a pane shares with its reader thread. Output lives in fixed blocks that are
// recycled: the reader reads straight into its current block and publishes what it read as a
// span of it (joined to the last span when they touch), the receiver feeds from the block and
// hands the span back. A flood then costs no allocation, no page faults and no copy between
// the read and the terminal. `bytes` never exceeds `bound` (but for a single send larger than
// it), so a shell that floods a pane nobody reads ends up blocked in its own write instead of
// growing this program's memory.
struct PaneChannel {
    static constexpr std::size_t kBlockSize = 64 * 1024;
    // A block with less room than this is left for a fresh one: reads stay large.
    static constexpr std::size_t kMinRoom = 16 * 1024;
    // Free blocks kept for reuse; more are released, so a quiet pane holds little memory.
    static constexpr std::size_t kSpareBlocks = 3;

    struct Block {
        char data[kBlockSize];
        int users = 0;  // spans in the queue or held by the receiver, plus the writing reader
    };
    struct Span {
        Block* block = nullptr;
        std::size_t begin = 0;
        std::size_t end = 0;
        std::size_t size() const { return end - begin; }
    };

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
    ~PaneChannel() {
        for (const Span& s : queue)
            unuse(s.block);
        unuse(held_.block);
        unuse(writing_);
        for (Block* b : spare_)
            delete b;
    }

    // Reader side: where the next read goes, at least kMinRoom bytes of the reader's current
    // block. Only the reader thread calls this and commit() (or the receiver while the
    // terminal is lent to it).
    std::span<char> write_area() {
        if (writing_ == nullptr || kBlockSize - written_ < kMinRoom) {
            std::lock_guard lock(mutex);
            next_block();
        }
        return {writing_->data + written_, kBlockSize - written_};
    }

    // Reader side: publishes the first `n` bytes of the last write_area(); waits for room first.
    // False once the pane is gone. Calls on_output when the channel was empty: the receiver
    // takes spans until none is left, so one wake-up per batch is enough.
    bool commit(std::size_t n) {
        std::unique_lock lock(mutex);
        if (!wait_for_room(lock, n)) return false;
        const bool was_empty = bytes == 0;
        publish(n);
        if (was_empty && on_output) on_output();
        return true;
    }

    // Reader side: copies `data` in (tests and tools that have bytes in hand); waits for room
    // for all of it first.
    bool send(const char* data, std::size_t n) {
        std::unique_lock lock(mutex);
        if (!wait_for_room(lock, n)) return false;
        const bool was_empty = bytes == 0;
        while (n > 0) {
            if (writing_ == nullptr || written_ == kBlockSize) next_block();
            const std::size_t k = std::min(n, kBlockSize - written_);
            std::memcpy(writing_->data + written_, data, k);
            publish(k);
            data += k;
            n -= k;
        }
        if (was_empty && on_output) on_output();
        return true;
    }

    // Receiver side: the oldest waiting bytes, empty when none. They stay valid until the next
    // take() or release(), which hand them back; their room goes back to the reader at once.
    std::string_view take() {
        std::string_view out;
        {
            std::lock_guard lock(mutex);
            unuse(std::exchange(held_, Span{}).block);
            if (queue.empty()) return out;
            held_ = queue.front();
            queue.pop_front();
            bytes -= held_.size();
            out = {held_.block->data + held_.begin, held_.size()};
        }
        room.notify_one();
        return out;
    }

    // Receiver side: hands back what the last take() gave.
    void release() {
        std::lock_guard lock(mutex);
        unuse(std::exchange(held_, Span{}).block);
    }

    std::size_t pending() const {
        std::lock_guard lock(mutex);
        return bytes;
    }

    void close_receiver() {
        {
            std::lock_guard lock(mutex);
            receiver_gone = true;
            for (const Span& s : queue)
                unuse(s.block);
            queue.clear();
            unuse(std::exchange(held_, Span{}).block);
            bytes = 0;
        }
        room.notify_all();
        if (wake_write) {
            char b = 1;
            ssize_t ignored = ::write(wake_write.get(), &b, 1);
            (void)ignored;
        }
    }

    // Lending: while output is quiet the reader thread lends the terminal to the receiver's
    // loop, which waits on it together with its other events and reads an echo itself: one
    // thread woken per key instead of two. The reader lends after a run of reads that found
    // little and then waits; the receiver hands the terminal back at the first sign of a
    // flood, at the end of the output or when the channel fills.
    // Makes lending possible for the reader's descriptor `fd` (which does not block).
    void enable_lending(int fd) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        resume_read.reset(fds[0]);
        resume_write.reset(fds[1]);
        ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
        read_fd = fd;
    }
    bool lending_enabled() const { return resume_read.valid(); }
    // Receiver side: the lent descriptor, -1 while the reader thread reads.
    int lent_fd() const { return lent.load() ? read_fd : -1; }
    // Receiver side, while lent: reads what the terminal holds into the channel, at most
    // `most` bytes. Hands the terminal back (and returns) once that much came, the output ended
    // or failed, or the channel has no room for a block; true when anything was read.
    bool read_lent(std::size_t most) {
        if (!lent.load()) return false;
        std::size_t got = 0;
        bool back = false;
        while (true) {
            {
                std::lock_guard lock(mutex);
                if (bytes + kBlockSize > bound) {
                    back = true;
                    break;
                }
            }
            const std::span<char> area = write_area();
            const ssize_t n = ::read(read_fd, area.data(), area.size());
            if (n > 0) {
                std::lock_guard lock(mutex);
                publish(static_cast<std::size_t>(n));
                got += static_cast<std::size_t>(n);
                if (got >= most) {
                    back = true;
                    break;
                }
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // Nothing more for now; anything else (the end, an error) the reader sees itself.
            back = !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
        if (back) {
            lent.store(false);
            const char b = 1;
            [[maybe_unused]] const ssize_t w = ::write(resume_write.get(), &b, 1);
        }
        return got > 0;
    }
    // Reader side: lends the terminal and waits until it comes back; false once the pane is
    // gone. The receiver is woken (on_output) so that it waits on the descriptor from now on.
    bool lend() {
        lent.store(true);
        {
            std::lock_guard lock(mutex);
            if (receiver_gone) return false;
            if (on_output) on_output();
        }
        pollfd fds[2] = {{resume_read.get(), POLLIN, 0}, {wake_read.get(), POLLIN, 0}};
        while (true) {
            const int rc = ::poll(fds, wake_read.valid() ? 2 : 1, -1);
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0 || fds[1].revents != 0) return false;
            char b = 0;
            [[maybe_unused]] const ssize_t r = ::read(resume_read.get(), &b, 1);
            // The receiver stores `lent` before it writes: what it read is published.
            if (!lent.load()) return true;
        }
    }

    // Blocks that exist now, in use or spare (the figure that must stay small in a flood).
    std::size_t blocks() const {
        std::lock_guard lock(mutex);
        return blocks_;
    }

    mutable std::mutex mutex;
    std::condition_variable room;
    std::deque<Span> queue;
    std::size_t bytes = 0;
    std::size_t peak = 0;
    int senders_waiting = 0;  // in commit() or send(), before or while waiting for room
    const std::size_t bound;
    const std::function<void()> on_output;
    bool receiver_gone = false;
    bool sender_done = false;
    UniqueFd wake_read;  // readable once the pane is gone
    UniqueFd wake_write;
    // Lending (enable_lending): true while the receiver reads `read_fd`; the reader's block
    // (write_area) is then the receiver's. Written by the receiver when it hands back.
    std::atomic<bool> lent{false};
    int read_fd = -1;
    UniqueFd resume_read;
    UniqueFd resume_write;

  private:
    bool wait_for_room(std::unique_lock<std::mutex>& lock, std::size_t n) {
        ++senders_waiting;
        room.wait(lock, [&] { return receiver_gone || bytes == 0 || bytes + n <= bound; });
        --senders_waiting;
        return !receiver_gone;
    }

    // Under the lock: the next `n` bytes of the writing block become the newest span.
    void publish(std::size_t n) {
        if (!queue.empty() && queue.back().block == writing_ && queue.back().end == written_) {
            queue.back().end += n;
        } else {
            queue.push_back({writing_, written_, written_ + n});
            ++writing_->users;
        }
        written_ += n;
        bytes += n;
        peak = std::max(peak, bytes);
    }

    // Under the lock: the reader leaves its block for a fresh one.
    void next_block() {
        unuse(writing_);
        writing_ = fresh_block();
        written_ = 0;
    }

    // Under the lock: a block for the reader to write into.
    Block* fresh_block() {
        Block* b = nullptr;
        if (!spare_.empty()) {
            b = spare_.back();
            spare_.pop_back();
        } else {
            b = new Block;
            ++blocks_;
        }
        b->users = 1;
        return b;
    }

    // Under the lock (or with the channel no longer shared): one user fewer.
    void unuse(Block* b) {
        if (b == nullptr || --b->users > 0) return;
        if (spare_.size() < kSpareBlocks) {
            spare_.push_back(b);
        } else {
            delete b;
            --blocks_;
        }
    }

    Block* writing_ = nullptr;  // the reader's; only the reader moves on from it
    std::size_t written_ = 0;   // bytes of it written (all published once commit returns)
    Span held_;                 // the receiver's, from take()
    std::vector<Block*> spare_;
    std::size_t blocks_ = 0;
};

}  // namespace kelvra
