// Helpers shared by the pane tests: building trees by splits, describing them, waiting.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/mux/pane.hpp"

namespace kelvra::testing {

using namespace std::chrono_literals;

// Polls `cond` every few milliseconds until it holds or `limit` has passed.
inline bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit = 30s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Every test shell is /bin/sh, whatever SHELL says.
inline const PaneOptions kSh{std::string("/bin/sh"), 10000};

// A tree whose panes are named A, B, C, ... in creation order.
struct NamedTree {
    PaneNode root;
    std::vector<PaneId> ids;  // ids[k] is the pane named 'A' + k

    PaneId id(char name) const { return ids.at(static_cast<std::size_t>(name - 'A')); }
    char name(PaneId id) const {
        for (std::size_t k = 0; k < ids.size(); ++k) {
            if (ids[k] == id) return static_cast<char>('A' + k);
        }
        return '?';
    }
};

struct SplitOp {
    char target;
    SplitDirection direction;
};

// Starts with pane A, then splits the named pane for each op; the new pane takes the next name.
inline NamedTree build_tree(const std::vector<SplitOp>& ops, std::size_t cols = 80,
                            std::size_t rows = 24) {
    NamedTree t{PaneNode::new_leaf(cols, rows, kSh), {}};
    t.ids.push_back(t.root.pane_ids().front());
    for (const SplitOp& op : ops) {
        auto made = t.root.split(t.id(op.target), op.direction, cols, rows);
        t.ids.push_back(made.value());
    }
    return t;
}

// "H(A,V(B,C))": H a side-by-side split, V a stacked one.
inline std::string describe(const NamedTree& t, const PaneNode& n) {
    if (const auto* leaf = n.as_leaf()) return std::string(1, t.name(leaf->pane.id));
    const auto& s = *n.as_split();
    return std::string(s.direction == SplitDirection::SideBySide ? "H(" : "V(") +
           describe(t, *s.first) + "," + describe(t, *s.second) + ")";
}
inline std::string describe(const NamedTree& t) {
    return describe(t, t.root);
}

inline std::string names(const NamedTree& t, const std::vector<PaneId>& ids) {
    std::string out;
    for (PaneId id : ids)
        out += t.name(id);
    return out;
}

// The state letter of a process from /proc ('Z' for a zombie), or 0 when it is gone.
inline char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size()) return 0;
    return line[paren + 2];
}

// Text of one screen row with trailing blanks removed.
inline std::string row_text(const Terminal& t, std::size_t row) {
    std::string out;
    for (const Cell& c : t.screen_row(row)) {
        out += c.ch < 0x80 ? static_cast<char>(c.ch) : '?';
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

inline std::string screen_text(const Terminal& t) {
    std::string out;
    for (std::size_t r = 0; r < t.rows(); ++r)
        out += row_text(t, r) + "\n";
    return out;
}

}  // namespace kelvra::testing
