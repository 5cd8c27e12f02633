// Search mode. (Placeholder bodies until search mode lands.)
#include "app/app.hpp"

namespace kelvra {

void App::handle_search_key(const KeyPress&) {}
void App::update_search() {}
void App::search_next() {}
void App::search_prev() {}
void App::search_jump_to_current() {}

}  // namespace kelvra
