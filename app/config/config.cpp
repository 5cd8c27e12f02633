/*
 * Loads the TOML settings with defaults, -o overrides and precise errors. read_file opens the file
 * without blocking and caps its size. parse_checked screens the text for size, NUL bytes, UTF-8
 * and nesting depth before toml++ parses it, then writes each override into the document.
 * from_document walks the known sections through Reader, which converts values and clamps them
 * with warnings; the first value that does not fit throws Reject, which rejects the whole file.
 * keep_overrides then reapplies the command line over the defaults. The file also holds the
 * built-in themes, the default key bindings, the config path lookup and the hex colour parser.
 */
#include "app/config/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <sstream>

#include "app/config/logging.hpp"
#include "base/unique_fd.hpp"
#include "base/utf8.hpp"

namespace kelvra {

namespace {

// Reports the first value that does not fit its field; the whole document is then rejected.
struct Reject {
    std::string message;
    // Stays zeroed for problems that have no place in the file, such as a malformed -o, and
    // ConfigIssue::text leaves a zero line out.
    toml::source_position at{};
};

// Used only in error messages; node kinds not listed read as "nothing".
std::string type_name(const toml::node& n) {
    switch (n.type()) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a float";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
            return "a date";
        case toml::node_type::time:
            return "a time";
        case toml::node_type::date_time:
            return "a date-time";
        default:
            return "nothing";
    }
}

// Empty when toml++ recorded no position for the node.
std::string where(const toml::node& n) {
    const auto& src = n.source();
    if (!src.begin) return {};
    return " at line " + std::to_string(src.begin.line) + ", column " +
           std::to_string(src.begin.column);
}

// [[noreturn]] lets the readers below end with one of these calls instead of a return statement.
[[noreturn]] void wrong_type(const toml::node& n, std::string_view field, std::string_view want) {
    throw Reject{"invalid type for " + std::string(field) + ": " + type_name(n) + ", expected " +
                     std::string(want) + where(n),
                 n.source().begin};
}

[[noreturn]] void out_of_range(const toml::node& n, std::string_view field, std::string_view want) {
    throw Reject{
        "invalid value for " + std::string(field) + where(n) + ": expected " + std::string(want),
        n.source().begin};
}

// Reads one document into a Config; clamped values leave warnings.
class Reader {
  public:
    // Keeps a reference to `warnings`, so the vector must outlive the Reader.
    Reader(std::string_view file, std::vector<ConfigIssue>& warnings)
        : file_(file), warnings_(warnings) {}

    void warn(const toml::node& n, std::string message) {
        const auto& at = n.source().begin;
        warnings_.push_back({file_, at.line, at.column, std::move(message)});
    }

    template <typename T>
    T clamp(const toml::node& n, std::string_view field, T v, T lo, T hi) {
        // In-range values pass silently. Otherwise the nearest bound is used with a warning: for
        // example, v 5 with bounds 8 to 100 returns 8 and warns "... 5 is outside 8 to 100; using
        // 8".
        if (v >= lo && v <= hi) return v;
        const T c = std::clamp(v, lo, hi);
        std::ostringstream m;
        m << field << " = " << v << " is outside " << lo << " to " << hi << "; using " << c;
        warn(n, m.str());
        return c;
    }

    float font_size(const toml::node& n, std::string_view field) {
        double v = 0;
        // An integer is accepted as a size, so 14 and 14.0 read the same.
        if (auto i = n.as_integer()) {
            v = static_cast<double>(i->get());
        } else if (auto f = n.as_floating_point()) {
            v = f->get();
        } else {
            wrong_type(n, field, "a float");
        }
        // Not a size at all: no font, and 0 would make cells of no size.
        if (!std::isfinite(v) || v <= 0) out_of_range(n, field, "a positive font size");
        // Only finite, positive sizes reach the clamp; anything outside the limits is pulled in
        // with a warning rather than refused.
        return static_cast<float>(clamp<double>(n, field, v, kMinFontSize, kMaxFontSize));
    }

    // An integer, or a float with no fraction (1e9), saturated to the 64-bit range; negative
    // numbers, fractions, NaN and infinities are refused.
    static std::uint64_t count(const toml::node& n, std::string_view field) {
        // Negative values are refused, not clamped to 0.
        if (auto i = n.as_integer()) {
            if (i->get() < 0) out_of_range(n, field, "a non-negative integer");
            return static_cast<std::uint64_t>(i->get());
        }
        if (auto f = n.as_floating_point()) {
            const double v = f->get();
            // A fraction such as 2.5 is refused instead of being rounded.
            if (!std::isfinite(v) || v < 0 || std::floor(v) != v)
                out_of_range(n, field, "a non-negative integer");
            constexpr double kTop = 18446744073709551615.0;  // rounds up to 2^64
            // Casting a double at or above 2^64 to uint64_t is undefined. Because the literal
            // rounds to exactly 2^64, every such value, for example 1e20, saturates to the maximum
            // instead.
            return v >= kTop ? std::numeric_limits<std::uint64_t>::max()
                             : static_cast<std::uint64_t>(v);
        }
        wrong_type(n, field, "an integer");
    }

    std::uint32_t u32(const toml::node& n, std::string_view field, std::uint32_t lo,
                      std::uint32_t hi) {
        // Clamped while still 64-bit, so 5e9 with a u32 bound becomes the bound instead of
        // wrapping when it is narrowed.
        return static_cast<std::uint32_t>(clamp<std::uint64_t>(n, field, count(n, field), lo, hi));
    }

    std::uint64_t u64(const toml::node& n, std::string_view field, std::uint64_t hi) {
        return clamp<std::uint64_t>(n, field, count(n, field), 0, hi);
    }

    static std::string string(const toml::node& n, std::string_view field) {
        auto s = n.as_string();
        if (!s) wrong_type(n, field, "a string");
        return s->get();
    }

    static bool boolean(const toml::node& n, std::string_view field) {
        auto b = n.as_boolean();
        if (!b) wrong_type(n, field, "a boolean");
        return b->get();
    }

    static std::string color(const toml::node& n, std::string_view field, bool allow_empty) {
        std::string s = string(n, field);
        // The empty string means "not set", allowed only where the caller asks for it
        // (selection_foreground).
        if (allow_empty && s.empty()) return s;
        if (!parse_hex_color(s)) out_of_range(n, field, "a colour written as \"#rrggbb\"");
        return s;
    }

    template <typename E, std::size_t N>
    static E choice(const toml::node& n, std::string_view field,
                    const std::array<std::pair<std::string_view, E>, N>& names) {
        const std::string s = string(n, field);
        std::string all;
        // The list of names is built while searching, so it is complete by the time nothing
        // matched. For example, cursor.shape = "beam" reports one of "block", "underline", "bar".
        for (const auto& [name, value] : names) {
            if (s == name) return value;
            all += (all.empty() ? "" : ", ") + std::string("\"") + std::string(name) + "\"";
        }
        out_of_range(n, field, "one of " + all);
    }

    static std::vector<std::string> strings(const toml::node& n, std::string_view field) {
        auto arr = n.as_array();
        if (!arr) wrong_type(n, field, "an array of strings");
        std::vector<std::string> out;
        // Every element must be a string; a wrong element is reported under the field's name.
        for (const toml::node& e : *arr)
            out.push_back(string(e, field));
        return out;
    }

  private:
    std::string file_;
    std::vector<ConfigIssue>& warnings_;
};

// A section may be a table (keys by name, unknown ones ignored) or an array (values by position
// in field order, missing trailing values keep their defaults). `fields` lists the names in order;
// `apply(index, node)` stores one value.
template <std::size_t N, typename Apply>
void read_section(const toml::node& section, std::string_view name,
                  const std::array<std::string_view, N>& fields, Apply apply) {
    // By name: absent keys keep their defaults, and keys not in `fields` are never looked at.
    if (auto tbl = section.as_table()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (const toml::node* v = tbl->get(fields[i])) apply(i, *v);
        }
    } else if (auto arr = section.as_array()) {
        // By position: for example, font = [14, "Mono"] sets the size and the family. More values
        // than fields rejects the document.
        if (arr->size() > N) {
            throw Reject{"invalid length " + std::to_string(arr->size()) + " for " +
                             std::string(name) + ", expected at most " + std::to_string(N) +
                             " values" + where(section),
                         section.source().begin};
        }
        for (std::size_t i = 0; i < arr->size(); ++i)
            apply(i, *arr->get(i));
    } else {
        wrong_type(section, name, "a table");
    }
}

// One built-in colour scheme, with the 16 palette entries in index order.
struct Theme {
    std::string_view name;
    std::string_view background, foreground, cursor, selection_background;
    std::array<std::string_view, 16> palette;
};

// The first is the default; the others are well-known schemes.
const Theme kThemes[] = {
    {"kelvra",
     "#121216",
     "#ccccce",
     "#ccccce",
     "#3a3d52",
     {"#1a1a1f", "#cc3838", "#5cb85c", "#ccad47", "#5c80d1", "#ad66b8", "#57b3b8", "#b8b8bd",
      "#66666b", "#eb5c5c", "#7adb7a", "#f0d166", "#80a3f0", "#d18adb", "#7ad6db", "#ebebf0"}},
    {"kelvra-light",
     "#fafafa",
     "#2a2a30",
     "#2a2a30",
     "#c8d4f0",
     {"#2a2a30", "#c4262e", "#3f8f3f", "#9a7400", "#2f5fbf", "#8f3fa8", "#1f8a8f", "#d8d8dc",
      "#5a5a60", "#e0444c", "#55a855", "#b58a10", "#4a78d8", "#a857c0", "#2fa3a8", "#f0f0f4"}},
    {"solarized-dark",
     "#002b36",
     "#839496",
     "#93a1a1",
     "#073642",
     {"#073642", "#dc322f", "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5",
      "#002b36", "#cb4b16", "#586e75", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"}},
    {"solarized-light",
     "#fdf6e3",
     "#657b83",
     "#586e75",
     "#eee8d5",
     {"#073642", "#dc322f", "#859900", "#b58900", "#268bd2", "#d33682", "#2aa198", "#eee8d5",
      "#002b36", "#cb4b16", "#586e75", "#657b83", "#839496", "#6c71c4", "#93a1a1", "#fdf6e3"}},
    {"gruvbox-dark",
     "#282828",
     "#ebdbb2",
     "#ebdbb2",
     "#504945",
     {"#282828", "#cc241d", "#98971a", "#d79921", "#458588", "#b16286", "#689d6a", "#a89984",
      "#928374", "#fb4934", "#b8bb26", "#fabd2f", "#83a598", "#d3869b", "#8ec07c", "#ebdbb2"}},
};

// Replaces every colour, and clears selection_foreground, which no built-in theme sets.
void apply_theme(ThemeConfig& t, const Theme& theme) {
    t.name = theme.name;
    t.background = theme.background;
    t.foreground = theme.foreground;
    t.cursor = theme.cursor;
    t.selection_background = theme.selection_background;
    t.selection_foreground.clear();
    for (std::size_t i = 0; i < 16; ++i)
        t.palette[i] = theme.palette[i];
}

// This order is also the output order of normalize_mods, which is what lets user bindings match
// the defaults.
constexpr std::array<std::string_view, 4> kMods = {"ctrl", "alt", "shift", "super"};

// "Shift+Super", "super|shift" ... to "shift|super" (fixed order); nothing when a name is unknown.
std::optional<std::string> normalize_mods(std::string_view text) {
    // A flag per modifier, so repeats collapse: "shift+Shift" gives "shift".
    bool seen[kMods.size()] = {};
    std::size_t start = 0;
    // Runs while start <= size, so an empty part after a trailing separator is still looked at. ""
    // yields a single empty part and the result "" (no modifiers).
    while (start <= text.size()) {
        std::size_t end = text.find_first_of("|+", start);
        if (end == std::string_view::npos) end = text.size();
        std::string part(text.substr(start, end - start));
        std::transform(part.begin(), part.end(), part.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Aliases are mapped after lowercasing, so "Cmd", "META" and "Logo" all become super.
        if (part == "control") part = "ctrl";
        if (part == "cmd" || part == "command" || part == "logo" || part == "meta") part = "super";
        if (part == "option") part = "alt";
        if (!part.empty()) {
            const auto it = std::find(kMods.begin(), kMods.end(), part);
            if (it == kMods.end()) return std::nullopt;
            seen[it - kMods.begin()] = true;
        } else if (!text.empty()) {
            return std::nullopt;  // "shift||super", "shift+"
        }
        start = end + 1;
    }
    std::string out;
    // Written in kMods order: "Super+ctrl" gives "ctrl|super".
    for (std::size_t i = 0; i < kMods.size(); ++i)
        if (seen[i]) out += (out.empty() ? "" : "|") + std::string(kMods[i]);
    return out;
}

// Starts from `base`, the bindings in force so far, and adds or replaces entries. Each [[keys]]
// table is fully checked before it is stored.
std::vector<KeyBinding> read_bindings(const toml::node& n, const std::vector<KeyBinding>& base) {
    auto arr = n.as_array();
    if (!arr) wrong_type(n, "keys", "an array of tables ([[keys]])");
    std::vector<KeyBinding> out = base;
    for (const toml::node& e : *arr) {
        auto t = e.as_table();
        if (!t) wrong_type(e, "keys", "a table with key, mods and action or text");
        KeyBinding b;
        if (const toml::node* k = t->get("key")) b.key = Reader::string(*k, "keys.key");
        // A missing key and key = "" are both refused.
        if (b.key.empty()) out_of_range(e, "keys", "a key (e.g. key = \"t\")");
        if (const toml::node* m = t->get("mods")) {
            auto mods = normalize_mods(Reader::string(*m, "keys.mods"));
            if (!mods)
                out_of_range(*m, "keys.mods", "modifiers from ctrl, alt, shift, super joined by |");
            b.mods = *mods;
        }
        const toml::node* action = t->get("action");
        const toml::node* text = t->get("text");
        // Both present or both absent is refused.
        if ((action == nullptr) == (text == nullptr))
            out_of_range(e, "keys", "exactly one of action and text");
        if (action) {
            b.action = Reader::string(*action, "keys.action");
            const auto& known = binding_actions();
            if (std::find(known.begin(), known.end(), b.action) == known.end())
                out_of_range(*action, "keys.action", "a known action (see the example config)");
        } else {
            b.text = Reader::string(*text, "keys.text");
        }
        // A later binding of the same keys replaces the earlier one.
        std::erase_if(out, [&](const KeyBinding& o) { return o.key == b.key && o.mods == b.mods; });
        // Appended after the removal, so the newest binding of a key sits last.
        out.push_back(std::move(b));
    }
    return out;
}

// Starts from a default Config. Each section that is present overwrites only the fields it names,
// and top-level names other than those read here are ignored.
Config from_document(const toml::table& doc, Reader& r) {
    Config c;
    if (const toml::node* s = doc.get("font")) {
        // The index passed to the lambda is the position in this field list.
        read_section<4>(*s, "font", {"size", "family", "bold_family", "italic_family"},
                        [&](std::size_t i, const toml::node& v) {
                            if (i == 0) c.font.size = r.font_size(v, "font.size");
                            if (i == 1) c.font.family = Reader::string(v, "font.family");
                            if (i == 2) c.font.bold_family = Reader::string(v, "font.bold_family");
                            if (i == 3)
                                c.font.italic_family = Reader::string(v, "font.italic_family");
                        });
    }
    if (const toml::node* s = doc.get("window")) {
        constexpr std::array<std::pair<std::string_view, std::string_view>, 3> focus_styles{
            {{"dim", "dim"}, {"edges", "edges"}, {"cursor", "cursor"}}};
        // pane_focus maps each accepted name to itself, so only those three strings can be stored.
        read_section<6>(
            *s, "window", {"width", "height", "title", "class", "padding", "pane_focus"},
            [&](std::size_t i, const toml::node& v) {
                if (i == 0)
                    c.window.width = r.u32(v, "window.width", kMinWindowSize, kMaxWindowSize);
                if (i == 1)
                    c.window.height = r.u32(v, "window.height", kMinWindowSize, kMaxWindowSize);
                if (i == 2) c.window.title = Reader::string(v, "window.title");
                if (i == 3) c.window.window_class = Reader::string(v, "window.class");
                if (i == 4) c.window.padding = r.u32(v, "window.padding", 0, kMaxPadding);
                if (i == 5)
                    c.window.pane_focus =
                        std::string(Reader::choice(v, "window.pane_focus", focus_styles));
            });
    }
    if (const toml::node* s = doc.get("terminal")) {
        // A switch on the field index; index 3 is the only field that needs a nested loop.
        read_section<9>(
            *s, "terminal",
            {"shell", "scrollback_lines", "shell_args", "env", "working_directory", "hold",
             "copy_on_select", "word_characters", "shell_integration"},
            [&](std::size_t i, const toml::node& v) {
                auto& t = c.terminal;
                switch (i) {
                    case 0:
                        t.shell = Reader::string(v, "terminal.shell");
                        break;
                    case 1:
                        t.scrollback_lines =
                            r.u64(v, "terminal.scrollback_lines", kMaxScrollbackLines);
                        break;
                    case 2:
                        t.shell_args = Reader::strings(v, "terminal.shell_args");
                        break;
                    case 3: {
                        auto tbl = v.as_table();
                        if (!tbl) wrong_type(v, "terminal.env", "a table of strings");
                        // Each entry is stored under its name, and both names containing '=' and
                        // empty names are refused.
                        for (const auto& [k, val] : *tbl) {
                            const std::string name(k.str());
                            if (name.empty() || name.find('=') != std::string::npos)
                                out_of_range(val, "terminal.env", "variable names without '='");
                            t.env[name] = Reader::string(val, "terminal.env." + name);
                        }
                        break;
                    }
                    case 4:
                        t.working_directory = Reader::string(v, "terminal.working_directory");
                        break;
                    case 5:
                        t.hold = Reader::boolean(v, "terminal.hold");
                        break;
                    case 6:
                        t.copy_on_select = Reader::boolean(v, "terminal.copy_on_select");
                        break;
                    case 7:
                        t.word_characters = Reader::string(v, "terminal.word_characters");
                        break;
                    case 8:
                        t.shell_integration = Reader::boolean(v, "terminal.shell_integration");
                        break;
                }
            });
    }
    if (const toml::node* s = doc.get("theme")) {
        // The named theme first, so that the file's own colours override it.
        if (auto tbl = s->as_table()) {
            // The name is read only when the section is a table; the array form has no name field.
            if (const toml::node* n = tbl->get("name")) {
                const std::string name = Reader::string(*n, "theme.name");
                const auto it = std::find_if(std::begin(kThemes), std::end(kThemes),
                                             [&](const Theme& t) { return t.name == name; });
                if (it == std::end(kThemes)) {
                    std::string all;
                    for (const Theme& t : kThemes)
                        all += (all.empty() ? "" : ", ") + std::string(t.name);
                    out_of_range(*n, "theme.name", "one of " + all);
                }
                apply_theme(c.theme, *it);
            }
        }
        // Runs after the theme is applied, so explicit colours in the same section win.
        read_section<6>(
            *s, "theme",
            {"background", "foreground", "cursor", "selection_background", "selection_foreground",
             "palette"},
            [&](std::size_t i, const toml::node& v) {
                auto& t = c.theme;
                if (i == 0) t.background = Reader::color(v, "theme.background", false);
                if (i == 1) t.foreground = Reader::color(v, "theme.foreground", false);
                if (i == 2) t.cursor = Reader::color(v, "theme.cursor", false);
                if (i == 3)
                    t.selection_background = Reader::color(v, "theme.selection_background", false);
                if (i == 4)
                    t.selection_foreground = Reader::color(v, "theme.selection_foreground", true);
                if (i == 5) {
                    auto arr = v.as_array();
                    if (!arr) wrong_type(v, "theme.palette", "an array of colours");
                    if (arr->size() > 16) out_of_range(v, "theme.palette", "at most 16 colours");
                    // A short palette replaces only its first entries: 3 colours set indices 0 to
                    // 2, and the rest keep the theme's.
                    for (std::size_t k = 0; k < arr->size(); ++k)
                        t.palette[k] = Reader::color(*arr->get(k), "theme.palette", false);
                }
            });
    }
    if (const toml::node* s = doc.get("cursor")) {
        constexpr std::array<std::pair<std::string_view, CursorConfig::Shape>, 3> shapes{
            {{"block", CursorConfig::Shape::block},
             {"underline", CursorConfig::Shape::underline},
             {"bar", CursorConfig::Shape::bar}}};
        read_section<2>(*s, "cursor", {"shape", "blink"}, [&](std::size_t i, const toml::node& v) {
            if (i == 0) c.cursor.shape = Reader::choice(v, "cursor.shape", shapes);
            if (i == 1) c.cursor.blink = Reader::boolean(v, "cursor.blink");
        });
    }
    // `c.keys` holds the defaults here, so user bindings add to them or replace them.
    if (const toml::node* s = doc.get("keys")) c.keys = read_bindings(*s, c.keys);
    if (const toml::node* s = doc.get("assist")) {
        constexpr std::array<std::pair<std::string_view, std::string_view>, 4> providers{
            {{"auto", "auto"},
             {"anthropic", "anthropic"},
             {"openai", "openai"},
             {"rules", "rules"}}};
        read_section<3>(*s, "assist", {"failure_check", "provider", "model"},
                        [&](std::size_t i, const toml::node& v) {
                            if (i == 0)
                                c.assist.failure_check = Reader::boolean(v, "assist.failure_check");
                            if (i == 1)
                                c.assist.provider =
                                    std::string(Reader::choice(v, "assist.provider", providers));
                            if (i == 2) c.assist.model = Reader::string(v, "assist.model");
                        });
    }
    if (const toml::node* s = doc.get("input")) {
        read_section<4>(*s, "input",
                        {"alt_sends_escape", "confirm_multiline_paste", "clipboard_write_limit",
                         "clipboard_read"},
                        [&](std::size_t i, const toml::node& v) {
                            if (i == 0)
                                c.input.alt_sends_escape =
                                    Reader::boolean(v, "input.alt_sends_escape");
                            if (i == 1)
                                c.input.confirm_multiline_paste =
                                    Reader::boolean(v, "input.confirm_multiline_paste");
                            // The limit is capped at 2^30; larger values are clamped with a
                            // warning.
                            if (i == 2)
                                c.input.clipboard_write_limit =
                                    r.u64(v, "input.clipboard_write_limit", std::uint64_t{1} << 30);
                            if (i == 3)
                                c.input.clipboard_read = Reader::boolean(v, "input.clipboard_read");
                        });
    }
    if (const toml::node* s = doc.get("bell")) {
        // Only one field exists, so the index is not needed.
        read_section<1>(*s, "bell", {"visual"}, [&](std::size_t, const toml::node& v) {
            c.bell.visual = Reader::boolean(v, "bell.visual");
        });
    }
    return c;
}

// Line and column (from 1, column in bytes) of an offset.
std::pair<std::size_t, std::size_t> position(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return {line, column};
}

// The TOML reader recurses once per bracket, brace and dotted key part, so a deep document
// would overflow its stack: such nesting is found here first, by a scan that skips strings and
// comments. Dots count per line (key parts; a line of floats counts its decimal points too,
// which real settings never come near).
std::optional<std::size_t> too_deep_at(std::string_view s) {
    // Returns the offset of the first bracket, brace or dot that goes past kMaxConfigNesting, or
    // nothing when the text is shallow enough.
    std::size_t depth = 0, dots = 0;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        // The comment runs to the newline; the loop's ++i then steps past it.
        if (c == '#') {
            while (i < n && s[i] != '\n')
                ++i;
            dots = 0;
            continue;
        }
        if (c == '"' || c == '\'') {
            // Three of the same quote open a multi-line string, which only the same three close.
            const bool multi = s.substr(i, 3) == std::string(3, c);
            const std::string_view close =
                multi ? std::string_view(c == '"' ? "\"\"\"" : "'''") : std::string_view(&s[i], 1);
            i += multi ? 3 : 1;
            while (i < n) {
                // Only basic (double-quoted) strings have escapes; skipping the next character
                // keeps \" from ending the string.
                if (c == '"' && s[i] == '\\') {
                    i += 2;
                    continue;
                }
                if (!multi && s[i] == '\n') break;  // unterminated: the reader reports it
                if (s.substr(i, close.size()) == close) {
                    // Left on the last closing character, so the loop's ++i moves past it.
                    i += close.size() - 1;
                    break;
                }
                ++i;
            }
            continue;
        }
        if (c == '\n') dots = 0;
        // For example, "a.b.c = 1" counts 2 dots; the count restarts at each line.
        if (c == '.' && ++dots > kMaxConfigNesting) return i;
        if (c == '[' || c == '{') {
            if (++depth > kMaxConfigNesting) return i;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

// Unset and empty are both treated as absent.
std::optional<std::string> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> present(const std::optional<std::string>& v) {
    if (v && !v->empty()) return v;
    return std::nullopt;
}

// -1 marks a character that is not a hex digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "key=value" into the document: the value is read as TOML, and as a string when it is not.
void apply_override(toml::table& doc, std::string_view o) {
    // Thrown with no position, so the issue carries none.
    const auto eq = o.find('=');
    if (eq == std::string_view::npos || eq == 0)
        throw Reject{"-o expects KEY=VALUE, got '" + std::string(o) + "'"};
    const std::string key(o.substr(0, eq));
    const std::string value(o.substr(eq + 1));
    // Checked here because these strings reach toml::parse without going through the scan in
    // parse_checked.
    if (too_deep_at(key) || too_deep_at(value)) throw Reject{"-o " + key + ": nested too deeply"};
    toml::table parsed;
    try {
        // The value is parsed as a TOML right-hand side: "16" becomes an integer, "true" a boolean
        // and "[1, 2]" an array, while a bare word such as Mono fails and is kept as the string
        // "Mono".
        parsed = toml::parse("v = " + value);
    } catch (const toml::parse_error&) {
        toml::table t;
        t.insert("v", value);
        parsed = std::move(t);
    }
    // Walks the dotted key from the document's root. For example, font.size=16 sets doc.font.size
    // and creates the font table when it is missing.
    toml::table* at = &doc;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = key.find('.', start);
        const std::string part =
            key.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        // Catches keys such as "font..size" or a trailing dot.
        if (part.empty()) throw Reject{"-o " + key + ": empty part in the key"};
        if (dot == std::string::npos) {
            // Replaces any value from the file. Overrides are applied in order, so a later -o for
            // the same key wins.
            at->insert_or_assign(part, *parsed.get("v"));
            return;
        }
        toml::node* next = at->get(part);
        if (!next) {
            at->insert(part, toml::table{});
            next = at->get(part);
        }
        // An existing non-table, such as font written in the array form or a scalar, cannot take a
        // sub-key and is refused.
        at = next->as_table();
        if (!at) throw Reject{"-o " + key + ": " + part + " is not a table"};
        start = dot + 1;
    }
}

// The message with its position, for callers that keep only the text.
std::string describe(const ConfigIssue& issue) {
    std::string m = issue.message;
    // Messages from where() already carry the position, so it is added only when it is missing.
    if (issue.line > 0 && m.find(" at line ") == std::string::npos)
        m += " at line " + std::to_string(issue.line) + ", column " + std::to_string(issue.column);
    return m;
}

// Marks the file as existing, with the error and a default Config.
ConfigRead rejected(std::string_view file, std::size_t line, std::size_t column,
                    std::string message) {
    ConfigRead r;
    r.exists = true;
    r.error = ConfigIssue{std::string(file), line, column, std::move(message)};
    return r;
}

// The parse error's description already says where; the position goes into the issue.
ConfigRead parse_checked(std::string_view text, std::string_view file,
                         const std::vector<std::string>& overrides) {
    // The cheap checks come first and each one gives its own message, all before the TOML reader
    // sees the text.
    if (text.size() > kMaxConfigBytes)
        return rejected(file, 0, 0,
                        "the file is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
    if (text.find('\0') != std::string_view::npos) {
        const auto [l, c] = position(text, text.find('\0'));
        return rejected(file, l, c, "the file is binary (it holds a NUL byte), not TOML");
    }
    if (auto at = utf8::first_invalid(text)) {
        const auto [l, c] = position(text, *at);
        return rejected(file, l, c, "the file is not valid UTF-8");
    }
    // Catches nesting deep enough to exhaust the TOML reader's stack before it recurses into it.
    if (auto at = too_deep_at(text)) {
        const auto [l, c] = position(text, *at);
        return rejected(file, l, c,
                        "nested deeper than " + std::to_string(kMaxConfigNesting) + " levels");
    }
    ConfigRead r;
    r.exists = true;
    try {
        toml::table doc = toml::parse(text, file);
        // Overrides go into the parsed document before it is read, so their values pass the same
        // type and range checks as the file's.
        for (const std::string& o : overrides)
            apply_override(doc, o);
        Reader reader(file, r.warnings);
        r.config = from_document(doc, reader);
    } catch (const toml::parse_error& e) {
        const auto& at = e.source().begin;
        std::string message(e.description());
        return rejected(file, at.line, at.column, std::move(message));
    } catch (const Reject& e) {
        // `r` is replaced wholesale, so warnings gathered before the rejection are dropped.
        r = rejected(file, e.at.line, e.at.column, e.message);
    }
    return r;
}

// A rejected file still leaves the command line's settings in force over the defaults.
ConfigRead keep_overrides(ConfigRead r, std::string_view file,
                          const std::vector<std::string>& overrides) {
    // Applies only to a rejected file with overrides; otherwise `r` is already complete.
    if (!r.error || overrides.empty()) return r;
    ConfigRead base = parse_checked("", file, overrides);
    // When the overrides themselves are invalid, `r` keeps its defaults. In both cases the file's
    // error is kept.
    if (!base.error) {
        r.config = std::move(base.config);
        r.warnings = std::move(base.warnings);
    }
    return r;
}

ConfigRead read_file(const std::filesystem::path& path, const std::vector<std::string>& overrides);

}  // namespace

const std::vector<std::string_view>& binding_actions() {
    // read_bindings accepts only these names in keys.action; the order does not matter.
    static const std::vector<std::string_view> actions = {"none",
                                                          "font_bigger",
                                                          "font_smaller",
                                                          "font_reset",
                                                          "split_right",
                                                          "split_down",
                                                          "new_tab",
                                                          "close",
                                                          "focus_next",
                                                          "focus_previous",
                                                          "tab_1",
                                                          "tab_2",
                                                          "tab_3",
                                                          "tab_4",
                                                          "tab_5",
                                                          "tab_6",
                                                          "tab_7",
                                                          "tab_8",
                                                          "tab_9",
                                                          "search",
                                                          "search_next",
                                                          "search_previous",
                                                          "copy",
                                                          "paste",
                                                          "scroll_page_up",
                                                          "scroll_page_down",
                                                          "dismiss_banner",
                                                          "zoom_pane",
                                                          "resize_pane_left",
                                                          "resize_pane_right",
                                                          "resize_pane_up",
                                                          "resize_pane_down"};
    return actions;
}

// Modifiers are written in normalized form, so a user binding for "Super+D" replaces the default
// "d"/"super" entry.
std::vector<KeyBinding> default_key_bindings() {
    std::vector<KeyBinding> b = {
        {"=", "super", "font_bigger", ""},
        {"+", "super", "font_bigger", ""},
        {"-", "super", "font_smaller", ""},
        {"0", "super", "font_reset", ""},
        {"d", "super", "split_right", ""},
        {"d", "shift|super", "split_down", ""},
        {"t", "super", "new_tab", ""},
        {"w", "super", "close", ""},
        {"]", "super", "focus_next", ""},
        {"[", "super", "focus_previous", ""},
        {"Enter", "shift|super", "zoom_pane", ""},
        {"Left", "ctrl|super", "resize_pane_left", ""},
        {"Right", "ctrl|super", "resize_pane_right", ""},
        {"Up", "ctrl|super", "resize_pane_up", ""},
        {"Down", "ctrl|super", "resize_pane_down", ""},
        {"f", "super", "search", ""},
        {"g", "super", "search_next", ""},
        {"g", "shift|super", "search_previous", ""},
        {"c", "super", "copy", ""},
        {"v", "super", "paste", ""},
        {"PageUp", "shift", "scroll_page_up", ""},
        {"PageDown", "shift", "scroll_page_down", ""},
    };
#ifndef __APPLE__
    // The Linux habit, beside Super+C / Super+V.
    b.push_back({"c", "ctrl|shift", "copy", ""});
    b.push_back({"v", "ctrl|shift", "paste", ""});
#endif
    // Produces tab_1 to tab_9 on Super+1 to Super+9, all names in binding_actions.
    for (char n = '1'; n <= '9'; ++n)
        b.push_back({std::string(1, n), "super", std::string("tab_") + n, ""});
    return b;
}

// Built once, in kThemes order, so the default theme comes first.
const std::vector<std::string_view>& theme_names() {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const Theme& t : kThemes)
            v.push_back(t.name);
        return v;
    }();
    return names;
}

// Formats as "file:line:column: message", for example "config.toml:3:7: ...", with "config" when
// there is no file name and no position when the line is 0.
std::string ConfigIssue::text() const {
    std::string s = file.empty() ? std::string("config") : file;
    if (line > 0) {
        s += ":" + std::to_string(line);
        if (column > 0) s += ":" + std::to_string(column);
    }
    return s + ": " + message;
}

ConfigRead parse_config_text(std::string_view text, std::string_view source_name,
                             const std::vector<std::string>& overrides) {
    try {
        // Out of memory anywhere in parsing becomes an ordinary rejection instead of an exception.
        return keep_overrides(parse_checked(text, source_name, overrides), source_name, overrides);
    } catch (const std::bad_alloc&) {
        return rejected(source_name, 0, 0, "out of memory while reading the file");
    }
}

ParseResult parse_config(std::string_view text, std::string_view source_name) {
    ConfigRead r = parse_config_text(text, source_name);
    // Only the described error or the Config comes back; warnings are not passed on.
    if (r.error) return describe(*r.error);
    return std::move(r.config);
}

std::optional<std::string> check_overrides(const std::vector<std::string>& overrides) {
    if (overrides.empty()) return std::nullopt;
    // The overrides are applied to an empty document, so only their own syntax, types and ranges
    // can fail. The message has no position.
    ConfigRead r = parse_config_text("", "command line", overrides);
    if (r.error) return r.error->message;
    return std::nullopt;
}

ConfigRead read_config(const std::filesystem::path& path,
                       const std::vector<std::string>& overrides) {
    try {
        return keep_overrides(read_file(path, overrides), path.string(), overrides);
    } catch (const std::bad_alloc&) {
        return rejected(path.string(), 0, 0, "out of memory while reading the file");
    }
}

namespace {

ConfigRead read_file(const std::filesystem::path& path, const std::vector<std::string>& overrides) {
    const std::string file = path.string();
    // O_NONBLOCK: a FIFO or a device opens at once and is refused below instead of blocking.
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        // A missing file is not an error: the defaults plus the overrides are used, with `exists`
        // false.
        if (errno == ENOENT || errno == ENOTDIR) {
            ConfigRead r = parse_config_text("", file, overrides);
            r.exists = false;
            return r;
        }
        return rejected(file, 0, 0, std::string("cannot open the file: ") + std::strerror(errno));
    }
    struct stat st {};
    // When fstat fails, `st` stays zeroed, which reports as "not a regular file".
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return rejected(
            file, 0, 0,
            S_ISDIR(st.st_mode) ? "a directory, not a settings file" : "not a regular file");
    }
    // Checked before reading so that a large file is never read in.
    if (static_cast<std::uint64_t>(st.st_size) > kMaxConfigBytes) {
        return rejected(file, 0, 0,
                        "the file is larger than " + std::to_string(kMaxConfigBytes) + " bytes");
    }
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // An interrupted read is retried instead of rejecting the file.
            if (errno == EINTR) continue;
            const int err = errno;
            return rejected(file, 0, 0, std::string("cannot read the file: ") + std::strerror(err));
        }
        text.append(buf, static_cast<std::size_t>(n));
        // The loop stops once over the limit, and parse_checked then rejects the text for its
        // size.
        if (text.size() > kMaxConfigBytes) break;  // grew while being read
    }
    return parse_config_text(text, file, overrides);
}

}  // namespace

Config Config::load_from(const std::filesystem::path& path) {
    ConfigRead r = read_config(path);
    auto& log = logger("kelvra::config");
    // A rejected file still leaves `r.config` usable, holding the defaults, so loading goes on.
    if (r.error) log.warn("Failed to parse config at {}: {}", path.string(), describe(*r.error));
    for (const ConfigIssue& w : r.warnings)
        log.warn("{}", w.text());
    return std::move(r.config);
}

Config Config::load() {
    return load_from(config_file_path(ConfigEnv::from_process()));
}

ConfigEnv ConfigEnv::from_process() {
    ConfigEnv env;
    env.home = non_empty_env("HOME");
    env.xdg_config_home = non_empty_env("XDG_CONFIG_HOME");
    // The user database is consulted only when HOME is unset or empty.
    if (!env.home) {
        // Only consulted when HOME gives nothing.
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
            env.user_db_home = std::string(pw->pw_dir);
    }
    return env;
}

std::filesystem::path config_dir(const ConfigEnv& env) {
    // HOME is tried first, then the home directory from the user database.
    std::optional<std::string> home = present(env.home);
    if (!home) home = present(env.user_db_home);
#ifdef __APPLE__
    if (home) return std::filesystem::path(*home) / "Library" / "Application Support";
#else
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
    if (auto xdg = present(env.xdg_config_home); xdg && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg);
    // On other systems an absolute XDG_CONFIG_HOME wins; otherwise HOME/.config is used, for
    // example /home/u/.config.
    if (home) return std::filesystem::path(*home) / ".config";
#endif
    // With no home at all, the current directory is used.
    return std::filesystem::path(".");
}

std::filesystem::path config_file_path(const ConfigEnv& env) {
    // For example, with XDG_CONFIG_HOME=/x this gives /x/kelvra/config.toml.
    return config_dir(env) / "kelvra" / "config.toml";
}

std::optional<std::array<float, 4>> parse_hex_color(std::string_view text) {
    // Exactly "#" plus six hex digits: "#fff" and names are refused, while upper-case digits are
    // accepted.
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::array<float, 4> rgba{0, 0, 0, 1.0f};
    for (int k = 0; k < 3; ++k) {
        const int hi = hex_digit(text[1 + 2 * k]);
        const int lo = hex_digit(text[2 + 2 * k]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Each pair becomes a fraction of 255 and alpha stays 1: "#ff8000" gives 1.0, about 0.502
        // and 0.
        rgba[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return rgba;
}

}  // namespace kelvra
