// The settings file of the terminal program: reading it safely, its defaults and limits.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvra {

// Limits applied before and after the TOML reader sees a file.
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;
inline constexpr std::size_t kMaxConfigNesting = 32;  // brackets, braces and dotted key parts
inline constexpr float kMinFontSize = 10.0f;          // the zoom range
inline constexpr float kMaxFontSize = 60.0f;
inline constexpr std::uint32_t kMinWindowSize = 100;  // logical units; the monitor caps it too
inline constexpr std::uint32_t kMaxWindowSize = 16384;
inline constexpr std::uint64_t kMaxScrollbackLines = 100000;
inline constexpr std::uint32_t kMaxPadding = 200;

struct FontConfig {
    float size = 14.0f;         // points; the renderer multiplies by the scale factor
    std::string family;         // "" : the built-in JetBrains Mono
    std::string bold_family;    // "" : family
    std::string italic_family;  // "" : family
    friend bool operator==(const FontConfig&, const FontConfig&) = default;
};

struct WindowConfig {
    std::uint32_t width = 1024;  // initial inner size, logical units
    std::uint32_t height = 640;
    std::string title = "Kelvra";
    std::string window_class = "kelvra";  // key "class": X11 class / Wayland app id
    std::uint32_t padding = 0;            // pixels between the window edge and the cells
    // How the focused pane stands out beside the others (all of them show a hollow cursor):
    // "dim" draws the others' text faded, "edges" highlights the dividers around the focused
    // pane, "cursor" leaves it to the cursor.
    std::string pane_focus = "dim";
    friend bool operator==(const WindowConfig&, const WindowConfig&) = default;
};

struct TerminalConfig {
    std::optional<std::string> shell;  // every new pane runs it instead of $SHELL
    std::uint64_t scrollback_lines = 10000;
    std::vector<std::string> shell_args;
    std::map<std::string, std::string> env;  // added to the shell's environment
    std::optional<std::string> working_directory;
    bool hold = false;  // keep a pane whose program ended
    bool copy_on_select = false;
    std::string word_characters = "_-.~/:@+%#?&=";  // besides letters and digits
    // bash, zsh and fish start with our integration script (marks for the failure check).
    bool shell_integration = true;
    friend bool operator==(const TerminalConfig&, const TerminalConfig&) = default;
};

struct CursorConfig {
    enum class Shape : std::uint8_t { block, underline, bar };
    Shape shape = Shape::block;
    bool blink = true;  // for a while after each key press; false: never
    friend bool operator==(const CursorConfig&, const CursorConfig&) = default;
};

// Colours are "#rrggbb".
struct ThemeConfig {
    std::string background = "#121216";
    std::string foreground = "#ccccce";
    std::string name = "kelvra";  // a bundled theme; the keys below override its colours
    std::string cursor = "#ccccce";
    std::string selection_background = "#3a3d52";
    std::string selection_foreground = "";  // "" : the cell's own colour
    std::array<std::string, 16> palette = {
        "#1a1a1f", "#cc3838", "#5cb85c", "#ccad47", "#5c80d1", "#ad66b8", "#57b3b8", "#b8b8bd",
        "#66666b", "#eb5c5c", "#7adb7a", "#f0d166", "#80a3f0", "#d18adb", "#7ad6db", "#ebebf0"};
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

// One row of the key bindings table: key plus modifiers to an action or to text for the shell.
struct KeyBinding {
    std::string key;     // "t", "=", "PageUp", "F5", ...
    std::string mods;    // "super|shift" in a fixed order: ctrl, alt, shift, super
    std::string action;  // an action name, "none" to unbind, "" when text is set
    std::string text;    // bytes for the shell
    friend bool operator==(const KeyBinding&, const KeyBinding&) = default;
};

// The actions a binding may name.
const std::vector<std::string_view>& binding_actions();
// The bindings in effect when the file names none.
std::vector<KeyBinding> default_key_bindings();

struct AssistConfig {
    bool failure_check = true;
    std::string provider = "auto";  // "auto", "anthropic", "openai", "rules"
    std::string model;              // "" : the provider's default
    friend bool operator==(const AssistConfig&, const AssistConfig&) = default;
};

struct Config {
    FontConfig font;
    WindowConfig window;
    TerminalConfig terminal;
    ThemeConfig theme;
    InputConfig input;
    BellConfig bell;
    CursorConfig cursor;
    std::vector<KeyBinding> keys = default_key_bindings();
    AssistConfig assist;

    // Reads <config dir>/kelvra/config.toml; see read_config. Problems are logged under
    // kelvra::config as "Failed to parse config at {}: {}".
    static Config load();
    static Config load_from(const std::filesystem::path& path);

    friend bool operator==(const Config&, const Config&) = default;
};

// A problem found in a settings file, where it is when known (line and column from 1).
struct ConfigIssue {
    std::string file;
    std::size_t line = 0;
    std::size_t column = 0;
    std::string message;
    // "file:line:column: message", leaving out what is unknown.
    std::string text() const;
    friend bool operator==(const ConfigIssue&, const ConfigIssue&) = default;
};

struct ConfigRead {
    Config config;                      // the defaults (and overrides) when `error` is set
    std::optional<ConfigIssue> error;   // the file was rejected as a whole
    std::vector<ConfigIssue> warnings;  // values clamped or ignored; the file was used
    bool exists = false;                // false: there was no file (not a problem)
};

// Reads a settings file without trusting it: only a regular file (a FIFO or device never
// blocks), at most kMaxConfigBytes, valid UTF-8, nesting within kMaxConfigNesting, then TOML.
// Numbers outside their range are clamped with a warning. `overrides` ("key=value", value in
// TOML, a bare word a string) apply on top of the file.
ConfigRead read_config(const std::filesystem::path& path,
                       const std::vector<std::string>& overrides = {});
ConfigRead parse_config_text(std::string_view text, std::string_view source_name,
                             const std::vector<std::string>& overrides = {});

// A parsed document or the reason it was rejected.
using ParseResult = std::variant<Config, std::string>;
ParseResult parse_config(std::string_view text, std::string_view source_name = {});

// Empty when every override is KEY=VALUE that the settings accept, else why not.
std::optional<std::string> check_overrides(const std::vector<std::string>& overrides);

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

// The bundled themes' names.
const std::vector<std::string_view>& theme_names();

}  // namespace kelvra
