// Search mode: the query typed in the search bar, its matches and jumps to the current one.
#include <cstddef>
#include <string>
#include <utility>

#include "app/ui/app.hpp"
#include "base/utf8.hpp"

namespace kelvra {

namespace {

// Removes the last code point; stray continuation bytes go one at a time with their lead byte.
void pop_code_point(std::string& s) {
    if (s.empty()) return;
    std::size_t n = s.size() - 1;
    for (int k = 0; k < 3 && n > 0 && utf8::is_continuation(static_cast<unsigned char>(s[n])); ++k)
        --n;
    s.erase(n);
}

// Puts absolute line `line` at the top of the focused pane's viewport (the bottom view when the
// line is on the screen).
void jump_to_line(App& app, std::size_t line) {
    Pane* pane = app.focused_pane();
    if (!pane) return;
    pane->terminal.jump_to_line(line);
}

}  // namespace

void App::handle_search_key(const KeyPress& key) {
    if (!search) return;
    const bool has_text = key.text && !key.text->empty();
    switch (key.key.kind) {
        case LogicalKey::Kind::Character:
            if (!has_text) return;
            search->query += *key.text;
            update_search();
            search_jump_to_current();
            return;
        case LogicalKey::Kind::Named:
            switch (key.key.named) {
                case NamedKey::Enter:
                    if (keyboard.modifiers.shift) {
                        search_prev();
                    } else {
                        search_next();
                    }
                    return;
                case NamedKey::Backspace:
                    pop_code_point(search->query);
                    update_search();
                    return;
                case NamedKey::Escape:
                    search.reset();
                    resize_panes();
                    return;
                case NamedKey::Space:
                    // The space bar types into the query like any character; a query could
                    // otherwise never hold more than one word.
                    if (!has_text) return;
                    search->query += *key.text;
                    update_search();
                    search_jump_to_current();
                    return;
                default:
                    return;
            }
        case LogicalKey::Kind::Other:
            return;
    }
}

void App::update_search() {
    if (!search) return;
    const Pane* pane = std::as_const(*this).focused_pane();
    if (!pane) return;
    search->matches = pane->terminal.search(search->query);
    const std::size_t n = search->matches.size();
    if (n == 0) {
        search->current = 0;
    } else if (search->current >= n) {
        search->current = n - 1;
    }
}

void App::search_next() {
    if (!search || search->matches.empty()) return;
    search->current = (search->current + 1) % search->matches.size();
    jump_to_line(*this, search->matches[search->current].line);
}

void App::search_prev() {
    if (!search) return;
    const std::size_t n = search->matches.size();
    if (n != 0) search->current = (search->current > 0 ? search->current : n) - 1;
    if (search->current < n) jump_to_line(*this, search->matches[search->current].line);
}

void App::search_jump_to_current() {
    if (!search || search->current >= search->matches.size()) return;
    jump_to_line(*this, search->matches[search->current].line);
}

}  // namespace kelvra
