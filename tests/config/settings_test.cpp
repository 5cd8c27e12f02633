// The settings added beside the original ones: a table per key (valid, invalid, missing), the
// limits, the files that must not be trusted, overrides and the example config.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/config/config.hpp"

namespace fs = std::filesystem;

namespace kelvra {
namespace {

// Builds a default Config, lets the callable edit it in place and returns it, so each expected
// value in the tables below is the defaults plus only the keys a case sets.
Config with(auto change) {
    Config c;
    change(c);
    return c;
}

// Parses text as if it came from a file named s.toml, which the error and warning checks compare
// against. Overrides default to none.
ConfigRead parse(std::string_view text, const std::vector<std::string>& overrides = {}) {
    return parse_config_text(text, "s.toml", overrides);
}

// The example config goes through the real file reader. It must give no error, no warning and
// exactly the default Config, so a default changed in one place but not the other fails here.
TEST(Settings, ExampleConfigDocumentsTheDefaults) {
    const ConfigRead r = read_config(KELVRA_EXAMPLE_CONFIG);
    ASSERT_FALSE(r.error) << r.error->text();
    EXPECT_TRUE(r.warnings.empty());
    EXPECT_EQ(r.config, Config{});
}

// Each case pairs TOML text with the Config it must produce: the defaults with only those keys
// changed, no error and no warnings.
TEST(Settings, ValidValues) {
    struct Case {
        const char* text;
        Config expected;
    };
    const Case cases[] = {
        {"[font]\nfamily = \"Fira Code\"\nbold_family = \"B\"\nitalic_family = \"I\"\n",
         with([](Config& c) {
             // The comma operator chains the three assignments into one expression statement.
             c.font.family = "Fira Code", c.font.bold_family = "B", c.font.italic_family = "I";
         })},
        {"[window]\nclass = \"dev\"\npadding = 8\n",
         with([](Config& c) { c.window.window_class = "dev", c.window.padding = 8; })},
        {"[window]\npane_focus = \"edges\"\n",
         with([](Config& c) { c.window.pane_focus = "edges"; })},
        {"[terminal]\nshell_args = [\"-l\", \"-i\"]\nworking_directory = \"/tmp\"\nhold = true\n",
         with([](Config& c) {
             c.terminal.shell_args = {"-l", "-i"};
             c.terminal.working_directory = "/tmp";
             c.terminal.hold = true;
         })},
        {"[terminal.env]\nEDITOR = \"vim\"\nLANG = \"C.UTF-8\"\n", with([](Config& c) {
             c.terminal.env = {{"EDITOR", "vim"}, {"LANG", "C.UTF-8"}};
         })},
        {"[terminal]\ncopy_on_select = true\n"
         "word_characters = \"_\"\n",
         with([](Config& c) {
             c.terminal.copy_on_select = true;
             c.terminal.word_characters = "_";
         })},
        {"[cursor]\nshape = \"bar\"\nblink = false\n", with([](Config& c) {
             // Brace assignment fills CursorConfig's members in their declaration order, here the
             // shape and then the blink flag as written in the text.
             c.cursor = {CursorConfig::Shape::bar, false};
         })},
        {"[theme]\ncursor = \"#ff0000\"\nselection_background = \"#000001\"\n"
         "selection_foreground = \"#ffffff\"\npalette = [\"#010203\"]\n",
         with([](Config& c) {
             c.theme.cursor = "#ff0000";
             c.theme.selection_background = "#000001";
             c.theme.selection_foreground = "#ffffff";
             c.theme.palette[0] = "#010203";  // the rest keep their defaults
         })},
        {"[assist]\nfailure_check = false\nprovider = \"openai\"\nmodel = \"gpt-4o-mini\"\n",
         with([](Config& c) {
             // Filled in declaration order as well, matching failure_check, provider and model in
             // the text above.
             c.assist = {false, "openai", "gpt-4o-mini"};
         })},
    };
    // SCOPED_TRACE attaches the case's text to any failure, since the cases have no names of their
    // own.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        const ConfigRead r = parse(tc.text);
        ASSERT_FALSE(r.error) << r.error->text();
        EXPECT_EQ(r.config, tc.expected);
        EXPECT_TRUE(r.warnings.empty());
    }
}

TEST(Settings, InvalidValuesRejectTheFileAndSayWhere) {
    struct Case {
        const char* text;
        std::size_t line;
        const char* says;
    };
    const Case cases[] = {
        {"[font]\nfamily = 3\n", 2, "font.family"},
        {"[window]\nclass = true\n", 2, "window.class"},
        {"[window]\npadding = -1\n", 2, "window.padding"},
        {"[terminal]\nshell_args = \"-l\"\n", 2, "terminal.shell_args"},
        {"[terminal]\nshell_args = [\"-l\", 2]\n", 2, "terminal.shell_args"},
        {"[terminal]\nenv = { A = 1 }\n", 2, "terminal.env.A"},
        {"[terminal]\nhold = \"yes\"\n", 2, "terminal.hold"},
        {"[bell]\nvisual = \"yes\"\n", 2, "bell.visual"},
        {"[input]\nclipboard_read = 1\n", 2, "input.clipboard_read"},
        {"[cursor]\nshape = \"circle\"\n", 2, "cursor.shape"},
        {"[window]\npane_focus = \"blink\"\n", 2, "window.pane_focus"},
        {"[cursor]\nblink = 1\n", 2, "cursor.blink"},
        {"[theme]\nname = \"nope\"\n", 2, "solarized-dark"},
        {"[theme]\ncursor = \"red\"\n", 2, "theme.cursor"},
        {"[theme]\npalette = [\"#000000\", \"black\"]\n", 2, "theme.palette"},
        {"[assist]\nprovider = \"local\"\n", 2, "assist.provider"},
        {"[assist]\nfailure_check = \"off\"\n", 2, "assist.failure_check"},
        {"[[keys]]\nkey = \"t\"\nmods = \"hyper\"\naction = \"new_tab\"\n", 3, "keys.mods"},
        {"[[keys]]\nkey = \"t\"\naction = \"explode\"\n", 3, "keys.action"},
        {"[[keys]]\nkey = \"t\"\naction = \"new_tab\"\ntext = \"x\"\n", 1, "exactly one"},
        {"[[keys]]\nmods = \"ctrl\"\naction = \"copy\"\n", 1, "a key"},
        {"keys = 3\n", 1, "keys"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        const ConfigRead r = parse(tc.text);
        // A rejected file leaves nothing of itself behind: the result is the plain defaults, not
        // the keys that parsed before the error.
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.config, Config{});
        EXPECT_EQ(r.error->file, "s.toml");
        EXPECT_EQ(r.error->line, tc.line);
        EXPECT_NE(r.error->message.find(tc.says), std::string::npos) << r.error->message;
    }
    // Seventeen entries, one past the limit. The trailing comma before the closing bracket is
    // legal in a TOML array, so only the count can fail.
    std::string seventeen = "[theme]\npalette = [";
    for (int i = 0; i < 17; ++i)
        seventeen += "\"#000000\",";
    const ConfigRead r = parse(seventeen + "]\n");
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->message.find("at most 16"), std::string::npos);
}

// Unlike invalid values, out-of-range numbers keep the file: the value is clamped to its limit and
// a warning is added. Each case gives the clamped Config and a key that the last warning must
// name. Where two keys clamp, the last warning belongs to the later one.
TEST(Settings, NumbersOutsideTheirRangeAreClampedWithAWarning) {
    struct Case {
        const char* text;
        Config expected;
        const char* says;
    };
    const Case cases[] = {
        {"[font]\nsize = 1e9\n", with([](Config& c) { c.font.size = kMaxFontSize; }), "font.size"},
        {"[font]\nsize = 2\n", with([](Config& c) { c.font.size = kMinFontSize; }), "font.size"},
        {"[window]\nwidth = 100000\nheight = 100000\n", with([](Config& c) {
             // Both keys clamp, so there are two warnings and only the height one, being last, is
             // checked.
             c.window.width = kMaxWindowSize;
             c.window.height = kMaxWindowSize;
         }),
         "window.height"},
        {"[window]\nwidth = 0\n", with([](Config& c) { c.window.width = kMinWindowSize; }),
         "window.width"},
        {"[terminal]\nscrollback_lines = 1000000000\n",
         with([](Config& c) { c.terminal.scrollback_lines = kMaxScrollbackLines; }),
         "scrollback_lines"},
        // A whole number written as a float counts; past every integer type it saturates.
        {"[terminal]\nscrollback_lines = 1e9\n",
         with([](Config& c) { c.terminal.scrollback_lines = kMaxScrollbackLines; }),
         "scrollback_lines"},
        {"[window]\nwidth = 5000000000\nheight = 1e300\n", with([](Config& c) {
             // 5000000000 does not fit a 32-bit integer and 1e300 fits no integer type. Both must
             // still end at the window maximum.
             c.window.width = kMaxWindowSize;
             c.window.height = kMaxWindowSize;
         }),
         "window.height"},
        {"[input]\nclipboard_write_limit = 1e19\n",
         with([](Config& c) { c.input.clipboard_write_limit = std::uint64_t{1} << 30; }),
         "clipboard_write_limit"},
        {"[window]\npadding = 5000\n", with([](Config& c) { c.window.padding = kMaxPadding; }),
         "window.padding"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        const ConfigRead r = parse(tc.text);
        ASSERT_FALSE(r.error) << r.error->text();
        EXPECT_EQ(r.config, tc.expected);
        ASSERT_FALSE(r.warnings.empty());
        EXPECT_NE(r.warnings.back().text().find(tc.says), std::string::npos);
        // The last clamped key is on the last line.
        const std::size_t last_line = std::count(tc.text, tc.text + std::strlen(tc.text), '\n');
        EXPECT_EQ(r.warnings.back().file, "s.toml");
        EXPECT_EQ(r.warnings.back().line, last_line);
    }
}

// Every name from theme_names must be accepted, stored as given, and fill the palette with entries
// that parse as hex colours.
TEST(Settings, ThemesByNameAndTheFileOverridesThem) {
    for (std::string_view name : theme_names()) {
        SCOPED_TRACE(name);
        const ConfigRead r = parse("[theme]\nname = \"" + std::string(name) + "\"\n");
        ASSERT_FALSE(r.error);
        EXPECT_EQ(r.config.theme.name, name);
        for (const auto& c : r.config.theme.palette)
            EXPECT_TRUE(parse_hex_color(c));
    }
    // Background is written before name in the text. The result must still keep the explicit
    // background, while foreground, which is not given, comes from the named theme.
    const ConfigRead r = parse("[theme]\nbackground = \"#010101\"\nname = \"solarized-dark\"\n");
    ASSERT_FALSE(r.error);
    EXPECT_EQ(r.config.theme.background, "#010101");  // the key wins whatever its place
    EXPECT_EQ(r.config.theme.foreground, "#839496");  // the theme's
}

// Mods are normalised before comparison: "Super" matches "super" and "shift+ctrl" matches
// "ctrl|shift". The spelling and order in the file therefore do not decide which default a binding
// replaces.
TEST(Settings, KeyBindingsReplaceAndUnbindDefaults) {
    const ConfigRead r = parse(
        "[[keys]]\nkey = \"t\"\nmods = \"Super\"\naction = \"none\"\n"
        "[[keys]]\nkey = \"k\"\nmods = \"shift+ctrl\"\ntext = \"clear\\n\"\n"
        "[[keys]]\nkey = \"d\"\nmods = \"super\"\naction = \"split_down\"\n");
    ASSERT_FALSE(r.error) << r.error->text();
    const auto& keys = r.config.keys;
    // Returns the single binding with this key and mods and fails the test if there are two. A
    // user binding must take the place of a default with the same chord, not sit beside it.
    auto find = [&](std::string_view key, std::string_view mods) {
        const KeyBinding* found = nullptr;
        for (const auto& b : keys)
            if (b.key == key && b.mods == mods) {
                EXPECT_EQ(found, nullptr) << "bound twice: " << key;
                found = &b;
            }
        return found;
    };
    // Binding to action none keeps the entry in the list, with none as its action, rather than
    // deleting it.
    ASSERT_TRUE(find("t", "super"));
    EXPECT_EQ(find("t", "super")->action, "none");
    ASSERT_TRUE(find("k", "ctrl|shift"));
    EXPECT_EQ(find("k", "ctrl|shift")->text, "clear\n");
    EXPECT_EQ(find("d", "super")->action, "split_down");
    EXPECT_EQ(find("w", "super")->action, "close");  // untouched defaults stay
    // Only one of the three user bindings adds an entry, so the other two must have replaced
    // defaults.
    EXPECT_EQ(keys.size(), default_key_bindings().size() + 1);
}

// Overrides are applied after the file, so they win over its keys. Values are accepted both quoted
// and bare, as "bare words" shows, and arrays are written in TOML syntax.
TEST(Settings, OverridesApplyOnTopOfTheFile) {
    const ConfigRead r = parse("[font]\nsize = 12\n[window]\ntitle = \"file\"\n",
                               {"font.size=20", "window.title=bare words",
                                "theme.name=\"gruvbox-dark\"", "terminal.shell_args=[\"-l\"]"});
    ASSERT_FALSE(r.error) << r.error->text();
    EXPECT_EQ(r.config.font.size, 20.0f);
    EXPECT_EQ(r.config.window.title, "bare words");
    EXPECT_EQ(r.config.theme.name, "gruvbox-dark");
    EXPECT_EQ(r.config.terminal.shell_args, std::vector<std::string>{"-l"});

    // check_overrides gives nothing for a good list and an error for each bad one. The bad ones
    // are a wrong type, a value for a whole table, a key below a non-table value, and a value
    // outside the allowed set.
    EXPECT_FALSE(check_overrides({"font.size=16", "cursor.shape=bar"}));
    for (const char* bad : {"font.size=big", "font=3", "font.size.x=1", "cursor.shape=round"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(check_overrides({bad}));
    }
}

// Files that would crash, block or exhaust a trusting reader.
class HostileFile : public ::testing::Test {
  protected:
    // mkdtemp replaces the X's in place with a unique suffix and creates the directory, so tmpl
    // then holds its name.
    void SetUp() override {
        char tmpl[] = "/tmp/kelvra-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ / "config.toml";
    }
    // Removes the directory together with whatever a test left in it, including FIFOs and
    // symlinks.
    void TearDown() override { fs::remove_all(dir_); }
    // The default open mode still truncates. Binary mode writes the bytes unchanged, embedded NULs
    // included.
    void write(std::string_view text) { std::ofstream(path_, std::ios::binary) << text; }
    // Unlike parse, this opens path_, so the checks on file type, size and encoding apply.
    ConfigRead read() { return read_config(path_); }

    fs::path dir_, path_;
};

TEST_F(HostileFile, RejectedWithDefaultsAndAReason) {
    struct Case {
        const char* name;
        std::string text;
        const char* says;
    };
    // The binary case is built with an explicit length of 10 because its literal has embedded zero
    // bytes that would otherwise end the string. The too-large case is a valid TOML comment of
    // kMaxConfigBytes + 3 bytes, so only the size check can reject it.
    const Case cases[] = {
        {"deep table header",
         "[" +
             [] {
                 // One key plus 40000 dotted parts makes a table path 40001 levels deep. The
                 // reader must refuse it with a nesting error instead of following every level.
                 std::string s = "a";
                 for (int i = 0; i < 40000; ++i)
                     s += ".a";
                 return s;
             }() +
             "]\n",
         "nested deeper"},
        {"deep dotted key",
         [] {
             std::string s = "a";
             for (int i = 0; i < 40000; ++i)
                 s += ".a";
             return s + " = 1\n";
         }(),
         "nested deeper"},
        {"deep arrays", "a = " + std::string(40000, '[') + std::string(40000, ']') + "\n",
         "nested deeper"},
        {"deep inline tables",
         [] {
             // 40000 opened inline tables, each closed by the loop below, give the same depth
             // through a different kind of syntax.
             std::string s = "a = ";
             for (int i = 0; i < 40000; ++i)
                 s += "{b=";
             s += "1";
             for (int i = 0; i < 40000; ++i)
                 s += "}";
             return s + "\n";
         }(),
         "nested deeper"},
        {"NaN size", "[font]\nsize = nan\n", "font.size"},
        {"binary",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0\0",
                     10),
         "binary"},
        {"invalid UTF-8", "[window]\ntitle = \"\xff\xfe\"\n", "UTF-8"},
        {"too large", "# " + std::string(kMaxConfigBytes, 'x') + "\n", "larger than"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        write(tc.text);
        const ConfigRead r = read();
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.config, Config{});
        EXPECT_NE(r.error->message.find(tc.says), std::string::npos) << r.error->message;
        EXPECT_EQ(r.error->file, path_.string());
    }
}

// The command line's settings outlive a file that is thrown away.
TEST_F(HostileFile, OverridesStayWhenTheFileIsRejected) {
    // The command-line settings must be applied even when the file is thrown away.
    const std::vector<std::string> overrides = {"window.title=cli", "terminal.hold=true"};
    const Config expected = with([](Config& c) {
        c.window.title = "cli";
        c.terminal.hold = true;
    });
    // The unclosed header is a syntax error, yet the result is the defaults plus both overrides.
    write("[window\n");
    ConfigRead r = read_config(path_, overrides);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.config, expected);

    fs::remove(path_);
    // A FIFO in the file's place must fail without blocking and still leave the overrides applied.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    r = read_config(path_, overrides);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.config, expected);
}

TEST_F(HostileFile, InvalidUtf8SaysWhere) {
    // Counting from 1, the characters up to and including the k of ok take 11 columns. The lead
    // byte \xc3 is therefore column 12: it needs a continuation byte and is followed by \x28, so
    // the error points at the start of the broken sequence.
    write("[window]\ntitle = \"ok\xc3\x28\"\n");
    const ConfigRead r = read();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->line, 2u);
    EXPECT_EQ(r.error->column, 12u);
}

TEST_F(HostileFile, OnlyRegularFilesAreRead) {
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    // Nobody writes to the FIFO: a blocking open would never return.
    ConfigRead r = read();
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->message.find("not a regular file"), std::string::npos);
    fs::remove(path_);

    // A directory at the path gets its own message, which must say so.
    fs::create_directory(path_);
    r = read();
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->message.find("directory"), std::string::npos);
    fs::remove(path_);

    // The link is followed to a character device that never ends. Only the rejection is checked,
    // not the wording.
    fs::create_symlink("/dev/zero", path_);
    r = read();
    ASSERT_TRUE(r.error);
    fs::remove(path_);

    r = read();  // missing: no file is not a problem
    EXPECT_FALSE(r.error);
    // exists separates a missing file from a present one that parsed cleanly, since neither has an
    // error.
    EXPECT_FALSE(r.exists);
    EXPECT_EQ(r.config, Config{});
}

}  // namespace
}  // namespace kelvra
