// A frame's vertex list, put together piece by piece over the frame it held before. A full
// screen is megabytes of vertices of which an echo changes one row; writing, comparing and
// walking all of them every frame costs more than the rest of the echo together. Pieces that
// name their contents with a stamp (a cached row of a pane) are written only where they are not
// already in place, and two frames' pieces with the same stamp are equal without looking. A
// stamped piece takes room for a whole number of kRoomQuads quads, the rest spare quads that draw
// nothing (kSpareVertex), so that a row that gains or loses a quad (a character typed, a
// background toggled) mostly keeps its room and moves no row after it. No GPU here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "renderer/damage.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

class FrameAssembly {
  public:
    static constexpr std::size_t kRoomQuads = 8;
    // A stamp given to no vertices before, in this process.
    static std::uint64_t new_stamp();

    // Starts the next frame over this one.
    void begin();
    // Where the parts without a stamp put their vertices before ending their piece.
    std::vector<Vertex>& scratch() { return scratch_; }
    // Ends a piece made of what was put in scratch() since the last piece ended.
    void end_piece() { end_piece_at(scratch_.size()); }
    // The same, for the scratch vertices up to `end` only (a part that cut itself in pieces).
    void end_piece_at(std::size_t end);
    // A piece whose vertices are kept elsewhere, with its spare quads. `stamp` names them: a
    // stamp other than 0 is never given to other vertices, so a piece of the same stamp lying in
    // the same place holds them already. Scratch vertices not ended yet end their own piece
    // first.
    void add_piece(std::span<const Vertex> vertices, std::uint64_t stamp);
    // Ends the frame: what is left of the frame before goes.
    void finish();
    // The next frame is written whole (its storage was touched another way).
    void forget() { trusted_ = false; }
    // Room for `n` vertices, with its pages touched.
    void reserve(std::size_t n);

    const std::vector<Vertex>& vertices() const { return vertices_; }
    // End offsets of the pieces, as damage.hpp takes them.
    const std::vector<std::size_t>& ends() const { return ends_; }
    const std::vector<std::uint64_t>& stamps() const { return stamps_; }
    // The pixels piece i draws in (vertex_bounds, spare quads left out). Found when first asked
    // for: a flood's frames, written whole, never need them.
    const PixelBox& bounds(std::size_t i) const;
    std::span<const Vertex> piece(std::size_t i) const;
    // Vertices written by the last frame: those of pieces that were not already in place.
    std::size_t written() const { return written_; }

  private:
    // `room` vertices from at_: `vertices` and spare quads after them.
    void place(std::span<const Vertex> vertices, std::uint64_t stamp, std::size_t room);

    std::vector<Vertex> vertices_;
    std::vector<std::size_t> ends_;
    std::vector<std::uint64_t> stamps_;
    mutable std::vector<PixelBox> bounds_;
    mutable std::vector<std::uint8_t> bounds_known_;
    std::vector<Vertex> scratch_;
    std::size_t mark_ = 0;       // scratch vertices before it are in pieces
    std::size_t piece_ = 0;      // pieces of the frame being put together
    std::size_t at_ = 0;         // its vertices
    std::size_t old_count_ = 0;  // pieces of the frame before that can still be in place
    std::size_t old_begin_ = 0;  // where the frame before's piece number piece_ began
    std::size_t written_ = 0;
    bool trusted_ = false;  // vertices_ holds the pieces ends_ and stamps_ describe
};

// Whether the two frames draw the same: the same pieces of the same vertices.
bool same_frames(const FrameAssembly& a, const FrameAssembly& b);

// frame_damage (damage.hpp) of two frames, skipping the pieces known equal by their stamps.
Damage frame_damage(const FrameAssembly& before, const FrameAssembly& after, std::size_t limit = 8,
                    std::span<const PixelBox> also = {});

// The frame's vertices without spare quads, appended to `out`, and its pieces' ends (offsets in
// `out`) to `ends`.
void flatten(const FrameAssembly& frame, std::vector<Vertex>& out,
             std::vector<std::size_t>* ends = nullptr);

// The pieces of `frame` that draw inside `box`, in order.
void pieces_in(const FrameAssembly& frame, const PixelBox& box,
               std::vector<std::span<const Vertex>>& out);

}  // namespace kelvra
