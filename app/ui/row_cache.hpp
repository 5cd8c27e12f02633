// The rows of each pane as composed in the last frame, with everything they were composed
// from: a row whose inputs are all unchanged takes its vertices from here instead of being
// converted and built again (an echo changes one row of many).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/mux/pane.hpp"
#include "app/ui/theme.hpp"
#include "core/terminal.hpp"
#include "renderer/atlas.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

// One row of a pane and what it was composed from.
struct CachedRow {
    static constexpr std::uint32_t kNoCursor = 0xFFFFFFFF;
    bool valid = false;
    std::vector<Cell> cells;  // the pane's width of them, blanks past a short scrollback row
    // The side-table entries of the cells that have one: column, cluster and underline colour
    // (an entry number may be reused for other contents).
    std::vector<std::pair<std::uint32_t, CellExtra>> extras;
    bool blinks = false;      // a cell has the blink attribute: the blink phase matters
    bool blink_shown = true;  // the phase it was composed in
    // Columns 0..width where the selection starts or stops holding, in order.
    std::vector<std::uint32_t> selected;
    // Search matches on the row in the order of the list: column and whether it is the current.
    std::vector<std::pair<std::size_t, bool>> matches;
    std::size_t query_length = 0;
    std::uint32_t block_cursor = kNoCursor;  // column of the focused block cursor
    // What the glyph cache had done when the vertices were built (glyphs rasterised, pages
    // emptied): after anything more, quads of the same glyphs may lie elsewhere.
    std::uint64_t glyph_stamp = 0;
    std::vector<Vertex> vertices;
    // Names these vertices in a frame (renderer/frame_assembly.hpp): new each time they are
    // built (FrameAssembly::new_stamp).
    std::uint64_t stamp = 0;
    // The glyph cache pages the vertices draw from (a colour page has kColorPage set): kept
    // by every frame that reuses them, as the frame that built them kept them.
    static constexpr std::uint32_t kColorPage = 0x80000000u;
    std::vector<std::uint32_t> pages;
};

// One pane's rows; they are all dropped when its place, width, height or fading changes.
struct CachedPane {
    float x = 0, y = 0;
    std::size_t cols = 0;
    bool faded = false;
    bool seen = false;  // composed in the current frame
    std::vector<CachedRow> rows;
};

// What every row depends on: the cell metrics and ASCII sheet, the glyph cache, the colours.
struct ComposeInputs {
    float cell_width = 0, cell_height = 0, pixel_size = 0;
    float underline_y = 0, underline_thickness = 0, strikeout_y = 0, strikeout_thickness = 0;
    std::array<std::optional<GlyphInfo>, GlyphAtlas::kGlyphCount> glyphs{};
    std::weak_ptr<GlyphCache> cache;
    bool has_cache = false;
    bool ligatures = false;
    CellColors theme;
};

struct RowCache {
    std::optional<ComposeInputs> inputs;  // none: nothing composed yet
    std::map<PaneId, CachedPane> panes;
    // The next frame is composed from scratch.
    void clear() {
        inputs.reset();
        panes.clear();
    }
};

}  // namespace kelvra
