/*
 * Splits a vertex range into consecutive batches of six-vertex quads. Each quad's program comes
 * from the is_bg marker of its first vertex. batch_quads keeps extending the last batch it opened
 * while the quad's program fits and opens a new batch otherwise. It never extends a batch that was
 * already in out before the call.
 */
#include "renderer/batch.hpp"

#include <algorithm>
#include <cmath>

namespace kelvra {

namespace {

constexpr std::size_t kQuad = 6;

Program needs(const Vertex& v) {
    // Any marker not listed needs All, the program that draws every kind.
    if (v.is_bg == kQuadSolid) return Program::Solid;
    if (v.is_bg == kQuadSheet) return Program::Sheet;
    if (v.is_bg == kQuadMask) return Program::Text;
    return Program::All;
}

bool large(std::span<const Vertex> quad) {
    // Corners 0 and 4 are opposite (see push_quad).
    const float w = quad[4].position[0] - quad[0].position[0];
    const float h = quad[4].position[1] - quad[0].position[1];
    return std::fabs(w * h) >= kLargeSolid;
}

}  // namespace

void batch_quads(std::span<const Vertex> vertices, std::size_t first, std::size_t count,
                 std::vector<Batch>& out) {
    // Clamping turns an out-of-range request into fewer or no batches instead of reading past the
    // vertices.
    first = std::min(first, vertices.size());
    count = std::min(count, vertices.size() - first);
    const std::size_t end = first + count;
    bool open = false;
    std::size_t since_own = 0;  // quads since the current batch last needed its own program
    for (std::size_t q = first; q < end; q += kQuad) {
        const std::size_t n = std::min(kQuad, end - q);
        const auto quad = vertices.subspan(q, n);
        // A trailing partial quad is given All.
        const Program need = n == kQuad ? needs(quad[0]) : Program::All;
        Batch* cur = open ? &out.back() : nullptr;
        bool extend = false;
        // A solid quad joins any open batch, unless it is large. A large one joins only a Solid
        // batch, so it otherwise starts a batch of its own.
        if (cur && need == Program::Solid) {
            extend = cur->program == Program::Solid || !large(quad);
        } else if (cur) {
            // A short batch of glyphs takes the dearer program; a dearer batch takes cheaper
            // glyphs for a while.
            if (cur->program != Program::Solid && cur->program < need &&
                cur->count / kQuad < kShareAll)
                cur->program = need;
            extend = cur->program == need || (cur->program > need && since_own < kShareAll);
        }
        if (extend) {
            cur->count += n;
        } else {
            out.push_back(Batch{q, n, need});
            open = true;
        }
        // The counter restarts whenever a quad needs exactly the batch's program; past kShareAll
        // cheaper quads, the batch stops absorbing them.
        since_own = need == out.back().program ? 0 : since_own + 1;
    }
}

}  // namespace kelvra
