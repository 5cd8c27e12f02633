// The settings file of the terminal program, read once at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvra {

struct FontConfig {
    float size = 14.0f;  // points; the renderer multiplies by the scale factor
    friend bool operator==(const FontConfig&, const FontConfig&) = default;
};

struct WindowConfig {
    std::uint32_t width = 1024;  // initial inner size, logical units
    std::uint32_t height = 640;
    std::string title = "Kelvra";
    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct TerminalConfig {
    std::optional<std::string> shell;  // every new pane runs it instead of $SHELL
    std::uint64_t scrollback_lines = 10000;
    // bash, zsh and fish start with our integration script (marks for the failure check).
    bool shell_integration = true;
    friend bool operator==(const TerminalConfig&, const TerminalConfig&) = default;
};

struct ThemeConfig {
    std::string background = "#121216";  // "#rrggbb"
    std::string foreground = "#ccccce";
    friend bool operator==(const ThemeConfig&, const ThemeConfig&) = default;
};

// How the user's keys, pastes and the clipboard reach programs ([input]).
struct InputConfig {
    bool alt_sends_escape = true;         // false: Alt (Option) types the layout's characters
    bool confirm_multiline_paste = true;  // ask before a paste that would run commands
    std::uint64_t clipboard_write_limit = 1 << 20;  // bytes; larger OSC 52 writes are dropped
    bool clipboard_read = false;  // OSC 52 reads hand the clipboard to whatever asks
    friend bool operator==(const InputConfig&, const InputConfig&) = default;
};

struct BellConfig {
    bool visual = true;  // the pane flashes briefly; the tab is marked and the window urgent
    friend bool operator==(const BellConfig&, const BellConfig&) = default;
};

struct Config {
    FontConfig font;
    WindowConfig window;
    TerminalConfig terminal;
    ThemeConfig theme;
    InputConfig input;
    BellConfig bell;

    // Reads <config dir>/kelvra/config.toml. Never fails: a missing or unreadable file gives the
    // defaults silently; a rejected one logs "Failed to parse config at {}: {}" under
    // kelvra::config and gives the defaults too (nothing of it is kept).
    static Config load();
    static Config load_from(const std::filesystem::path& path);

    friend bool operator==(const Config&, const Config&) = default;
};

// A parsed document or the reason it was rejected.
using ParseResult = std::variant<Config, std::string>;
ParseResult parse_config(std::string_view text, std::string_view source_name = {});

// Where the per-user configuration directory comes from; empty values count as unset.
struct ConfigEnv {
    std::optional<std::string> home;             // $HOME
    std::optional<std::string> xdg_config_home;  // $XDG_CONFIG_HOME (not used on macOS)
    std::optional<std::string> user_db_home;     // home directory of the user database
    static ConfigEnv from_process();
};

// The per-user configuration directory; "." when none can be determined.
std::filesystem::path config_dir(const ConfigEnv& env);
// config_dir / "kelvra" / "config.toml".
std::filesystem::path config_file_path(const ConfigEnv& env);

// "#rrggbb" (hex digits in either case) to RGBA floats with alpha 1.
std::optional<std::array<float, 4>> parse_hex_color(std::string_view text);

}  // namespace kelvra
