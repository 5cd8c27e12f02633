#include "renderer/batch.hpp"

#include <algorithm>
#include <cmath>

namespace kelvra {

namespace {

constexpr std::size_t kQuad = 6;

Program needs(const Vertex& v) {
    if (v.is_bg == kQuadSolid) return Program::Solid;
    if (v.is_bg == kQuadSheet) return Program::Sheet;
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
    first = std::min(first, vertices.size());
    count = std::min(count, vertices.size() - first);
    const std::size_t end = first + count;
    bool open = false;
    std::size_t since_all = 0;  // quads since the current batch last needed the full program
    for (std::size_t q = first; q < end; q += kQuad) {
        const std::size_t n = std::min(kQuad, end - q);
        const auto quad = vertices.subspan(q, n);
        const Program need = n == kQuad ? needs(quad[0]) : Program::All;
        Batch* cur = open ? &out.back() : nullptr;
        bool extend = false;
        if (cur) {
            switch (need) {
                case Program::Solid:
                    extend = cur->program == Program::Solid || !large(quad);
                    break;
                case Program::Sheet:
                    extend = cur->program == Program::Sheet ||
                             (cur->program == Program::All && since_all < kShareAll);
                    break;
                case Program::All:
                    if (cur->program == Program::Sheet && cur->count / kQuad < kShareAll)
                        cur->program = Program::All;
                    extend = cur->program == Program::All;
                    break;
            }
        }
        if (extend) {
            cur->count += n;
        } else {
            out.push_back(Batch{q, n, need});
            open = true;
        }
        since_all = need == Program::All ? 0 : since_all + 1;
    }
}

}  // namespace kelvra
