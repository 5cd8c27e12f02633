// Failure check, answer intake and the suggestion overlay. (Placeholder bodies until they land.)
#include "app/app.hpp"

namespace kelvra {

void App::run_failure_check(Clock::time_point) {}
void App::take_ai_message() {}
void App::expire_suggestion(Clock::time_point) {}
bool App::overlay_key(const KeyPress&) { return false; }
void App::compose_overlay(const GlyphAtlas&, float, float, std::vector<Vertex>&) const {}

}  // namespace kelvra
