// What the program in each pane tells the terminal (replies, bell, clipboard writes), kept per
// pane until the App acts on it after polling. Main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mux/pane.hpp"
#include "core/events.hpp"

namespace kelvra {

class PaneEvents : public EventSink {
  public:
    void reply(std::string_view bytes) override { replies.append(bytes); }
    void bell() override { bell_rung = true; }
    void clipboard_write(std::string_view target, std::string_view data) override;
    std::optional<std::string> clipboard_read(std::string_view target) override;

    std::string replies;  // written to the pane's shell after the output that asked
    bool bell_rung = false;
    std::optional<std::string> clipboard;  // the last OSC 52 write not yet applied
    std::size_t clipboard_limit = 0;       // larger writes are dropped (and logged)
    // Set only when reading the clipboard is allowed.
    std::function<std::optional<std::string>()> read_clipboard;
};

// One PaneEvents per pane, installed before the pane's first output is fed and kept at a
// stable address while panes move inside their tree.
class PaneEventHub {
  public:
    // Installs a sink in every pane of the tree that has none yet.
    void attach(PaneNode& root);
    // The sink of a pane; nullptr when none is installed.
    PaneEvents* find(PaneId id);
    // Drops the sinks of panes that no longer exist.
    void prune(const std::vector<PaneId>& live);

    std::size_t clipboard_limit = 0;
    std::function<std::optional<std::string>()> read_clipboard;

  private:
    std::map<PaneId, std::unique_ptr<PaneEvents>> sinks_;
};

}  // namespace kelvra
