// Which fragment program draws which quads. A software rasteriser runs every branch of a shader
// for every pixel, so a frame is drawn in runs of quads, each with the cheapest program that can
// draw all of them (see shaders.hpp). Order is kept: runs are consecutive. No GPU here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "renderer/vertex.hpp"

namespace kelvra {

// Each program draws what the one before draws and more. Solid: solid quads only. Sheet: those
// and ASCII sheet glyphs. Text: those and mask page glyphs. All: every kind.
enum class Program : std::uint8_t { Solid, Sheet, Text, All };

struct Batch {
    std::size_t first = 0;  // vertices
    std::size_t count = 0;
    Program program = Program::Solid;
    friend bool operator==(const Batch&, const Batch&) = default;
};

// A solid quad this large (in square pixels) gets a batch of its own: there a texture read per
// pixel costs more than a draw call.
inline constexpr float kLargeSolid = 4096.0f;
// Glyphs around one that needs a dearer program share its batch while few; past this many
// quads the cheaper program takes over again.
inline constexpr std::size_t kShareAll = 16;

// Appends the batches that draw vertices [first, first + count), in order.
void batch_quads(std::span<const Vertex> vertices, std::size_t first, std::size_t count,
                 std::vector<Batch>& out);

}  // namespace kelvra
