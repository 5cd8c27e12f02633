// Panes (a terminal, its shell and the thread that carries the shell's output) and the binary
// split tree that lays them out. Main thread only, except each pane's reader thread, which
// touches nothing but its reader and the pane's channel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/terminal.hpp"
#include "pty/pty_session.hpp"

namespace kelvra {

using PaneId = std::uint64_t;

// Ids 1, 2, 3, ... in creation order over all tabs; never reused during the run.
inline std::atomic<PaneId> NEXT_PANE_ID{1};

// How a pane starts; a pane made by splitting another takes that pane's options.
struct PaneOptions {
    std::optional<std::string> shell;  // wins over SHELL when set and not empty
    std::size_t scrollback_limit = 10000;
    std::optional<std::string> cwd{};  // the shell's working directory instead of ours
    std::vector<std::string> args;     // after the shell's argument zero
    std::vector<std::string> env;      // "NAME=value" added to the environment
    // Called on the pane's reader thread when output arrives for a pane with none waiting;
    // the owner's loop then polls. Must be safe to call from any thread.
    std::function<void()> on_output{};
    // Adds arguments and environment to the shell's start (shell integration).
    ShellLaunchHook launch{};
    // While output is quiet the reader thread lends the terminal to the owner's loop, which
    // must then also wake when lent_fd() is readable and poll (or feed_panes) the pane.
    bool lend_quiet_reads = false;
};

// Cells of size `cell` that fit `length`: at least 1 (also for NaN), at most what a
// pseudo-terminal holds (65535).
std::size_t cell_count(float length, float cell);

// Adds arguments and environment to each shell started from now on (shell integration); an
// empty hook adds nothing. Main thread only.
void set_shell_launch(ShellLaunchHook hook);

// Bytes of shell output a pane may hold before its reader thread waits (and, with the
// pseudo-terminal's buffer full, the shell blocks in its write).
inline constexpr std::size_t kPaneChannelBound = 4 * 1024 * 1024;

struct PaneChannel;  // shared by the pane and its reader thread (channel.hpp)

// How long the main thread may feed output before it turns back to events and drawing.
inline constexpr std::chrono::milliseconds kFeedBudget{8};
// Output is fed in slices of at most this many bytes, the budget looked at after each: the
// most a budget can be overrun by is the time one slice takes. A pane whose slices prove slow
// (costly sequences, or a slow observer) feeds smaller ones, down to kMinFeedSlice.
inline constexpr std::size_t kFeedSlice = 4096;
inline constexpr std::size_t kMinFeedSlice = 64;

// A deadline for feeding, read from a clock the caller gives (tests play it by hand).
class FeedBudget {
  public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    explicit FeedBudget(Clock::duration length, Now now = &Clock::now)
        : now_(std::move(now)), start_(now_()), deadline_(start_ + length) {}
    // Never spent.
    static FeedBudget unlimited() { return FeedBudget(); }
    bool spent() const { return now_ && now_() >= deadline_; }
    // The clock's reading (the epoch without a clock), and whether the budget is spent then.
    Clock::time_point now() const { return now_ ? now_() : Clock::time_point{}; }
    Clock::time_point start() const { return start_; }
    bool spent_at(Clock::time_point t) const { return now_ && t >= deadline_; }

    // Feeding also stops once `check` says so (input waits to be handled); it is asked at
    // most once per `every` of this budget's clock, as asking may cost a system call.
    FeedBudget& stop_when(std::function<bool()> check, Clock::duration every) {
        check_ = std::move(check);
        every_ = every;
        next_check_ = start_ + every;
        return *this;
    }
    // Whether feeding stops at `t` (a reading of this budget's clock): the budget is spent,
    // or the check, due then, says so.
    bool stop_at(Clock::time_point t) const {
        if (spent_at(t)) return true;
        if (!check_ || t < next_check_) return false;
        next_check_ = t + every_;
        interrupted_ = check_();
        return interrupted_;
    }
    // The check stopped the feeding.
    bool interrupted() const { return interrupted_; }

  private:
    FeedBudget() = default;
    Now now_;
    Clock::time_point start_{};
    Clock::time_point deadline_{};
    std::function<bool()> check_;
    Clock::duration every_{};
    mutable Clock::time_point next_check_{};
    mutable bool interrupted_ = false;
};

class Pane {
  public:
    // A new pane with a running shell. When the shell cannot be started the pane shows
    // "Failed to spawn PTY: <error>" and has no session; the program stops with "failed to
    // spawn thread: <error>" when the reader thread cannot be started.
    Pane(std::size_t cols, std::size_t rows, PaneOptions options = {});

    // Dropping a pane releases its session and wakes its reader thread, which lets go of the
    // terminal (the shell then hangs up) and reaps the shell once it has exited.
    ~Pane();
    Pane(Pane&&) noexcept;
    Pane& operator=(Pane&&) noexcept;
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    // Sends bytes to the shell without ever blocking: what the terminal cannot take right now
    // is queued and sent by later polls. Errors are discarded (a finished shell loses them).
    void write(std::string_view bytes);

    // A pane without a shell whose output comes from `channel` (tests and tools fill it).
    Pane(std::size_t cols, std::size_t rows, std::shared_ptr<PaneChannel> channel);

    // Sends queued input, then feeds the output waiting when it was called into the terminal
    // (and the observer), a slice at a time, until that is done or `budget` says stop;
    // what is left stays queued, in order, for the next call. Never blocks. True when anything
    // was fed.
    bool poll(const FeedBudget& budget = FeedBudget::unlimited());
    // Feeds the next slice (at most kFeedSlice bytes) of waiting output; its size, 0 when
    // nothing waits.
    std::size_t feed_slice();
    // How long the last slice took: a slow one makes the next ones smaller, quick ones bring
    // the size back.
    void slice_took(std::chrono::nanoseconds took);
    std::size_t slice_size() const { return slice_; }
    // Output waits to be fed: the main loop must not sleep.
    bool output_waiting() const;
    // Bytes of output not fed yet (in the channel and left of the chunk being fed).
    std::size_t waiting_bytes() const;
    // Offers the shell the input it could not take yet.
    void flush_input();
    // The terminal's descriptor while its reader thread lends it (output is quiet), else -1:
    // the owner's loop waits on it as well.
    int lent_fd() const;
    // While lent, reads what the terminal holds into the pane's channel (poll and feed_panes
    // do this first).
    void pull();

    // Bytes waiting in the channel now, and the most that ever waited there.
    std::size_t pending_bytes() const;
    std::size_t peak_pending_bytes() const;
    // True once the shell's output has ended (or failed) and everything was delivered.
    bool output_closed() const;
    // The shell ran and its output has ended: the pane has nothing more to show.
    bool exited() const { return pty.has_value() && output_closed(); }
    // Why no shell runs in this pane; empty when one started.
    const std::string& spawn_error() const { return spawn_error_; }
    // Bytes of input still queued for the shell.
    std::size_t pending_input() const { return input_queue_.size(); }
    const PaneOptions& options() const { return options_; }

    PaneId id = 0;
    Terminal terminal;
    std::optional<PtySession> pty;  // absent when the shell could not be started
    // Sees all output, raw, in pieces as they are fed (the assistance layer reads marks
    // from it).
    std::function<void(std::string_view)> output_observer;

  private:
    void feed(std::string_view bytes);

    PaneOptions options_;
    std::string spawn_error_;
    std::shared_ptr<PaneChannel> rx_;
    std::string input_queue_;
    std::string_view feeding_;  // the span being fed, held in the channel until the next take
    std::size_t fed_ = 0;       // how much of it the terminal has
    std::size_t slice_ = kFeedSlice;
};

// Feeds the panes' waiting output by turns, one slice per pane per round, until none has any
// left or `budget` says stop, so that a flooding pane cannot starve the others. `turn` is the
// pane to serve first; on return it names the pane whose turn came next (keep it between
// calls). Returns the bytes fed.
std::size_t feed_panes(const std::vector<Pane*>& panes, const FeedBudget& budget, PaneId& turn);

enum class SplitDirection { SideBySide, Stacked };

// One pane's rectangle in surface pixels.
struct PaneRect {
    PaneId id = 0;
    float x = 0, y = 0, width = 0, height = 0;
    friend bool operator==(const PaneRect&, const PaneRect&) = default;
};

class PaneNode {
  public:
    struct Leaf {
        Pane pane;
    };
    struct Split {
        std::unique_ptr<PaneNode> first;   // left or top
        std::unique_ptr<PaneNode> second;  // right or bottom
        float ratio = 0.5f;                // share of the first child
        SplitDirection direction = SplitDirection::SideBySide;
    };

    explicit PaneNode(Pane pane) : node(Leaf{std::move(pane)}) {}
    explicit PaneNode(Split split) : node(std::move(split)) {}
    // A Leaf holding a new pane of cols x rows (a shell starts).
    static PaneNode new_leaf(std::size_t cols, std::size_t rows, const PaneOptions& options = {});

    Leaf* as_leaf() { return std::get_if<Leaf>(&node); }
    const Leaf* as_leaf() const { return std::get_if<Leaf>(&node); }
    Split* as_split() { return std::get_if<Split>(&node); }
    const Split* as_split() const { return std::get_if<Split>(&node); }

    // Every walk below is depth-first, first child before second; that is also focus order.

    // Polls every pane of the tree without a time limit; true when any pane took output.
    bool poll_all();
    // Appends every pane of the tree, in focus order.
    void collect_panes(std::vector<Pane*>& out);
    // Splits the pane `target` into itself (first) and a new pane (second, with the options of
    // `target`), ratio 0.5. The two
    // share cols x rows (halves rounded down for the existing pane, each at least 1). Returns
    // the new pane's id, or nothing (and no shell started) when `target` is not in the tree.
    std::optional<PaneId> split(PaneId target, SplitDirection direction, std::size_t cols,
                                std::size_t rows);
    // Puts `fresh` (moved from) beside the pane `target` as the second child of a new split,
    // ratio 0.5; sizes stay as they are. False, `fresh` untouched, when `target` is absent.
    bool insert_beside(PaneId target, SplitDirection direction, Pane& fresh);
    // Removes pane `id`; its sibling subtree takes the parent split's place. A lone leaf is
    // never removed. True when a pane was removed.
    bool remove(PaneId id);
    // Rectangles of every pane within (x, y, width, height); a 1-pixel gap between the two
    // children of each split. Plain float arithmetic, nothing rounded.
    std::vector<PaneRect> layout(float x, float y, float width, float height) const;
    // Resizes each listed pane's terminal and session to the cells that fit its rectangle
    // (at least 1, at most 65535 each way); an unchanged size touches nothing.
    void resize_all(const std::vector<PaneRect>& rects, float cell_width, float cell_height);
    // The split whose divider (the gap between its children) lies within `slop` pixels of
    // (px, py) in a layout of (x, y, width, height), the innermost one first: the path to it,
    // false for a first child and true for a second, to find it again while it is dragged.
    std::optional<std::vector<bool>> divider_at(float x, float y, float width, float height,
                                                float px, float py, float slop) const;
    // Moves the divider of the split at `path` so that it lies at `pos` (x for side by side, y
    // for stacked, in the same layout), each side keeping at least `min_side` pixels. False
    // when there is no split at `path` or no room for both sides; nothing changes then.
    bool move_divider(const std::vector<bool>& path, float x, float y, float width, float height,
                      float pos, float min_side);
    Pane* find_pane(PaneId id);
    const Pane* find_pane(PaneId id) const;
    std::vector<PaneId> pane_ids() const;
    std::size_t pane_count() const;

    std::variant<Leaf, Split> node;
};

// Resizes a terminal's screen, cutting or padding at the right and bottom (nothing enters the
// scrollback); clamps the cursor; the scroll region becomes the whole screen. With the
// alternate screen shown, the saved main screen and its cursor are fitted the same way.
void resize_terminal(Terminal& terminal, std::size_t cols, std::size_t rows);

}  // namespace kelvra
