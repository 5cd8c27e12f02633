// Frame composition: the App's visible state turned into one vertex list per frame.
#include "app/ui/frame.hpp"

#include "core/unicode.hpp"
#include "renderer/glyph_cache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace kelvra {

namespace {

// Text halfway to its background: readable, but plainly not where the keys go.
Rgba faded_colour(const Rgba& fg, const Rgba& bg) {
    return {(fg[0] + bg[0]) * 0.5f, (fg[1] + bg[1]) * 0.5f, (fg[2] + bg[2]) * 0.5f, fg[3]};
}

constexpr Rgba kPalette[16] = {
    {0.1f, 0.1f, 0.12f, 1.0f},   {0.8f, 0.22f, 0.22f, 1.0f},  {0.36f, 0.72f, 0.36f, 1.0f},
    {0.8f, 0.68f, 0.28f, 1.0f},  {0.36f, 0.5f, 0.82f, 1.0f},  {0.68f, 0.4f, 0.72f, 1.0f},
    {0.34f, 0.7f, 0.72f, 1.0f},  {0.72f, 0.72f, 0.74f, 1.0f}, {0.4f, 0.4f, 0.42f, 1.0f},
    {0.92f, 0.36f, 0.36f, 1.0f}, {0.48f, 0.86f, 0.48f, 1.0f}, {0.94f, 0.82f, 0.4f, 1.0f},
    {0.5f, 0.64f, 0.94f, 1.0f},  {0.82f, 0.54f, 0.86f, 1.0f}, {0.48f, 0.84f, 0.86f, 1.0f},
    {0.92f, 0.92f, 0.94f, 1.0f},
};

float cube_level(int k) {
    return k == 0 ? 0.0f : static_cast<float>(55 + 40 * k) / 255.0f;
}

Rgba rgb_color(const Color& c) {
    return {static_cast<float>(c.r) / 255.0f, static_cast<float>(c.g) / 255.0f,
            static_cast<float>(c.b) / 255.0f, 1.0f};
}

void put_text(std::vector<RenderCell>& row, std::size_t& col, const std::u32string& text,
              const Rgba& fg, const Rgba& bg) {
    for (char32_t ch : text) {
        if (col >= row.size()) return;
        row[col++] = RenderCell{ch, fg, bg};
    }
}

std::u32string ascii(const std::string& s) {
    return std::u32string(s.begin(), s.end());
}

Rgba themed_color(std::uint8_t n, const CellColors& defaults) {
    return n < 16 && defaults.palette ? (*defaults.palette)[n] : indexed_color(n);
}

// --- The row cache: whether a row's inputs are those it was composed from. ---

// What the glyph cache has done that can move a glyph's quads: each count only grows, so an
// equal sum means none of them changed.
std::uint64_t glyph_stamp(const GlyphAtlas& atlas) {
    if (!atlas.cache) return 0;
    GlyphCache& c = *atlas.cache;
    return c.rasterized() + c.mask_pages().evictions() + c.color_pages().evictions();
}

bool same_colors(const CellColors& a, const CellColors& b) {
    return a.background == b.background && a.foreground == b.foreground &&
           a.bold_foreground == b.bold_foreground && a.cursor == b.cursor &&
           a.palette == b.palette && a.selection_background == b.selection_background &&
           a.selection_foreground == b.selection_foreground;
}

ComposeInputs compose_inputs(const GlyphAtlas& a, const CellColors& theme) {
    ComposeInputs in;
    in.cell_width = a.cell_width;
    in.cell_height = a.cell_height;
    in.pixel_size = a.pixel_size;
    in.underline_y = a.underline_y;
    in.underline_thickness = a.underline_thickness;
    in.strikeout_y = a.strikeout_y;
    in.strikeout_thickness = a.strikeout_thickness;
    in.glyphs = a.glyphs;
    in.cache = a.cache;
    in.has_cache = a.cache != nullptr;
    in.ligatures = a.cache && a.cache->ligatures();
    in.theme = theme;
    return in;
}

bool same_inputs(const ComposeInputs& in, const GlyphAtlas& a, const CellColors& theme) {
    // The same cache object, not one made since at the same address.
    const bool same_cache = in.has_cache == (a.cache != nullptr) &&
                            !in.cache.owner_before(a.cache) && !a.cache.owner_before(in.cache);
    return same_cache && in.cell_width == a.cell_width && in.cell_height == a.cell_height &&
           in.pixel_size == a.pixel_size && in.underline_y == a.underline_y &&
           in.underline_thickness == a.underline_thickness && in.strikeout_y == a.strikeout_y &&
           in.strikeout_thickness == a.strikeout_thickness &&
           in.ligatures == (a.cache && a.cache->ligatures()) && in.glyphs == a.glyphs &&
           same_colors(in.theme, theme);
}

// Whether the row's first cells.size() cells (blanks past what it holds) are `cells`.
bool same_cells(const Row& row, std::span<const Cell> cells) {
    const std::size_t n = cells.size();
    if (!row.packed() && row.size() >= n) {
        // Cells are 16 bytes without padding: a screen row compares as one block.
        return n == 0 || std::memcmp(row.data(), cells.data(), n * sizeof(Cell)) == 0;
    }
    for (std::size_t x = 0; x < n; ++x) {
        if (!(row.at_or_blank(x) == cells[x])) return false;
    }
    return true;
}

void copy_cells(const Row& row, std::vector<Cell>& cells, std::size_t n) {
    cells.resize(n);
    if (!row.packed() && row.size() >= n) {
        if (n != 0) std::memcpy(cells.data(), row.data(), n * sizeof(Cell));
        return;
    }
    for (std::size_t x = 0; x < n; ++x)
        cells[x] = row.at_or_blank(x);
}

const CellExtra& extra_or_none(const Terminal& term, const Cell& cell) {
    static const CellExtra kNone;
    const CellExtra* e = term.extra(cell);
    return e ? *e : kNone;
}

// The extras of equal cells still hold what they held.
bool same_extras(const Terminal& term, const CachedRow& row) {
    for (const auto& [x, e] : row.extras) {
        if (!(extra_or_none(term, row.cells[x]) == e)) return false;
    }
    return true;
}

// The glyph cache pages a row's vertices draw from.
void collect_pages(std::span<const Vertex> vertices, std::vector<std::uint32_t>& pages) {
    pages.clear();
    for (std::size_t i = 0; i < vertices.size(); i += 6) {
        const Vertex& v = vertices[i];
        if (v.is_bg != kQuadMask && v.is_bg != kQuadColor) continue;
        std::uint32_t p = static_cast<std::uint32_t>(v.page);
        if (v.is_bg == kQuadColor) p |= CachedRow::kColorPage;
        if (std::find(pages.begin(), pages.end(), p) == pages.end()) pages.push_back(p);
    }
}

// A reused row keeps its pages for this frame, as building it would have: a glyph new in this
// frame must not empty a page that vertices already in the frame draw from.
void touch_pages(const GlyphAtlas& atlas, const std::vector<std::uint32_t>& pages) {
    if (!atlas.cache) return;
    for (std::uint32_t p : pages) {
        AtlasPages& kind =
            p & CachedRow::kColorPage ? atlas.cache->color_pages() : atlas.cache->mask_pages();
        const std::uint32_t page = p & ~CachedRow::kColorPage;
        if (page < kind.page_count()) kind.touch(page);
    }
}

}  // namespace

Rgba indexed_color(std::uint8_t n) {
    if (n < 16) return kPalette[n];
    if (n <= 231) {
        const int m = n - 16;
        return {cube_level(m / 36), cube_level((m / 6) % 6), cube_level(m % 6), 1.0f};
    }
    const float v = static_cast<float>(8 + 10 * (n - 232)) / 255.0f;
    return {v, v, v, 1.0f};
}

Rgba cell_foreground(const Cell& cell, const CellColors& defaults) {
    switch (cell.fg.kind) {
        case Color::Kind::Default:
            return cell.bold() ? defaults.bold_foreground : defaults.foreground;
        case Color::Kind::Indexed: {
            std::uint8_t n = cell.fg.index();
            if (cell.bold() && n < 8) n = static_cast<std::uint8_t>(n + 8);
            return themed_color(n, defaults);
        }
        case Color::Kind::Rgb:
            return rgb_color(cell.fg);
    }
    return defaults.foreground;
}

Rgba cell_background(const Cell& cell, const CellColors& defaults) {
    switch (cell.bg.kind) {
        case Color::Kind::Default:
            return defaults.background;
        case Color::Kind::Indexed:
            return themed_color(cell.bg.index(), defaults);
        case Color::Kind::Rgb:
            return rgb_color(cell.bg);
    }
    return defaults.background;
}

RenderCell render_cell(const Cell& cell, const CellExtra* extra, const Rgba& fg, const Rgba& bg) {
    RenderCell rc{cell.ch, fg, bg};
    rc.width = cell.wide() ? 2 : cell.spacer() ? 0 : 1;
    if (extra) {
        rc.extra = extra->cluster;
        switch (extra->underline_color.kind) {
            case Color::Kind::Default:
                break;  // alpha 0: the renderer uses the foreground
            case Color::Kind::Indexed:
                rc.underline_color = indexed_color(extra->underline_color.index());
                break;
            case Color::Kind::Rgb:
                rc.underline_color = rgb_color(extra->underline_color);
                break;
        }
    }
    rc.style = cell.bold() ? (cell.italic() ? FontStyle::BoldItalic : FontStyle::Bold)
                           : (cell.italic() ? FontStyle::Italic : FontStyle::Regular);
    rc.underline = cell.underline();
    rc.strikethrough = cell.strike();
    rc.overline = cell.overline();
    rc.dim = cell.dim();
    rc.hidden = cell.hidden();
    return rc;
}

bool cursor_blink_on(Clock::time_point last_key, Clock::time_point now) {
    const auto t = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_key).count();
    if (t < 0) return true;  // a key stamped after this frame's clock reading: just pressed
    // An idle window needs no wake-ups: the blink stops, the cursor shown.
    if (t >= kBlinkPeriod.count()) return true;
    return (t / kBlinkPhase.count()) % 2 == 0;
}

std::vector<RenderCell> tab_bar_row(const TabBar& bar, std::uint32_t columns) {
    std::vector<RenderCell> row(columns, RenderCell{U' ', colors::kTabBarFg, colors::kTabBarBg});
    std::size_t col = 0;
    for (std::size_t i = 0; i < bar.tabs.size() && col < row.size(); ++i) {
        const bool active = i == bar.active;
        std::u32string label(1, U' ');
        label.append(ascii(std::to_string(i + 1)));
        label.push_back(U' ');
        for (char32_t c : decode_utf8(bar.tabs[i].title))
            label.push_back(c);
        label.push_back(U' ');
        put_text(row, col, label, active ? colors::kActiveTabFg : colors::kTabBarFg,
                 active ? colors::kActiveTabBg : colors::kTabBarBg);
        if (col < row.size())
            row[col++] = RenderCell{U'|', colors::kSeparatorFg, colors::kTabBarBg};
    }
    return row;
}

std::string search_count_text(const SearchState& search) {
    if (!search.matches.empty())
        return std::to_string(search.current + 1) + "/" + std::to_string(search.matches.size());
    if (!search.query.empty()) return "0/0";
    return {};
}

std::vector<RenderCell> search_bar_row(const SearchState& search, std::uint32_t columns) {
    std::vector<RenderCell> row(columns,
                                RenderCell{U' ', colors::kSearchBarFg, colors::kSearchBarBg});
    const std::u32string query = decode_utf8(search.query);
    std::u32string text = U" Find: ";
    text.append(query.begin(), query.end());
    text += U"  ";
    text += ascii(search_count_text(search));
    std::size_t col = 0;
    put_text(row, col, text, colors::kSearchBarFg, colors::kSearchBarBg);
    const std::size_t caret = 7 + query.size();
    if (caret < row.size()) row[caret].bg = colors::kCaretBg;
    return row;
}

std::string paste_question(const std::string& text) {
    std::size_t lines = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' || (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')))
            ++lines;
    }
    if (!text.empty() && (text.back() == '\n' || text.back() == '\r')) --lines;
    std::string q = " Paste ";
    q += std::to_string(lines);
    q += lines == 1 ? " line" : " lines";
    q += " that would run as commands? Return: paste, any other key: cancel";
    return q;
}

void App::compose_frame(const GlyphAtlas& atlas, float surface_w, float surface_h,
                        Clock::time_point now, std::vector<Vertex>& out,
                        std::vector<std::size_t>* pieces) const {
    FrameAssembly frame;
    frame.begin();
    compose_frame(atlas, surface_w, surface_h, now, frame);
    frame.finish();
    flatten(frame, out, pieces);
}

void App::compose_frame(const GlyphAtlas& atlas, float surface_w, float surface_h,
                        Clock::time_point now, FrameAssembly& frame) const {
    // Pieces: every row on its own, and each of the other parts; a part that is absent still
    // ends its (empty) piece, so that it appearing damages only where it shows. The parts other
    // than rows are small and composed every frame into the scratch list.
    std::vector<Vertex>& out = frame.scratch();
    const auto end_piece = [&] { frame.end_piece(); };
    // A part that cuts itself in pieces (a grid of rows).
    std::vector<std::size_t> part_ends;
    const auto end_pieces = [&] {
        for (const std::size_t end : part_ends)
            frame.end_piece_at(end);
        part_ends.clear();
    };
    const float ch = atlas.cell_height;
    const std::uint32_t columns = cells_fitting(atlas, surface_w, surface_h).first;
    const Tab& tab = tab_bar.tabs[tab_bar.active];

    // Bar heights from this atlas, so that composition agrees with the size it is given.
    const float tab_h = tab_bar.tabs.size() >= 2 ? ch + 4.0f : 0.0f;
    const float search_h = search ? ch + 4.0f : 0.0f;
    const Rect area = inset(Rect{0.0f, tab_h, surface_w, surface_h - tab_h - search_h}, padding());

    // The padding shows the cells' background.
    if (area.x > 0.0f) build_rect(0.0f, 0.0f, surface_w, surface_h, theme.background, out);
    end_piece();
    if (tab_bar.tabs.size() >= 2) {
        const std::vector<std::vector<RenderCell>> grid{tab_bar_row(tab_bar, columns)};
        build_vertices(atlas, grid, out, 0.0f, 0.0f, &part_ends);
        end_pieces();
    }

    const CellColors& defaults = theme;
    // Blinking text follows the cursor's blink: it blinks for a while after a key and then
    // stays shown, so that an idle window needs no wake-ups for it either. Only the cursor's
    // blink timer wakes the loop: without it (blink off in the settings, a program's steady
    // cursor) the text stays shown rather than freeze in a hidden phase.
    const bool blink_shown = !cursor_blinks() || cursor_blink_on(keyboard.last_key_time, now);
    const auto rects = tab.layout(area.x, area.y, area.width, area.height);
    // Rows composed last frame stay valid only with the same metrics, glyphs and colours.
    if (!row_cache.inputs || !same_inputs(*row_cache.inputs, atlas, theme)) {
        row_cache.panes.clear();
        row_cache.inputs = compose_inputs(atlas, theme);
    }
    for (auto& [id, cached] : row_cache.panes)
        cached.seen = false;
    std::vector<RenderCell> line;                           // the row being composed
    std::size_t row_room = 0;                               // vertices of the longest row built
    std::vector<std::uint32_t> selected;                    // this row's selection edges
    std::vector<std::pair<std::size_t, bool>> row_matches;  // this row's search matches
    struct ViewMatch {
        std::size_t y, column;
        bool current;
    };
    std::vector<ViewMatch> view_matches;
    for (const PaneRect& r : rects) {
        build_rect(r.x, r.y, r.width, r.height, theme.background, out);
        end_piece();
        const Pane* pane = tab.root.find_pane(r.id);
        if (!pane) continue;
        const Terminal& term = pane->terminal;
        const bool focused = r.id == tab.focused;
        // Where the keys go the cursor is solid (and blinks); elsewhere it is a still outline.
        const bool typing_here = focused && view.window_focused;
        const bool show_cursor =
            term.cursor().visible && term.view_offset() == 0 &&
            (!typing_here || !cursor_blinks() || cursor_blink_on(keyboard.last_key_time, now));
        const bool block_cursor =
            show_cursor && typing_here && term.cursor().shape == CursorShape::Block;
        // Beside the focused pane the others fade, when the settings ask for it.
        const bool faded = !focused && rects.size() > 1 && config.window.pane_focus == "dim";
        const bool use_selection = focused && selection.has_value();
        const Selection sel = use_selection ? normalized(*selection) : Selection{};
        const bool highlight = focused && search && !search->query.empty();
        const std::size_t query_len = highlight ? decode_utf8(search->query).size() : 0;
        const std::size_t top = term.scrollback_size() - term.view_offset();
        const std::size_t top_line = view_top_line(term);
        const std::size_t cols = term.cols();

        const auto rows = term.visible_grid();
        CachedPane& cached = row_cache.panes[r.id];
        if (cached.x != r.x || cached.y != r.y || cached.cols != cols || cached.faded != faded ||
            cached.rows.size() != rows.size()) {
            cached = CachedPane{r.x, r.y, cols, faded, false, {}};
            cached.rows.resize(rows.size());
        }
        cached.seen = true;
        // The matches in view by row, each row's in the list's order (the first one covering a
        // cell colours it).
        view_matches.clear();
        if (highlight) {
            for (std::size_t i = 0; i < search->matches.size(); ++i) {
                const Match& m = search->matches[i];
                if (m.line >= top && m.line < top + term.rows())
                    view_matches.push_back({m.line - top, m.column, i == search->current});
            }
            std::stable_sort(view_matches.begin(), view_matches.end(),
                             [](const ViewMatch& a, const ViewMatch& b) { return a.y < b.y; });
        }
        auto next_match = view_matches.begin();
        const std::uint32_t cursor_x = static_cast<std::uint32_t>(
            std::min<std::size_t>(term.cursor().x, CachedRow::kNoCursor - 1));

        for (std::size_t y = 0; y < rows.size(); ++y) {
            const Row& src = *rows[y];
            CachedRow& row = cached.rows[y];
            selected.clear();
            if (use_selection) {
                // Up to cols: a wide character in the last column is selected by the next.
                bool in = false;
                for (std::size_t x = 0; x <= cols; ++x) {
                    if (selection_contains(sel, x, top_line + y) != in) {
                        in = !in;
                        selected.push_back(static_cast<std::uint32_t>(x));
                    }
                }
            }
            row_matches.clear();
            while (next_match != view_matches.end() && next_match->y < y)
                ++next_match;
            for (; next_match != view_matches.end() && next_match->y == y; ++next_match)
                row_matches.emplace_back(next_match->column, next_match->current);
            const std::uint32_t row_cursor =
                block_cursor && term.cursor().y == y ? cursor_x : CachedRow::kNoCursor;

            if (row.valid && row.glyph_stamp == glyph_stamp(atlas) &&
                row.block_cursor == row_cursor && (!row.blinks || row.blink_shown == blink_shown) &&
                row.selected == selected && row.matches == row_matches &&
                (row_matches.empty() || row.query_length == query_len) &&
                same_cells(src, row.cells) && same_extras(term, row)) {
                frame.add_piece(row.vertices, row.stamp);
                touch_pages(atlas, row.pages);
                continue;
            }

            // Scrollback rows may hold fewer cells than the screen is wide: the rest is blank.
            copy_cells(src, row.cells, cols);
            row.extras.clear();
            row.blinks = false;
            line.resize(cols);
            for (std::size_t x = 0; x < cols; ++x) {
                const Cell& cell = row.cells[x];
                Rgba fg = cell_foreground(cell, defaults);
                Rgba bg = cell_background(cell, defaults);
                if (cell.inverse()) std::swap(fg, bg);
                // A wide character shows selected whole when either half is.
                const bool selected_cell =
                    use_selection &&
                    (selection_contains(sel, x, top_line + y) ||
                     (cell.spacer() && x > 0 && selection_contains(sel, x - 1, top_line + y)) ||
                     (cell.wide() && selection_contains(sel, x + 1, top_line + y)));
                if (selected_cell) {
                    if (defaults.selection_background) {
                        bg = *defaults.selection_background;
                        if (defaults.selection_foreground) fg = *defaults.selection_foreground;
                    } else {
                        std::swap(fg, bg);
                    }
                }
                for (const auto& [column, current] : row_matches) {
                    if (column <= x && x < column + query_len) {
                        fg = colors::kMatchFg;
                        bg = current ? colors::kCurrentMatchBg : colors::kOtherMatchBg;
                        break;
                    }
                }
                // A focused block cursor inverts its cell; other shapes are drawn over it.
                if (block_cursor && x == term.cursor().x && y == term.cursor().y) {
                    fg = theme.background;
                    bg = theme.cursor;
                }
                if (faded) fg = faded_colour(fg, bg);
                const CellExtra* extra = term.extra(cell);
                if (cell.extra != 0)
                    row.extras.emplace_back(static_cast<std::uint32_t>(x),
                                            extra ? *extra : CellExtra{});
                line[x] = render_cell(cell, extra, fg, bg);
                if (cell.blink()) {
                    row.blinks = true;
                    if (!blink_shown) {
                        line[x].hidden = true;  // its background stays
                        line[x].underline = UnderlineStyle::None;
                        line[x].strikethrough = line[x].overline = false;
                    }
                }
            }
            // Cells in the pane's background show the rectangle under them.
            row.vertices.clear();
            // A row built afresh (the cache emptied) takes the room of the last one built.
            if (row.vertices.capacity() < row_room) row.vertices.reserve(row_room);
            build_row(atlas, line, row.vertices, r.x, r.y + ch * static_cast<float>(y),
                      y + 1 == rows.size(), theme.background);
            row_room = std::max(row_room, row.vertices.size());
            row.stamp = FrameAssembly::new_stamp();
            frame.add_piece(row.vertices, row.stamp);
            collect_pages(row.vertices, row.pages);
            row.glyph_stamp = glyph_stamp(atlas);
            row.blink_shown = blink_shown;
            row.selected = selected;
            row.matches = row_matches;
            row.query_length = query_len;
            row.block_cursor = row_cursor;
            row.valid = true;
        }
        if (show_cursor && !block_cursor && term.cursor().y < rows.size() &&
            term.cursor().x < cols) {
            const Cell under = rows[term.cursor().y]->at_or_blank(term.cursor().x);
            const CursorStyle style = !typing_here ? CursorStyle::HollowBlock
                                      : term.cursor().shape == CursorShape::Underline
                                          ? CursorStyle::Underline
                                          : CursorStyle::Bar;
            build_cursor(atlas, r.x + atlas.cell_width * static_cast<float>(term.cursor().x),
                         r.y + atlas.cell_height * static_cast<float>(term.cursor().y),
                         under.wide() ? 2 : 1, style, theme.cursor, out);
        }
        end_piece();
    }
    // Panes no longer shown (closed, or in another tab) keep nothing.
    std::erase_if(row_cache.panes, [](const auto& kv) { return !kv.second.seen; });

    for (std::size_t i = 0; i < rects.size(); ++i) {
        for (std::size_t j = i + 1; j < rects.size(); ++j) {
            const PaneRect& a = rects[i];
            const PaneRect& b = rects[j];
            if (std::fabs(a.x + a.width - b.x) < 2.0f)
                build_divider(out, a.x + a.width, std::min(a.y, b.y), 1.0f,
                              std::max(a.height, b.height));
            if (std::fabs(a.y + a.height - b.y) < 2.0f)
                build_divider(out, std::min(a.x, b.x), a.y + a.height, std::max(a.width, b.width),
                              1.0f);
        }
    }
    if (rects.size() > 1 && config.window.pane_focus == "edges") {
        // The one-pixel gaps around the focused pane, where they lie inside the content area.
        for (const PaneRect& r : rects) {
            if (r.id != tab.focused) continue;
            const Rgba lit = theme.cursor;
            if (r.x > area.x + 0.5f) build_rect(r.x - 1.0f, r.y, 1.0f, r.height, lit, out);
            if (r.x + r.width < area.x + area.width - 0.5f)
                build_rect(r.x + r.width, r.y, 1.0f, r.height, lit, out);
            if (r.y > area.y + 0.5f) build_rect(r.x, r.y - 1.0f, r.width, 1.0f, lit, out);
            if (r.y + r.height < area.y + area.height - 0.5f)
                build_rect(r.x, r.y + r.height, r.width, 1.0f, lit, out);
        }
    }
    end_piece();

    if (search) {
        const std::vector<std::vector<RenderCell>> bar{search_bar_row(*search, columns)};
        build_vertices(atlas, bar, out, 0.0f, std::max(0.0f, surface_h - search_h), &part_ends);
        end_pieces();
    }

    compose_program_marks(
        area, ViewMetrics{atlas.cell_width, atlas.cell_height, surface_w, surface_h}, now, out);
    end_piece();

    if (pending_paste) {
        // The question before a paste that would run commands, over the last row.
        std::vector<RenderCell> row(columns,
                                    RenderCell{U' ', colors::kSearchBarFg, colors::kSearchBarBg});
        std::size_t col = 0;
        put_text(row, col, ascii(paste_question(*pending_paste)), colors::kSearchBarFg,
                 colors::kSearchBarBg);
        const std::vector<std::vector<RenderCell>> bar{std::move(row)};
        build_vertices(atlas, bar, out, 0.0f, std::max(0.0f, surface_h - ch - 4.0f), &part_ends);
        end_pieces();
    }

    if (!config_banner.empty()) {
        // A problem with the settings file, over the top row until the file is fixed.
        std::vector<RenderCell> row(columns,
                                    RenderCell{U' ', colors::kBannerFg, colors::kBannerBg});
        std::size_t col = 0;
        put_text(row, col, decode_utf8(config_banner), colors::kBannerFg, colors::kBannerBg);
        const std::vector<std::vector<RenderCell>> bar{std::move(row)};
        build_vertices(atlas, bar, out, 0.0f, tab_h, &part_ends);
        end_pieces();
    }

    if (ai.overlay.suggestion()) compose_overlay(atlas, surface_w, surface_h, out);
    end_piece();
}

}  // namespace kelvra
