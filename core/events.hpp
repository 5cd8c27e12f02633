// What leaves the core: replies to queries and notifications for the program around it. The
// core does no I/O; the host installs a sink and acts on these (writes replies to the pty, sets
// the window title, rings the bell, ...). Every method has a do-nothing default.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvra {

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Bytes to write back to the program, in order (device attributes, cursor reports, ...).
    virtual void reply(std::string_view /*bytes*/) {}
    // OSC 0/2 (and 1, the icon name, treated the same) or a title popped from the stack.
    virtual void title_changed(std::string_view /*title*/) {}
    virtual void bell() {}
    // OSC 52: data (already base64-decoded) for the selection named by `target` ("c", "p", ...).
    virtual void clipboard_write(std::string_view /*target*/, std::string_view /*data*/) {}
    // OSC 52 query: the clipboard's text, or nothing when reading is not allowed (the default:
    // reading would hand the clipboard to whatever wrote the query).
    virtual std::optional<std::string> clipboard_read(std::string_view /*target*/) {
        return std::nullopt;
    }
    // OSC 7: the working directory as the shell reported it (a file:// URI).
    virtual void cwd_changed(std::string_view /*uri*/) {}
};

struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    friend constexpr bool operator==(const Rgb8&, const Rgb8&) = default;
};

// The colours the host draws with, reported by OSC 4/10/11/12 queries.
struct HostColors {
    Rgb8 foreground{229, 229, 229};
    Rgb8 background{0, 0, 0};
    Rgb8 cursor{229, 229, 229};
    std::array<Rgb8, 256> palette = xterm_palette();

    // xterm's default 256-colour palette.
    static std::array<Rgb8, 256> xterm_palette();
};

}  // namespace kelvra
