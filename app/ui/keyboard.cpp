// Key presses: overlay, shortcuts, scrollback keys, search mode, then the shell.
#include "app/ui/keyboard.hpp"

#include <algorithm>

#include "app/ui/app.hpp"

namespace kelvra {

std::string key_to_bytes(const LogicalKey& key, const std::optional<std::string>& text) {
    switch (key.kind) {
        case LogicalKey::Kind::Named:
            switch (key.named) {
                case NamedKey::Enter:
                    return "\r";
                case NamedKey::Tab:
                    return "\t";
                case NamedKey::Space:
                    return " ";
                case NamedKey::ArrowUp:
                    return "\x1b[A";
                case NamedKey::ArrowDown:
                    return "\x1b[B";
                case NamedKey::ArrowRight:
                    return "\x1b[C";
                case NamedKey::ArrowLeft:
                    return "\x1b[D";
                case NamedKey::Home:
                    return "\x1b[H";
                case NamedKey::End:
                    return "\x1b[F";
                case NamedKey::PageUp:
                    return "\x1b[5~";
                case NamedKey::PageDown:
                    return "\x1b[6~";
                case NamedKey::Insert:
                    return "\x1b[2~";
                case NamedKey::Delete:
                    return "\x1b[3~";
                case NamedKey::Backspace:
                    return "\x7f";
                case NamedKey::Escape:
                    return "\x1b";
                default:
                    return {};
            }
        case LogicalKey::Kind::Character:
            return text.value_or(std::string());
        case LogicalKey::Kind::Other:
            return {};
    }
    return {};
}

namespace {

enum class Shortcut {
    None,
    ZoomIn,
    ZoomOut,
    ZoomReset,
    SplitSide,
    SplitStacked,
    NewTab,
    Close,
    FocusNext,
    FocusPrev,
    Search,
    SearchNext,
    SearchPrev,
    Copy,
    Paste,
    SelectTab,
};

Shortcut shortcut_for(const std::string& k, bool shift) {
    if (k == "=" || k == "+") return Shortcut::ZoomIn;
    if (k == "-") return Shortcut::ZoomOut;
    if (k == "0") return Shortcut::ZoomReset;
    if (k == "d") return shift ? Shortcut::SplitStacked : Shortcut::SplitSide;
    if (k == "D") return shift ? Shortcut::SplitStacked : Shortcut::None;
    if (k == "t") return Shortcut::NewTab;
    if (k == "w") return Shortcut::Close;
    if (k == "]") return Shortcut::FocusNext;
    if (k == "[") return Shortcut::FocusPrev;
    if (k == "f") return Shortcut::Search;
    if (k == "g") return shift ? Shortcut::SearchPrev : Shortcut::SearchNext;
    if (k == "G") return shift ? Shortcut::SearchPrev : Shortcut::None;
    if (k == "c") return Shortcut::Copy;
    if (k == "v") return Shortcut::Paste;
    if (k.size() == 1 && k[0] >= '1' && k[0] <= '9') return Shortcut::SelectTab;
    return Shortcut::None;
}

}  // namespace

void App::handle_key(const KeyPress& key) {
    if (ai_suggestion && overlay_key(key)) return;

    if (modifiers.super_key && key.key.kind == LogicalKey::Kind::Character) {
        const std::string& k = key.key.character;
        Tab& tab = tab_bar.tabs[tab_bar.active];
        switch (shortcut_for(k, modifiers.shift)) {
            case Shortcut::None:
                break;
            case Shortcut::ZoomIn:
                font_size = std::min(font_size + 2.0f, 60.0f);
                zoom();
                return;
            case Shortcut::ZoomOut:
                font_size = std::max(font_size - 2.0f, 10.0f);
                zoom();
                return;
            case Shortcut::ZoomReset:
                font_size = 14.0f;
                zoom();
                return;
            case Shortcut::SplitSide:
            case Shortcut::SplitStacked: {
                const bool side = shortcut_for(k, modifiers.shift) == Shortcut::SplitSide;
                if (view_metrics()) {
                    const Rect area = content_area();
                    const auto [cols, rows] = side ? grid_size_for(area.width * 0.5f, area.height)
                                                   : grid_size_for(area.width, area.height * 0.5f);
                    const auto id = tab.root.split(
                        tab.focused, side ? SplitDirection::SideBySide : SplitDirection::Stacked,
                        cols, rows);
                    if (id) tab.focused = *id;
                }
                resize_panes();
                return;
            }
            case Shortcut::NewTab:
                if (view_metrics()) {
                    const auto [cols, rows] = grid_size();
                    tab_bar.new_tab(cols, rows);
                }
                return;
            case Shortcut::Close:
                if (!tab.close_focused() && !tab_bar.close_active_tab()) exit_requested = true;
                return;
            case Shortcut::FocusNext:
                tab.focus_next();
                return;
            case Shortcut::FocusPrev:
                tab.focus_prev();
                return;
            case Shortcut::Search:
                if (!search) search = SearchState{};
                return;
            case Shortcut::SearchNext:
                search_next();
                return;
            case Shortcut::SearchPrev:
                search_prev();
                return;
            case Shortcut::Copy:
                copy_selection();
                return;
            case Shortcut::Paste:
                paste();
                return;
            case Shortcut::SelectTab: {
                const std::size_t index = static_cast<std::size_t>(k[0] - '1');
                if (index < tab_bar.tabs.size()) tab_bar.active = index;
                return;
            }
        }
    }

    if (modifiers.shift && key.key.kind == LogicalKey::Kind::Named &&
        (key.key.named == NamedKey::PageUp || key.key.named == NamedKey::PageDown)) {
        scroll_half_page(key.key.named == NamedKey::PageUp);
        return;
    }

    if (search) {
        handle_search_key(key);
        return;
    }

    selection.reset();
    Pane* pane = focused_pane();
    if (!pane) return;
    const std::string bytes = key_to_bytes(key.key, key.text);
    if (bytes.empty()) return;
    ai_suggestion.reset();
    pane->write(bytes);
}

void App::scroll_half_page(bool up) {
    Pane* pane = focused_pane();
    if (!pane) return;
    const std::size_t half = std::max<std::size_t>(pane->terminal.rows / 2, 1);
    if (up) {
        pane->terminal.scroll_viewport_up(half);
    } else {
        pane->terminal.scroll_viewport_down(half);
    }
}

}  // namespace kelvra
