#include "renderer/atlas.hpp"

namespace kelvra {

GlyphAtlas::GlyphAtlas(std::span<const unsigned char>, float) {}

}  // namespace kelvra
