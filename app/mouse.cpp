// Pointer, selection and clipboard. (Placeholder bodies until the pointer handling lands.)
#include "app/app.hpp"

namespace kelvra {

void App::on_mouse_moved(double x, double y) { mouse_pos = {x, y}; }
void App::on_mouse_button(MouseButton, bool) {}
void App::on_mouse_wheel(const WheelDelta&) {}
bool App::handle_tab_bar_click(double, double) { return false; }
void App::copy_selection() {}
void App::paste() {}

}  // namespace kelvra
