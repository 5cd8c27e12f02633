// What programs tell the terminal, acted on after each poll: replies go to their pane's shell
// in order with the user's keys, titles name tabs and the window, a bell marks its tab and
// asks for attention, clipboard writes reach the clipboard, and drawing waits for the end of a
// synchronized update.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/input/links.hpp"
#include "app/ui/app.hpp"
#include "app/ui/window.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

namespace {

// /proc/<pid>/<name>, built by appending: GCC 12 warns (-Wrestrict, a false positive) on chained
// `+` in release builds.
std::string proc_path(long pid, const char* name) {
    std::string path = "/proc/";
    path += std::to_string(pid);
    path += '/';
    path += name;
    return path;
}

// The name of the program in the foreground of a shell's terminal, from the shell's process:
// field 8 of /proc/<pid>/stat is the terminal's foreground process group.
std::string foreground_program(pid_t shell) {
    if (shell <= 0) return {};
    std::ifstream stat(proc_path(shell, "stat"));
    std::string line;
    if (!std::getline(stat, line)) return {};
    // The command name is in parentheses and may contain spaces; fields follow the last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return {};
    std::istringstream fields(line.substr(close + 1));
    std::string state, ppid, pgrp, session, tty, tpgid;
    fields >> state >> ppid >> pgrp >> session >> tty >> tpgid;
    const long fg = std::atol(tpgid.c_str());
    std::ifstream comm(proc_path(fg > 0 ? fg : shell, "comm"));
    std::string name;
    std::getline(comm, name);
    return name;
}

// Titles come from programs: control characters are not shown.
std::string printable(std::string_view title) {
    std::string out;
    for (const char c : title) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) out += c;
    }
    return out;
}

constexpr auto kSyncTimeout = std::chrono::milliseconds(150);
constexpr auto kForegroundPoll = std::chrono::milliseconds(250);
// After the output's frame, a key's echo, has been drawn.
constexpr auto kForegroundSettle = std::chrono::milliseconds(20);
constexpr auto kBellFlash = std::chrono::milliseconds(120);

}  // namespace

void App::attach_pane_events() {
    pane_events.clipboard_limit = static_cast<std::size_t>(config.input.clipboard_write_limit);
    if (config.input.clipboard_read) {
        pane_events.read_clipboard = [this]() -> std::optional<std::string> {
            if (!clipboard) return std::nullopt;
            return clipboard->get_text();
        };
    }
    for (Tab& tab : tab_bar.tabs)
        pane_events.attach(tab.root);
}

std::string App::tab_label(const Tab& tab, Clock::time_point now) {
    const Pane* pane = tab.root.find_pane(tab.focused);
    if (!pane) return tab.title;
    std::string title = printable(pane->terminal.title());
    if (title.empty()) {
        auto [it, added] = foreground_names.try_emplace(pane->id);
        ForegroundName& fg = it->second;
        // Never on the way from a key to its echo, and at most once per kForegroundPoll: after
        // output (a program that starts or ends leaves some, the echo of Return, a prompt) at
        // a timer, on other wakes at once.
        const bool echo_awaited = echo_key_at_ && now < *echo_key_at_ + kEchoWait;
        const bool stale = now < fg.read_at || now - fg.read_at >= kForegroundPoll;
        if (added || (fg.due && now >= *fg.due) ||
            (!fg.due && !fed_output_ && !echo_awaited && stale)) {
            fg.name = printable(foreground_program((pane->pty ? pane->pty->child_pid() : -1)));
            fg.read_at = now;
            fg.due.reset();
        } else if (!fg.due && (fed_output_ || echo_awaited)) {
            fg.due = std::max(fg.read_at + kForegroundPoll, now + kForegroundSettle);
        }
        if (fg.due) foreground_read_due = std::min(foreground_read_due.value_or(*fg.due), *fg.due);
        title = fg.name;
    }
    if (title.empty()) title = "shell";
    return title;
}

void App::handle_program_events(Clock::time_point now) {
    if (foreground_read_due && now >= *foreground_read_due) foreground_read_due.reset();
    std::vector<PaneId> live;
    for (std::size_t t = 0; t < tab_bar.tabs.size(); ++t) {
        Tab& tab = tab_bar.tabs[t];
        for (const PaneId id : tab.root.pane_ids()) {
            live.push_back(id);
            PaneEvents* events = pane_events.find(id);
            Pane* pane = tab.root.find_pane(id);
            if (!events || !pane) continue;
            if (!events->replies.empty()) {
                pane->write(events->replies);
                events->replies.clear();
            }
            if (events->clipboard) {
                if (clipboard) clipboard->set_text(*events->clipboard);
                events->clipboard.reset();
            }
            if (std::exchange(events->bell_rung, false)) {
                if (t != tab_bar.active) bell_panes.insert(id);
                if (config.bell.visual) {
                    bell_flash_until = now + kBellFlash;
                    bell_flash_pane = id;
                }
                if (window) window->request_attention();
            }
        }
        // A tab shown is a tab seen.
        if (t == tab_bar.active) {
            for (const PaneId id : tab.root.pane_ids())
                bell_panes.erase(id);
        }
        bool rang = false;
        for (const PaneId id : tab.root.pane_ids())
            rang = rang || bell_panes.count(id) > 0;
        std::string label = rang ? "* " : "";
        label += tab_label(tab, now);
        tab.title = std::move(label);
    }
    pane_events.prune(live);
    std::erase_if(foreground_names, [&](const auto& entry) {
        return std::find(live.begin(), live.end(), entry.first) == live.end();
    });
    for (auto it = bell_panes.begin(); it != bell_panes.end();) {
        it = std::find(live.begin(), live.end(), *it) == live.end() ? bell_panes.erase(it)
                                                                    : std::next(it);
    }

    // The window is named after the active tab's pane once its program has named it.
    std::string title = config.window.title;
    if (const Pane* pane = focused_pane()) {
        const std::string program_title = printable(pane->terminal.title());
        if (!program_title.empty()) title = program_title;
    }
    if (window && title != window_title) {
        window->set_title(title);
        window_title = title;
    }
}

void App::compose_program_marks(const Rect& area, const ViewMetrics& cells, Clock::time_point now,
                                std::vector<Vertex>& out) const {
    if (tab_bar.active >= tab_bar.tabs.size()) return;
    const Tab& tab = tab_bar.tabs[tab_bar.active];
    for (const PaneRect& r : tab.layout(area.x, area.y, area.width, area.height)) {
        if (hovered_link && hovered_link->pane == r.id) {
            const float y = r.y + static_cast<float>(hovered_link->row + 1) * cells.cell_height;
            const float x = r.x + static_cast<float>(hovered_link->start) * cells.cell_width;
            const float w =
                static_cast<float>(hovered_link->end - hovered_link->start) * cells.cell_width;
            build_divider(out, x, y - 1.0f, w, 1.0f);
        }
        if (r.id == bell_flash_pane && now < bell_flash_until) {
            constexpr float kEdge = 3.0f;
            build_divider(out, r.x, r.y, r.width, kEdge);
            build_divider(out, r.x, r.y + r.height - kEdge, r.width, kEdge);
            build_divider(out, r.x, r.y, kEdge, r.height);
            build_divider(out, r.x + r.width - kEdge, r.y, kEdge, r.height);
        }
    }
}

bool App::drawing_held(Clock::time_point now) {
    const Pane* pane = focused_pane();
    const PaneId id = pane ? pane->id : 0;
    if (!pane || !pane->terminal.modes().test(Mode::SynchronizedOutput)) {
        sync_started.reset();
        return false;
    }
    // A program that never ends its update is drawn anyway after the timeout.
    if (!sync_started || sync_started->first != id) sync_started = std::make_pair(id, now);
    return now - sync_started->second < kSyncTimeout;
}

std::optional<Clock::time_point> App::held_until() const {
    if (!sync_started) return std::nullopt;
    return sync_started->second + kSyncTimeout;
}

std::optional<std::string> App::start_directory() const {
    const Pane* pane = focused_pane();
    if (!pane) return std::nullopt;
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    if (auto path = input::local_path_from_file_uri(pane->terminal.cwd(), host)) {
        if (::access(path->c_str(), X_OK) == 0) return path;
    }
    // Shells that do not report their directory: the directory of the shell's process.
    const pid_t shell = (pane->pty ? pane->pty->child_pid() : -1);
    if (shell <= 0) return std::nullopt;
    const std::string link = proc_path(shell, "cwd");
    char buf[4096];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kelvra
