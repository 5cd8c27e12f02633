#include "app/mux/pane.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/mux/channel.hpp"
#include "base/unique_fd.hpp"

namespace kelvra {

namespace {

[[noreturn]] void fatal(const char* what, const std::string& why) {
    std::fprintf(stderr, "%s: %s\n", what, why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

// Carries one pane's output to its channel. Besides the pseudo-terminal it watches the
// channel's wake pipe, so a dropped pane releases the terminal at once even when the shell is
// silent: only then does the shell get its hang-up. Once the output has ended or the pane is
// gone, the thread waits for the shell to exit and reaps it.
// Less room than this left in the area ends a run of reads: the next read would be cut short.
constexpr std::size_t kReadRoom = 4096;
// Where lending is on, the terminal is lent to the loop when output is quiet: once a run of
// reads that got less than kLendBelow (an echo, a prompt) is followed by kQuietAfterBurst
// without output, or a larger one by kQuietAfterFlood. A flood's runs are often small too (the
// reader keeps up with the writer), but come without such pauses. The loop hands the terminal
// back once it reads kLentMost at a time.
constexpr std::size_t kLendBelow = 4096;
constexpr std::size_t kLentMost = 16 * 1024;
constexpr int kQuietAfterBurst = 2;   // milliseconds
constexpr int kQuietAfterFlood = 10;  // milliseconds

void reader_thread(PtyReader reader, pid_t child, std::shared_ptr<PaneChannel> ch) {
    // The descriptor does not block: during a flood each read is followed by the next one at
    // once, and poll is asked only when the terminal has nothing to give. A read gives at most
    // what the terminal's line discipline holds (a few kilobytes), so reads go on into the same
    // area until the terminal has nothing more or the area is nearly full, and what they got is
    // published at once: a flood then wakes the loop once per batch instead of once per read,
    // while a lone burst (an echo) is published after the one extra read that finds nothing.
    while (true) {
        const std::span<char> area = ch->write_area();
        std::size_t got = 0;
        ssize_t n = 0;
        int err = 0;
        while (true) {
            n = ::read(reader.fd(), area.data() + got, area.size() - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
                if (area.size() - got < kReadRoom) break;
                continue;
            }
            err = errno;
            if (n < 0 && err == EINTR) continue;
            break;
        }
        if (got > 0 && !ch->commit(got)) break;
        if (n > 0) continue;  // the area filled up
        if (n == 0) break;
        if (err != EAGAIN && err != EWOULDBLOCK) break;
        const bool lending = ch->lending_enabled();
        pollfd fds[2] = {{reader.fd(), POLLIN, 0}, {ch->wake_read.get(), POLLIN, 0}};
        // Without a wake pipe, look at the pane's state now and then instead. Where lending is
        // on, a pause makes the output quiet.
        const bool piped = ch->wake_read.valid();
        const int timeout = lending ? (got < kLendBelow ? kQuietAfterBurst : kQuietAfterFlood)
                            : piped ? -1
                                    : 200;
        int rc = ::poll(fds, piped ? 2 : 1, timeout);
        if (rc < 0 && errno != EINTR) break;
        if (rc == 0 && lending) {
            if (!ch->lend()) break;
            continue;
        }
        if (rc <= 0) {
            std::lock_guard lock(ch->mutex);
            if (ch->receiver_gone) break;
            continue;
        }
        if (fds[1].revents != 0) break;
    }
    { PtyReader closing = std::move(reader); }
    {
        std::lock_guard lock(ch->mutex);
        ch->sender_done = true;
        // The end of the output is news too: the owner's loop closes the pane. Under the lock,
        // as in send(), so that a dropped pane's owner is never called.
        if (!ch->receiver_gone && ch->on_output) ch->on_output();
    }
    ch.reset();
    if (child > 0) {
        while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

// What poll and feed_panes share: one slice per pane per round, starting with panes[first],
// until no pane has output left (with `waiting_only`, of what waited when it began) or the
// budget says stop. Returns the bytes fed, and the pane whose turn came next when the budget
// stopped it.
struct Turns {
    std::size_t bytes = 0;
    std::optional<std::size_t> next;
};

Turns feed_by_turns(const std::vector<Pane*>& panes, std::size_t first, const FeedBudget& budget,
                    bool waiting_only) {
    // What waits now, no more, when asked: a shell that writes as fast as it is read cannot
    // hold the call forever.
    std::vector<std::size_t> left;
    if (waiting_only) {
        for (const Pane* p : panes)
            left.push_back(p->waiting_bytes());
    }
    Turns r;
    auto t = budget.start();
    bool progress = true;
    while (progress) {
        progress = false;
        for (std::size_t k = 0; k < panes.size(); ++k) {
            const std::size_t i = (first + k) % panes.size();
            if (waiting_only && left[i] == 0) continue;
            Pane& pane = *panes[i];
            const std::size_t n = pane.feed_slice();
            if (n == 0) continue;
            if (waiting_only) left[i] -= std::min(left[i], n);
            progress = true;
            r.bytes += n;
            const auto after = budget.now();
            pane.slice_took(after - t);
            t = after;
            if (budget.stop_at(t)) {
                r.next = (i + 1) % panes.size();
                return r;
            }
        }
    }
    return r;
}

}  // namespace

std::size_t cell_count(float length, float cell) {
    float v = std::floor(length / cell);
    if (!(v >= 1.0f)) return 1;
    if (v >= 65535.0f) return 65535;
    return static_cast<std::size_t>(v);
}

Pane::Pane(std::size_t cols, std::size_t rows, PaneOptions options)
    : id(NEXT_PANE_ID.fetch_add(1, std::memory_order_relaxed)),
      terminal(cols, rows),
      options_(std::move(options)) {
    terminal.set_scrollback_limit(options_.scrollback_limit);
    auto session = PtySession::spawn(
        cols, rows,
        SpawnOptions{options_.shell, options_.args, options_.env, options_.cwd, options_.launch});
    if (!session) {
        // Shown where the shell would have been; the rest of the program carries on.
        spawn_error_ = "Failed to spawn PTY: " + session.error().message();
        terminal.feed(spawn_error_ + "\r\n");
        return;
    }
    pty.emplace(std::move(session.value()));
    rx_ = std::make_shared<PaneChannel>(kPaneChannelBound, options_.on_output);
    PtyReader reader = pty->take_reader();
    if (options_.lend_quiet_reads) rx_->enable_lending(reader.fd());
    try {
        std::thread(reader_thread, std::move(reader), pty->child_pid(), rx_).detach();
    } catch (const std::system_error& e) {
        fatal("failed to spawn thread", e.code().message());
    }
}

Pane::Pane(std::size_t cols, std::size_t rows, std::shared_ptr<PaneChannel> channel)
    : id(NEXT_PANE_ID.fetch_add(1, std::memory_order_relaxed)),
      terminal(cols, rows),
      rx_(std::move(channel)) {}

Pane::~Pane() {
    if (rx_) rx_->close_receiver();
}

Pane::Pane(Pane&& o) noexcept
    : id(o.id),
      terminal(std::move(o.terminal)),
      pty(std::move(o.pty)),
      output_observer(std::move(o.output_observer)),
      options_(std::move(o.options_)),
      spawn_error_(std::move(o.spawn_error_)),
      rx_(std::move(o.rx_)),
      input_queue_(std::move(o.input_queue_)),
      feeding_(std::exchange(o.feeding_, {})),
      fed_(std::exchange(o.fed_, 0)),
      slice_(o.slice_) {}

Pane& Pane::operator=(Pane&& o) noexcept {
    if (this != &o) {
        if (rx_) rx_->close_receiver();
        id = o.id;
        terminal = std::move(o.terminal);
        pty = std::move(o.pty);
        output_observer = std::move(o.output_observer);
        options_ = std::move(o.options_);
        spawn_error_ = std::move(o.spawn_error_);
        rx_ = std::move(o.rx_);
        input_queue_ = std::move(o.input_queue_);
        feeding_ = std::exchange(o.feeding_, {});
        fed_ = std::exchange(o.fed_, 0);
        slice_ = o.slice_;
    }
    return *this;
}

void Pane::write(std::string_view bytes) {
    input_queue_.append(bytes);
    flush_input();
}

void Pane::flush_input() {
    if (input_queue_.empty()) return;
    if (!pty) {
        input_queue_.clear();  // no shell ever took input
        return;
    }
    auto r = pty->write_some(input_queue_);
    if (!r) {
        input_queue_.clear();  // the shell is gone; its input goes with it
        return;
    }
    input_queue_.erase(0, r.value());
}

void Pane::feed(std::string_view bytes) {
    terminal.feed(bytes);
    if (output_observer) output_observer(bytes);
}

std::size_t Pane::feed_slice() {
    if (fed_ == feeding_.size()) {
        if (!rx_) return 0;
        // Hands the finished span back and takes the next; both stay in the channel's blocks.
        feeding_ = rx_->take();
        fed_ = 0;
        if (feeding_.empty()) return 0;
    }
    const std::size_t n = std::min(slice_, feeding_.size() - fed_);
    feed(feeding_.substr(fed_, n));
    fed_ += n;
    return n;
}

void Pane::slice_took(std::chrono::nanoseconds took) {
    if (took > kFeedBudget / 2) {
        slice_ = std::max(slice_ / 4, kMinFeedSlice);
    } else if (took < kFeedBudget / 8) {
        slice_ = std::min(slice_ * 2, kFeedSlice);
    }
}

int Pane::lent_fd() const {
    return rx_ ? rx_->lent_fd() : -1;
}

void Pane::pull() {
    if (rx_) rx_->read_lent(kLentMost);
}

bool Pane::poll(const FeedBudget& budget) {
    flush_input();
    pull();
    return feed_by_turns({this}, 0, budget, true).bytes > 0;
}

bool Pane::output_waiting() const {
    return waiting_bytes() > 0;
}

std::size_t Pane::waiting_bytes() const {
    return (feeding_.size() - fed_) + (rx_ ? rx_->pending() : 0);
}

std::size_t feed_panes(const std::vector<Pane*>& panes, const FeedBudget& budget, PaneId& turn) {
    if (panes.empty()) return 0;
    for (Pane* p : panes) {
        p->flush_input();
        p->pull();
    }
    std::size_t first = 0;
    for (std::size_t i = 0; i < panes.size(); ++i) {
        if (panes[i]->id == turn) first = i;
    }
    const Turns r = feed_by_turns(panes, first, budget, false);
    turn = panes[r.next.value_or(first)]->id;
    return r.bytes;
}

std::size_t Pane::pending_bytes() const {
    if (!rx_) return 0;
    std::lock_guard lock(rx_->mutex);
    return rx_->bytes;
}

std::size_t Pane::peak_pending_bytes() const {
    if (!rx_) return 0;
    std::lock_guard lock(rx_->mutex);
    return rx_->peak;
}

bool Pane::output_closed() const {
    if (!rx_) return true;
    std::lock_guard lock(rx_->mutex);
    return rx_->sender_done && rx_->queue.empty() && fed_ == feeding_.size();
}

PaneNode PaneNode::new_leaf(std::size_t cols, std::size_t rows, const PaneOptions& options) {
    return PaneNode(Pane(cols, rows, options));
}

bool PaneNode::poll_all() {
    if (Split* s = as_split()) {
        bool a = s->first->poll_all();
        bool b = s->second->poll_all();
        return a || b;
    }
    return std::get<Leaf>(node).pane.poll();
}

void PaneNode::collect_panes(std::vector<Pane*>& out) {
    if (Split* s = as_split()) {
        s->first->collect_panes(out);
        s->second->collect_panes(out);
        return;
    }
    out.push_back(&std::get<Leaf>(node).pane);
}

std::optional<PaneId> PaneNode::split(PaneId target, SplitDirection direction, std::size_t cols,
                                      std::size_t rows) {
    if (Split* s = as_split()) {
        if (auto made = s->first->split(target, direction, cols, rows)) return made;
        return s->second->split(target, direction, cols, rows);
    }
    Pane& existing = std::get<Leaf>(node).pane;
    if (existing.id != target) return std::nullopt;

    std::size_t old_cols = cols, old_rows = rows, new_cols = cols, new_rows = rows;
    if (direction == SplitDirection::SideBySide) {
        old_cols = std::max<std::size_t>(cols / 2, 1);
        new_cols = std::max<std::size_t>(cols - cols / 2, 1);
    } else {
        old_rows = std::max<std::size_t>(rows / 2, 1);
        new_rows = std::max<std::size_t>(rows - rows / 2, 1);
    }
    resize_terminal(existing.terminal, old_cols, old_rows);
    if (existing.pty) (void)existing.pty->resize(old_cols, old_rows);

    Pane fresh(new_cols, new_rows, existing.options());
    PaneId fresh_id = fresh.id;
    Split s;
    s.first = std::make_unique<PaneNode>(std::move(existing));
    s.second = std::make_unique<PaneNode>(std::move(fresh));
    s.ratio = 0.5f;
    s.direction = direction;
    node = std::move(s);
    return fresh_id;
}

bool PaneNode::insert_beside(PaneId target, SplitDirection direction, Pane& fresh) {
    if (Split* s = as_split()) {
        return s->first->insert_beside(target, direction, fresh) ||
               s->second->insert_beside(target, direction, fresh);
    }
    if (std::get<Leaf>(node).pane.id != target) return false;
    Split s;
    s.first = std::make_unique<PaneNode>(std::move(std::get<Leaf>(node).pane));
    s.second = std::make_unique<PaneNode>(std::move(fresh));
    s.direction = direction;
    node = std::move(s);
    return true;
}

bool PaneNode::remove(PaneId id) {
    Split* s = as_split();
    if (s == nullptr) return false;
    auto holds = [id](const PaneNode& n) {
        const Leaf* l = n.as_leaf();
        return l != nullptr && l->pane.id == id;
    };
    if (holds(*s->first) || holds(*s->second)) {
        // Take the survivor out first: assigning to `node` destroys the split that owns it.
        PaneNode survivor = std::move(holds(*s->first) ? *s->second : *s->first);
        node = std::move(survivor.node);
        return true;
    }
    return s->first->remove(id) || s->second->remove(id);
}

namespace {

void layout_into(const PaneNode& n, float x, float y, float w, float h,
                 std::vector<PaneRect>& out) {
    if (const PaneNode::Leaf* l = n.as_leaf()) {
        out.push_back({l->pane.id, x, y, w, h});
        return;
    }
    const PaneNode::Split& s = *n.as_split();
    const float r = s.ratio;
    if (s.direction == SplitDirection::SideBySide) {
        float w1 = std::max(w * r - 0.5f, 0.0f);
        float w2 = std::max(w * (1.0f - r) - 0.5f, 0.0f);
        layout_into(*s.first, x, y, w1, h, out);
        layout_into(*s.second, x + w1 + 1.0f, y, w2, h, out);
    } else {
        float h1 = std::max(h * r - 0.5f, 0.0f);
        float h2 = std::max(h * (1.0f - r) - 0.5f, 0.0f);
        layout_into(*s.first, x, y, w, h1, out);
        layout_into(*s.second, x, y + h1 + 1.0f, w, h2, out);
    }
}

void ids_into(const PaneNode& n, std::vector<PaneId>& out) {
    if (const PaneNode::Leaf* l = n.as_leaf()) {
        out.push_back(l->pane.id);
        return;
    }
    ids_into(*n.as_split()->first, out);
    ids_into(*n.as_split()->second, out);
}

}  // namespace

std::vector<PaneRect> PaneNode::layout(float x, float y, float width, float height) const {
    std::vector<PaneRect> out;
    layout_into(*this, x, y, width, height, out);
    return out;
}

void PaneNode::resize_all(const std::vector<PaneRect>& rects, float cell_width, float cell_height) {
    for (const PaneRect& r : rects) {
        Pane* pane = find_pane(r.id);
        if (pane == nullptr) continue;
        std::size_t cols = cell_count(r.width, cell_width);
        std::size_t rows = cell_count(r.height, cell_height);
        if (cols == pane->terminal.cols() && rows == pane->terminal.rows()) continue;
        resize_terminal(pane->terminal, cols, rows);
        if (pane->pty) (void)pane->pty->resize(cols, rows);
    }
}

namespace {

// The rectangles of a split's two children, as layout_into makes them.
struct Halves {
    float x1, y1, w1, h1;
    float x2, y2, w2, h2;
};

Halves halves_of(const PaneNode::Split& s, float x, float y, float w, float h) {
    if (s.direction == SplitDirection::SideBySide) {
        const float w1 = std::max(w * s.ratio - 0.5f, 0.0f);
        const float w2 = std::max(w * (1.0f - s.ratio) - 0.5f, 0.0f);
        return {x, y, w1, h, x + w1 + 1.0f, y, w2, h};
    }
    const float h1 = std::max(h * s.ratio - 0.5f, 0.0f);
    const float h2 = std::max(h * (1.0f - s.ratio) - 0.5f, 0.0f);
    return {x, y, w, h1, x, y + h1 + 1.0f, w, h2};
}

bool divider_path(const PaneNode& n, float x, float y, float w, float h, float px, float py,
                  float slop, std::vector<bool>& path) {
    const PaneNode::Split* s = n.as_split();
    if (!s) return false;
    const Halves hv = halves_of(*s, x, y, w, h);
    path.push_back(false);
    if (divider_path(*s->first, hv.x1, hv.y1, hv.w1, hv.h1, px, py, slop, path)) return true;
    path.back() = true;
    if (divider_path(*s->second, hv.x2, hv.y2, hv.w2, hv.h2, px, py, slop, path)) return true;
    path.pop_back();
    // This split's own gap, one pixel wide, between the children.
    if (s->direction == SplitDirection::SideBySide) {
        const float mid = hv.x1 + hv.w1 + 0.5f;
        return std::fabs(px - mid) <= slop + 0.5f && y <= py && py < y + h;
    }
    const float mid = hv.y1 + hv.h1 + 0.5f;
    return std::fabs(py - mid) <= slop + 0.5f && x <= px && px < x + w;
}

}  // namespace

std::optional<std::vector<bool>> PaneNode::divider_at(float x, float y, float width, float height,
                                                      float px, float py, float slop) const {
    std::vector<bool> path;
    if (divider_path(*this, x, y, width, height, px, py, slop, path)) return path;
    return std::nullopt;
}

bool PaneNode::move_divider(const std::vector<bool>& path, float x, float y, float width,
                            float height, float pos, float min_side) {
    PaneNode* n = this;
    for (const bool second : path) {
        Split* s = n->as_split();
        if (!s) return false;
        const Halves hv = halves_of(*s, x, y, width, height);
        if (second) {
            x = hv.x2, y = hv.y2, width = hv.w2, height = hv.h2;
            n = s->second.get();
        } else {
            x = hv.x1, y = hv.y1, width = hv.w1, height = hv.h1;
            n = s->first.get();
        }
    }
    Split* s = n->as_split();
    if (!s) return false;
    const bool across = s->direction == SplitDirection::SideBySide;
    const float origin = across ? x : y;
    const float extent = across ? width : height;
    if (!(extent > 0.0f) || !(min_side >= 0.0f) || extent < 2.0f * min_side + 1.02f) return false;
    // The divider's middle lies at origin + extent * ratio; a hundredth of a pixel more keeps
    // float rounding from leaving a side just short of min_side.
    const float lo = (min_side + 0.51f) / extent;
    const float hi = 1.0f - lo;
    const float ratio = (pos - origin) / extent;
    if (!(ratio == ratio)) return false;  // not a number
    s->ratio = std::clamp(ratio, lo, hi);
    return true;
}

Pane* PaneNode::find_pane(PaneId id) {
    return const_cast<Pane*>(std::as_const(*this).find_pane(id));
}

const Pane* PaneNode::find_pane(PaneId id) const {
    if (const Leaf* l = as_leaf()) return l->pane.id == id ? &l->pane : nullptr;
    const Split& s = *as_split();
    if (const Pane* p = s.first->find_pane(id)) return p;
    return s.second->find_pane(id);
}

std::vector<PaneId> PaneNode::pane_ids() const {
    std::vector<PaneId> out;
    ids_into(*this, out);
    return out;
}

std::size_t PaneNode::pane_count() const {
    if (as_leaf() != nullptr) return 1;
    return as_split()->first->pane_count() + as_split()->second->pane_count();
}

void resize_terminal(Terminal& terminal, std::size_t cols, std::size_t rows) {
    terminal.resize(cols, rows);
}

}  // namespace kelvra
