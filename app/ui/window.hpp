// The window layer: one window, its event loop and the system clipboard. The App sees only the
// abstract Window; the GLFW implementation lives in window.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/ui/clipboard.hpp"

namespace kelvra {

class App;
struct SoftImage;

class Window {
  public:
    virtual ~Window() = default;
    // Asks for one more redraw; the event loop answers it at the display's pace.
    virtual void request_redraw() = 0;
    virtual void set_title(const std::string& /*title*/) {}
    // Marks the window as wanting the user's attention (the urgency hint), after a bell.
    virtual void request_attention() {}
    // Shows pixels drawn on the CPU (frames before GL can draw) at their box's place, after
    // filling the whole window with `fill` (0xAARRGGBB) if given; false where it cannot.
    virtual bool show_pixels(const SoftImage& /*image*/, std::optional<std::uint32_t> /*fill*/) {
        return false;
    }
};

class EventLoop {
  public:
    // Throws FatalError("Failed to create event loop: <reason>") when the window system cannot
    // be reached.
    static std::unique_ptr<EventLoop> create();
    virtual ~EventLoop() = default;
    // Ends a wait for events from any thread (an answer from the engine arrived).
    static void wake();

    // The system clipboard, or nothing when it cannot be opened.
    virtual std::unique_ptr<Clipboard> open_clipboard() = 0;

    // Creates the window (the resume handler), then dispatches window events to the App and
    // answers redraw requests until the App asks to exit. Throws FatalError("Failed to create
    // window: <reason>") and the renderer's fatal errors.
    virtual void run(App& app) = 0;
};

}  // namespace kelvra
