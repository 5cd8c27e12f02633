#include "app/config/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <toml++/toml.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <sstream>

#include "app/config/logging.hpp"
#include "base/unique_fd.hpp"

namespace kelvra {

namespace {

// Reports the first value that does not fit its field; the whole document is then rejected.
struct Reject {
    std::string message;
};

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

std::string where(const toml::node& n) {
    const auto& src = n.source();
    if (!src.begin) return {};
    return " at line " + std::to_string(src.begin.line) + ", column " +
           std::to_string(src.begin.column);
}

[[noreturn]] void wrong_type(const toml::node& n, std::string_view field, std::string_view want) {
    throw Reject{"invalid type for " + std::string(field) + ": " + type_name(n) + ", expected " +
                 std::string(want) + where(n)};
}

[[noreturn]] void out_of_range(const toml::node& n, std::string_view field, std::string_view want) {
    throw Reject{"invalid value for " + std::string(field) + where(n) + ": expected " +
                 std::string(want)};
}

float read_font_size(const toml::node& n, std::string_view field) {
    double v = 0;
    if (auto i = n.as_integer()) {
        v = static_cast<double>(i->get());
    } else if (auto f = n.as_floating_point()) {
        v = f->get();
    } else {
        wrong_type(n, field, "a float");
    }
    // A size that is not a positive finite number cannot give a font (and 0 would make cells of
    // no size, dividing by zero in every grid computation).
    const float size = static_cast<float>(v);
    if (!std::isfinite(size) || size <= 0.0f) out_of_range(n, field, "a positive font size");
    return size;
}

std::uint32_t read_u32(const toml::node& n, std::string_view field) {
    auto i = n.as_integer();
    if (!i) wrong_type(n, field, "an integer");
    const std::int64_t v = i->get();
    if (v < 0 || v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        out_of_range(n, field, "an integer from 0 to 4294967295");
    return static_cast<std::uint32_t>(v);
}

std::uint64_t read_u64(const toml::node& n, std::string_view field) {
    auto i = n.as_integer();
    if (!i) wrong_type(n, field, "an integer");
    if (i->get() < 0) out_of_range(n, field, "a non-negative integer");
    return static_cast<std::uint64_t>(i->get());
}

bool read_bool(const toml::node& n, std::string_view field) {
    auto b = n.as_boolean();
    if (!b) wrong_type(n, field, "a boolean");
    return b->get();
}

std::string read_string(const toml::node& n, std::string_view field) {
    auto s = n.as_string();
    if (!s) wrong_type(n, field, "a string");
    return s->get();
}

std::string read_color(const toml::node& n, std::string_view field) {
    std::string s = read_string(n, field);
    if (!parse_hex_color(s)) out_of_range(n, field, "a colour written as \"#rrggbb\"");
    return s;
}

// A section may be a table (keys by name, unknown ones ignored) or an array (values by position
// in field order, missing trailing values keep their defaults). `fields` lists the names in order;
// `apply(index, node)` stores one value.
template <std::size_t N, typename Apply>
void read_section(const toml::node& section, std::string_view name,
                  const std::array<std::string_view, N>& fields, Apply apply) {
    if (auto tbl = section.as_table()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (const toml::node* v = tbl->get(fields[i])) apply(i, *v);
        }
    } else if (auto arr = section.as_array()) {
        if (arr->size() > N) {
            throw Reject{"invalid length " + std::to_string(arr->size()) + " for " +
                         std::string(name) + ", expected at most " + std::to_string(N) + " values" +
                         where(section)};
        }
        for (std::size_t i = 0; i < arr->size(); ++i)
            apply(i, *arr->get(i));
    } else {
        wrong_type(section, name, "a table");
    }
}

Config from_document(const toml::table& doc) {
    Config c;
    if (const toml::node* s = doc.get("font")) {
        read_section<1>(*s, "font", {"size"}, [&](std::size_t, const toml::node& v) {
            c.font.size = read_font_size(v, "font.size");
        });
    }
    if (const toml::node* s = doc.get("window")) {
        read_section<3>(*s, "window", {"width", "height", "title"},
                        [&](std::size_t i, const toml::node& v) {
                            if (i == 0) c.window.width = read_u32(v, "window.width");
                            if (i == 1) c.window.height = read_u32(v, "window.height");
                            if (i == 2) c.window.title = read_string(v, "window.title");
                        });
    }
    if (const toml::node* s = doc.get("terminal")) {
        read_section<3>(
            *s, "terminal", {"shell", "scrollback_lines", "shell_integration"},
            [&](std::size_t i, const toml::node& v) {
                if (i == 0) c.terminal.shell = read_string(v, "terminal.shell");
                if (i == 1) c.terminal.scrollback_lines = read_u64(v, "terminal.scrollback_lines");
                if (i == 2)
                    c.terminal.shell_integration = read_bool(v, "terminal.shell_integration");
            });
    }
    if (const toml::node* s = doc.get("theme")) {
        read_section<2>(*s, "theme", {"background", "foreground"},
                        [&](std::size_t i, const toml::node& v) {
                            if (i == 0) c.theme.background = read_color(v, "theme.background");
                            if (i == 1) c.theme.foreground = read_color(v, "theme.foreground");
                        });
    }
    if (const toml::node* s = doc.get("input")) {
        read_section<4>(
            *s, "input",
            {"alt_sends_escape", "confirm_multiline_paste", "clipboard_write_limit",
             "clipboard_read"},
            [&](std::size_t i, const toml::node& v) {
                if (i == 0) c.input.alt_sends_escape = read_bool(v, "input.alt_sends_escape");
                if (i == 1)
                    c.input.confirm_multiline_paste = read_bool(v, "input.confirm_multiline_paste");
                if (i == 2)
                    c.input.clipboard_write_limit = read_u64(v, "input.clipboard_write_limit");
                if (i == 3) c.input.clipboard_read = read_bool(v, "input.clipboard_read");
            });
    }
    if (const toml::node* s = doc.get("bell")) {
        read_section<1>(*s, "bell", {"visual"}, [&](std::size_t, const toml::node& v) {
            c.bell.visual = read_bool(v, "bell.visual");
        });
    }
    return c;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            len = 2;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4;
            cp = b & 0x07;
        } else {
            return false;
        }
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

std::optional<std::string> non_empty_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> present(const std::optional<std::string>& v) {
    if (v && !v->empty()) return v;
    return std::nullopt;
}

// The whole file, or nothing when it cannot be read (missing, no permission, a directory).
std::optional<std::string> read_file(const std::filesystem::path& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::nullopt;
    std::string text;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        text.append(buf, static_cast<std::size_t>(n));
    }
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

ParseResult parse_config(std::string_view text, std::string_view source_name) {
    try {
        toml::table doc = toml::parse(text, source_name);
        return from_document(doc);
    } catch (const toml::parse_error& e) {
        std::ostringstream msg;
        msg << e.description();
        if (e.source().begin) {
            msg << " at line " << e.source().begin.line << ", column " << e.source().begin.column;
        }
        return msg.str();
    } catch (const Reject& r) {
        return r.message;
    }
}

Config Config::load_from(const std::filesystem::path& path) {
    std::optional<std::string> text = read_file(path);
    if (!text || !valid_utf8(*text)) return Config{};
    ParseResult r = parse_config(*text, path.string());
    if (auto* err = std::get_if<std::string>(&r)) {
        logger("kelvra::config").warn("Failed to parse config at {}: {}", path.string(), *err);
        return Config{};
    }
    return std::get<Config>(std::move(r));
}

Config Config::load() {
    return load_from(config_file_path(ConfigEnv::from_process()));
}

ConfigEnv ConfigEnv::from_process() {
    ConfigEnv env;
    env.home = non_empty_env("HOME");
    env.xdg_config_home = non_empty_env("XDG_CONFIG_HOME");
    if (!env.home) {
        // Only consulted when HOME gives nothing.
        if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
            env.user_db_home = std::string(pw->pw_dir);
    }
    return env;
}

std::filesystem::path config_dir(const ConfigEnv& env) {
    std::optional<std::string> home = present(env.home);
    if (!home) home = present(env.user_db_home);
#ifdef __APPLE__
    if (home) return std::filesystem::path(*home) / "Library" / "Application Support";
#else
    // A relative XDG_CONFIG_HOME is invalid by the base-directory rules and is ignored.
    if (auto xdg = present(env.xdg_config_home); xdg && std::filesystem::path(*xdg).is_absolute())
        return std::filesystem::path(*xdg);
    if (home) return std::filesystem::path(*home) / ".config";
#endif
    return std::filesystem::path(".");
}

std::filesystem::path config_file_path(const ConfigEnv& env) {
    return config_dir(env) / "kelvra" / "config.toml";
}

std::optional<std::array<float, 4>> parse_hex_color(std::string_view text) {
    if (text.size() != 7 || text[0] != '#') return std::nullopt;
    std::array<float, 4> rgba{0, 0, 0, 1.0f};
    for (int k = 0; k < 3; ++k) {
        const int hi = hex_digit(text[1 + 2 * k]);
        const int lo = hex_digit(text[2 + 2 * k]);
        if (hi < 0 || lo < 0) return std::nullopt;
        rgba[k] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return rgba;
}

}  // namespace kelvra
