/*
 * Builds each frame's vertex list over the storage of the frame before. begin() resets the
 * cursors, then scratch pieces and stored pieces go in order through place(), which copies a piece
 * only when a piece with the same stamp does not already lie at that offset with the same room.
 * finish() trims what is left of the old frame and marks the result trusted for the next begin().
 * The free functions compare, diff, flatten and cull finished frames, using equal stamps to skip
 * pieces.
 */
#include "renderer/frame_assembly.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/reserve_touched.hpp"

namespace kelvra {

std::uint64_t FrameAssembly::new_stamp() {
    // Starts at 1 and only grows, so 0, the mark of an unstamped piece, is never handed out;
    // relaxed order is enough, as only uniqueness matters.
    static std::atomic<std::uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

void FrameAssembly::begin() {
    scratch_.clear();
    mark_ = 0;
    piece_ = 0;
    at_ = 0;
    // A frame left unfinished, or dropped by forget(), leaves trusted_ false, so no old piece
    // counts as in place and every piece is written.
    old_count_ = trusted_ ? ends_.size() : 0;
    old_begin_ = 0;
    written_ = 0;
    // Until finish(), vertices_ is part one frame, part the other.
    trusted_ = false;
}

void FrameAssembly::end_piece_at(std::size_t end) {
    // Clamping keeps the piece inside the scratch vertices not yet ended: an end below mark_ gives
    // an empty piece. Scratch pieces get stamp 0 and no spare room, so they are always rewritten.
    end = std::clamp(end, mark_, scratch_.size());
    const std::size_t begin = std::exchange(mark_, end);
    place(std::span<const Vertex>(scratch_).subspan(begin, end - begin), 0, end - begin);
}

void FrameAssembly::add_piece(std::span<const Vertex> vertices, std::uint64_t stamp) {
    if (mark_ < scratch_.size()) end_piece();
    constexpr std::size_t kRoom = kRoomQuads * 6;
    // Room rounds up to a multiple of 48 vertices: 50 vertices take 96, 48 take 48, none take 0.
    place(vertices, stamp, (vertices.size() + kRoom - 1) / kRoom * kRoom);
}

void FrameAssembly::place(std::span<const Vertex> v, std::uint64_t stamp, std::size_t room) {
    const std::size_t p = piece_++;
    // The frame before's piece p lay at [old_begin_, ends_[p]). Only pieces before p were
    // written so far, all of them below at_: where at_ equals old_begin_, that piece is intact.
    bool in_place = false;
    if (p < old_count_) {
        const std::size_t old_end = ends_[p];
        in_place =
            stamp != 0 && stamps_[p] == stamp && old_begin_ == at_ && old_end - old_begin_ == room;
        // Advanced whether or not the piece matches, so old_begin_ keeps following the old layout
        // piece by piece.
        old_begin_ = old_end;
    }
    if (p >= ends_.size()) {
        ends_.resize(p + 1);
        stamps_.resize(p + 1);
        bounds_.resize(p + 1);
        bounds_known_.resize(p + 1);
    }
    if (!in_place) {
        if (vertices_.size() < at_ + room) vertices_.resize(at_ + room);
        const auto to = vertices_.begin() + static_cast<std::ptrdiff_t>(at_);
        std::copy(v.begin(), v.end(), to);
        std::fill(to + static_cast<std::ptrdiff_t>(v.size()),
                  to + static_cast<std::ptrdiff_t>(room), kSpareVertex);
        // Rewritten vertices void the cached bounds; a piece left in place keeps the bounds found
        // in an earlier frame.
        bounds_known_[p] = 0;
        written_ += room;
    }
    at_ += room;
    ends_[p] = at_;
    stamps_[p] = stamp;
}

void FrameAssembly::finish() {
    if (mark_ < scratch_.size()) end_piece();
    vertices_.resize(at_);
    ends_.resize(piece_);
    stamps_.resize(piece_);
    bounds_.resize(piece_);
    bounds_known_.resize(piece_);
    trusted_ = true;
}

void FrameAssembly::reserve(std::size_t n) {
    reserve_touched(vertices_, n);
}

const PixelBox& FrameAssembly::bounds(std::size_t i) const {
    // Found on first request and kept in the mutable caches; i must be below ends().size().
    if (!bounds_known_[i]) {
        bounds_[i] = vertex_bounds(without_spare(piece(i)));
        bounds_known_[i] = 1;
    }
    return bounds_[i];
}

std::span<const Vertex> FrameAssembly::piece(std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::span<const Vertex>(vertices_).subspan(begin, ends_[i] - begin);
}

namespace {

bool known_same(const FrameAssembly& a, const FrameAssembly& b, std::size_t i) {
    return a.stamps()[i] != 0 && a.stamps()[i] == b.stamps()[i];
}

}  // namespace

bool same_frames(const FrameAssembly& a, const FrameAssembly& b) {
    // Different counts of pieces or vertices settle it without looking further. Equal stamps other
    // than 0 skip a piece, and the spans compared include spare quads.
    if (a.ends().size() != b.ends().size() || a.vertices().size() != b.vertices().size())
        return false;
    for (std::size_t i = 0; i < a.ends().size(); ++i) {
        if (known_same(a, b, i)) continue;
        if (!same_vertices(a.piece(i), b.piece(i))) return false;
    }
    return true;
}

Damage frame_damage(const FrameAssembly& before, const FrameAssembly& after, std::size_t limit,
                    std::span<const PixelBox> also) {
    return frame_damage(pieces(before.vertices(), before.ends()),
                        pieces(after.vertices(), after.ends()), before.stamps(), after.stamps(),
                        limit, also);
}

// Appends without clearing out, so the ends count whatever out held before.
void flatten(const FrameAssembly& frame, std::vector<Vertex>& out, std::vector<std::size_t>* ends) {
    for (std::size_t i = 0; i < frame.ends().size(); ++i) {
        const auto piece = without_spare(frame.piece(i));
        out.insert(out.end(), piece.begin(), piece.end());
        if (ends) ends->push_back(out.size());
    }
}

void pieces_in(const FrameAssembly& frame, const PixelBox& box,
               std::vector<std::span<const Vertex>>& out) {
    out.clear();
    for (std::size_t i = 0; i < frame.ends().size(); ++i) {
        const PixelBox& b = frame.bounds(i);
        // Boxes are half-open: a piece that only touches the box's edge, or draws nothing, is left
        // out; the spans pushed keep their spare quads.
        if (b.empty() || b.x1 <= box.x0 || box.x1 <= b.x0 || b.y1 <= box.y0 || box.y1 <= b.y0)
            continue;
        out.push_back(frame.piece(i));
    }
}

}  // namespace kelvra
