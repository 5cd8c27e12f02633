/*
 * Implements the per-pane event sinks and the hub that owns them. A sink collects replies, the
 * bell and clipboard writes. The hub makes a sink for each new pane, copies its limit and read
 * callback into it, and installs it on the terminal. Sinks sit behind unique_ptr, so the address
 * the terminal holds survives map changes.
 */
#include "app/ui/pane_events.hpp"

#include <algorithm>

#include "app/config/logging.hpp"

namespace kelvra {

void PaneEvents::clipboard_write(std::string_view target, std::string_view data) {
    // Only the clipboard itself (c) and the default selection (s, or none named) are written;
    // there is no primary selection to put the rest in.
    const bool clipboard_target = target.empty() || target.find_first_of("cs") != target.npos;
    if (!clipboard_target) return;
    // A write exactly at the limit is kept; with a limit of 0, every non-empty write is dropped.
    if (data.size() > clipboard_limit) {
        logger("kelvra").warn("Clipboard write of {} bytes from a program dropped (limit {})",
                              data.size(), clipboard_limit);
        return;
    }
    // Only the latest write is kept.
    clipboard = std::string(data);
}

// The target is ignored; without a callback every read gets nothing.
std::optional<std::string> PaneEvents::clipboard_read(std::string_view) {
    if (!read_clipboard) return std::nullopt;
    return read_clipboard();
}

void PaneEventHub::attach(PaneNode& root) {
    for (const PaneId id : root.pane_ids()) {
        // An existing sink is left alone, so attaching the same tree again changes nothing.
        auto& sink = sinks_[id];
        if (sink) continue;
        sink = std::make_unique<PaneEvents>();
        // Copied at creation; later hub changes don't reach existing sinks.
        sink->clipboard_limit = clipboard_limit;
        sink->read_clipboard = read_clipboard;
        if (Pane* pane = root.find_pane(id)) pane->terminal.set_event_sink(sink.get());
    }
}

PaneEvents* PaneEventHub::find(PaneId id) {
    const auto it = sinks_.find(id);
    return it == sinks_.end() ? nullptr : it->second.get();
}

void PaneEventHub::prune(const std::vector<PaneId>& live) {
    for (auto it = sinks_.begin(); it != sinks_.end();) {
        if (std::find(live.begin(), live.end(), it->first) == live.end()) {
            // erase returns the next iterator, which keeps the loop valid.
            it = sinks_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace kelvra
