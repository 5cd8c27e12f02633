/*
 * Tests configuration loading. Each ConfigFile test points HOME at a fresh temporary directory,
 * clears XDG_CONFIG_HOME, writes config.toml there and calls Config::load, while a sink added to
 * the kelvra::config logger captures warnings as "level|name|message" lines. Accepted documents
 * must give the expected Config with no warning. Rejected or unreadable ones must give all
 * defaults and one warning naming the path and the reason. Two table tests check config_file_path
 * against given environments and parse_hex_color against colour strings.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/config/config.hpp"
#include "app/config/logging.hpp"

namespace fs = std::filesystem;
using kelvra::Config;
using kelvra::ConfigEnv;

namespace {

// A temporary HOME holding .config/kelvra/config.toml, and the warnings of kelvra::config.
class ConfigFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp rewrites the six X's in place, so the template must be a writable array rather
        // than a string literal.
        char tmpl[] = "/tmp/kelvra-config-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        // Config::load finds its file through the environment, and unsetting XDG_CONFIG_HOME makes
        // the HOME-based path the one it reads, which is the path_ built below.
        setenv("HOME", home_.c_str(), 1);
        unsetenv("XDG_CONFIG_HOME");
        path_ = home_ / ".config" / "kelvra" / "config.toml";
        auto& log = kelvra::logger("kelvra::config");
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(warnings_);
        // This pattern fixes the exact "warning|kelvra::config|..." form that the rejection test
        // searches for.
        sink_->set_pattern("%l|%n|%v");
        log.sinks().push_back(sink_);
        log.set_level(spdlog::level::warn);
    }
    void TearDown() override {
        auto& sinks = kelvra::logger("kelvra::config").sinks();
        // The sink writes into warnings_, which is destroyed with the fixture, so the sink must
        // leave the logger's list before then.
        std::erase(sinks, sink_);
        fs::remove_all(home_);
    }
    void write(std::string_view text) {
        fs::create_directories(path_.parent_path());
        // Binary mode writes the bytes exactly as given, including the invalid UTF-8 of the
        // unreadable-file test.
        std::ofstream(path_, std::ios::binary) << text;
    }
    std::string warnings() const { return warnings_.str(); }

    fs::path home_, path_;
    std::ostringstream warnings_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

// Starts from the defaults and applies one change, so each expected Config differs from Config{}
// only in the fields the lambda sets.
Config with(auto change) {
    Config c;
    change(c);
    return c;
}

struct Accepted {
    const char* name;
    const char* text;
    Config expected;
};

TEST_F(ConfigFile, NoFileGivesDefaultsSilently) {
    const Config c = Config::load();
    EXPECT_EQ(c, Config{});
    EXPECT_EQ(c.font.size, 14.0f);
    EXPECT_EQ(c.window.width, 1024u);
    EXPECT_EQ(c.window.height, 640u);
    EXPECT_EQ(c.window.title, "Kelvra");
    EXPECT_FALSE(c.terminal.shell);
    EXPECT_EQ(c.terminal.scrollback_lines, 10000u);
    EXPECT_EQ(c.theme.background, "#121216");
    EXPECT_EQ(c.theme.foreground, "#ccccce");
    EXPECT_EQ(warnings(), "");
}

TEST_F(ConfigFile, AcceptedDocuments) {
    const Accepted cases[] = {
        {"empty file", "", Config{}},
        {"font only", "[font]\nsize = 18\n", with([](Config& c) { c.font.size = 18.0f; })},
        {"float size", "[font]\nsize = 12.5\n", with([](Config& c) { c.font.size = 12.5f; })},
        {"integer size", "[font]\nsize = 16", with([](Config& c) { c.font.size = 16.0f; })},
        {"title only", "[window]\ntitle = \"T\"\n", with([](Config& c) { c.window.title = "T"; })},
        {"full window", "[window]\nwidth = 800\nheight = 500\ntitle = \"Work\"\n",
         with([](Config& c) {
             // The comma operator chains the three assignments into one expression statement.
             c.window.width = 800, c.window.height = 500, c.window.title = "Work";
         })},
        {"size limits", "[window]\nwidth = 100\nheight = 16384\n",
         with([](Config& c) { c.window.width = 100, c.window.height = 16384; })},
        {"terminal", "[terminal]\nshell = \"/bin/zsh\"\nscrollback_lines = 0\n",
         with([](Config& c) { c.terminal.shell = "/bin/zsh", c.terminal.scrollback_lines = 0; })},
        {"theme", "[theme]\nbackground = \"#000000\"\nforeground = \"#FFfFff\"\n",
         with([](Config& c) { c.theme.background = "#000000", c.theme.foreground = "#FFfFff"; })},
        {"input and bell",
         "[input]\nalt_sends_escape = false\nconfirm_multiline_paste = false\n"
         "clipboard_write_limit = 0\nclipboard_read = true\n[bell]\nvisual = false\n",
         with([](Config& c) {
             // The braces assign the four input fields in declaration order, which this case
             // expects to match the order of the keys written above.
             c.input = {false, false, 0, true};
             c.bell.visual = false;
         })},
        {"unknown table and keys", "[shortcuts]\na = 1\n[font]\nsize = 20\nstyle = 3\n[font.x]\n",
         with([](Config& c) { c.font.size = 20.0f; })},
        {"unknown nested tables", "[a.b.c]\nd = [1, {e = 2}]\n", Config{}},
        {"inline table", "window = { width = 640, title = \"I\" }\n",
         with([](Config& c) { c.window.width = 640, c.window.title = "I"; })},
        {"array read by position", "window = [800, 500, \"P\"]\n", with([](Config& c) {
             c.window.width = 800, c.window.height = 500, c.window.title = "P";
         })},
        {"short array keeps trailing defaults", "window = [800]\nterminal = [\"/bin/sh\"]\n",
         with([](Config& c) { c.window.width = 800, c.terminal.shell = "/bin/sh"; })},
        {"empty array", "theme = []\n", Config{}},
        {"dotted keys", "font.size = 11\n", with([](Config& c) { c.font.size = 11.0f; })},
    };
    // Every case overwrites the same file, so a case sees only its own text. SCOPED_TRACE names
    // the case in any failure.
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        write(tc.text);
        EXPECT_EQ(Config::load(), tc.expected);
    }
    // Checked once after all cases, so a warning from any accepted document fails the test.
    EXPECT_EQ(warnings(), "");
}

TEST_F(ConfigFile, RejectedDocumentsWarnAndGiveAllDefaults) {
    struct Rejected {
        const char* text;
        const char* reason;  // a piece of the description
    };
    // Every file also sets a valid font size, which must not survive the rejection.
    const Rejected cases[] = {
        {"[font]\nsize = 18\n[window]\nwidth = -1\n", "window.width"},
        {"[font]\nsize = 18\n[window]\nwidth = 1e3\nheight = -1e3\n", "window.height"},
        {"[font]\nsize = 18\n[window]\nwidth = nan\n", "window.width"},
        {"[font]\nsize = 18\n[terminal]\nscrollback_lines = inf\n", "scrollback_lines"},
        {"[font]\nsize = 18\n[window]\nheight = 1.5\n", "window.height"},
        {"[font]\nsize = 18\n[window]\ntitle = 3\n", "window.title"},
        {"[font]\nsize = 18\n[terminal]\nscrollback_lines = -5\n", "scrollback_lines"},
        {"[font]\nsize = 18\n[terminal]\nshell = 5\n", "terminal.shell"},
        {"[font]\nsize = 18\n[window]\ntitle = \"unclosed\n", "line 4"},
        {"[font]\nsize = 18\nsize = 19\n", "line 3"},
        {"[font]\nsize = \"big\"\n", "font.size"},
        {"[font]\nsize = 0\n", "font.size"},
        {"[font]\nsize = -3.0\n", "font.size"},
        {"[font]\nsize = nan\n", "font.size"},
        {"[font]\nsize = inf\n", "font.size"},
        {"font = 18\n", "font"},
        {"font = [18]\nwindow = [1, 2, \"t\", 4]\n", "window"},
        {"font = [18]\nwindow = [\"wide\"]\n", "window.width"},
        {"[font]\nsize = 18\n[theme]\nbackground = \"red\"\n", "theme.background"},
        {"[font]\nsize = 18\n[input]\nalt_sends_escape = 1\n", "input.alt_sends_escape"},
        {"[font]\nsize = 18\n[input]\nclipboard_write_limit = -1\n", "clipboard_write_limit"},
        {"[font]\nsize = 18\n[bell]\nvisual = \"yes\"\n", "bell.visual"},
        {"[font]\nsize = 18\n[theme]\nforeground = \"#12345g\"\n", "theme.foreground"},
        {"[font]\nsize = 18\n[theme]\nforeground = \"#1234567\"\n", "theme.foreground"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        // Clearing the stream makes the checks below, the newline count in particular, see only
        // this case's output.
        warnings_.str("");
        write(tc.text);
        EXPECT_EQ(Config::load(), Config{});
        const std::string w = warnings();
        EXPECT_NE(
            w.find("warning|kelvra::config|Failed to parse config at " + path_.string() + ": "),
            std::string::npos)
            << w;
        EXPECT_NE(w.find(tc.reason), std::string::npos) << w;
        // One newline means the rejection produced exactly one warning line, even though the file
        // also held a valid font size.
        EXPECT_EQ(std::count(w.begin(), w.end(), '\n'), 1) << w;
    }
}

// A file that is there but cannot be used is reported, not ignored in silence.
TEST_F(ConfigFile, UnreadableFilesGiveDefaultsAndAWarning) {
    write("[font]\nsize = 18\n\xff\xfe = 1\n");  // not UTF-8
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_NE(warnings().find("not valid UTF-8 at line 3, column 1"), std::string::npos)
        << warnings();

    warnings_.str("");
    fs::remove(path_);
    // A directory at the config path makes the read fail in a different way, which must also be
    // reported.
    fs::create_directories(path_);  // a directory where the file should be
    EXPECT_EQ(Config::load(), Config{});
    EXPECT_NE(warnings().find("directory"), std::string::npos) << warnings();
    fs::remove(path_);

    if (geteuid() != 0) {  // root reads anything
        warnings_.str("");
        write("[font]\nsize = 18\n");
        // Mode 0 removes every permission, so opening fails with the system's "Permission denied"
        // message.
        chmod(path_.c_str(), 0);
        EXPECT_EQ(Config::load(), Config{});
        EXPECT_NE(warnings().find("Permission denied"), std::string::npos) << warnings();
    }
}

TEST_F(ConfigFile, XdgConfigHomeWins) {
    const fs::path xdg = home_ / "xdg";
    fs::create_directories(xdg / "kelvra");
    std::ofstream(xdg / "kelvra" / "config.toml") << "[font]\nsize = 22\n";
    write("[font]\nsize = 18\n");
    setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    // With both files present the XDG one (size 22) wins. After the unset, the HOME file (size 18)
    // is read again.
    EXPECT_EQ(Config::load().font.size, 22.0f);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Config::load().font.size, 18.0f);
}

// ConfigEnv is built positionally: HOME, XDG_CONFIG_HOME, then a third fallback directory.
TEST(ConfigPath, Table) {
    struct Case {
        ConfigEnv env;
        const char* expected;
    };
#ifdef __APPLE__
    const Case cases[] = {
        {{"/h", std::nullopt, "/db"}, "/h/Library/Application Support/kelvra/config.toml"},
        {{"", std::nullopt, "/db"}, "/db/Library/Application Support/kelvra/config.toml"},
        {{std::nullopt, std::nullopt, std::nullopt}, "./kelvra/config.toml"},
    };
#else
    // These cases show that an empty or relative XDG_CONFIG_HOME is ignored, that an empty or
    // absent HOME falls back to the third field, and that with nothing usable the path becomes
    // relative to the working directory.
    const Case cases[] = {
        {{"/h", std::nullopt, "/db"}, "/h/.config/kelvra/config.toml"},
        {{"/h", "/x", std::nullopt}, "/x/kelvra/config.toml"},
        {{"/h", "", std::nullopt}, "/h/.config/kelvra/config.toml"},
        {{"/h", "rel", std::nullopt}, "/h/.config/kelvra/config.toml"},
        {{"", std::nullopt, "/db"}, "/db/.config/kelvra/config.toml"},
        {{std::nullopt, std::nullopt, "/db"}, "/db/.config/kelvra/config.toml"},
        {{std::nullopt, "/x", std::nullopt}, "/x/kelvra/config.toml"},
        {{std::nullopt, std::nullopt, std::nullopt}, "./kelvra/config.toml"},
        {{"", "", ""}, "./kelvra/config.toml"},
    };
#endif
    for (const auto& tc : cases) {
        // Paths are compared as strings, so separators and the exact relative prefix "./" matter.
        EXPECT_EQ(kelvra::config_file_path(tc.env).string(), tc.expected);
    }
}

TEST(HexColor, Table) {
    using C = std::optional<std::array<float, 4>>;
    struct Case {
        const char* text;
        C expected;
    };
    // Each pair of hex digits becomes a channel divided by 255, and alpha is always 1. For
    // example, "#ff8000" gives red 255/255 = 1, green 0x80 = 128 → 128/255, and blue 0. Anything
    // other than '#' followed by exactly six hex digits, in either case, gives nullopt.
    const Case cases[] = {
        {"#000000", C{{0, 0, 0, 1}}},
        {"#ff8000", C{{1, 128 / 255.0f, 0, 1}}},
        {"#FF8000", C{{1, 128 / 255.0f, 0, 1}}},
        {"#121216", C{{18 / 255.0f, 18 / 255.0f, 22 / 255.0f, 1}}},
        {"", std::nullopt},
        {"121216", std::nullopt},
        {"#12121", std::nullopt},
        {"#1212160", std::nullopt},
        {"#12121g", std::nullopt},
        {"# 12121", std::nullopt},
    };
    // Optional arrays compare element by element, so the float results must equal the divided
    // values exactly.
    for (const auto& tc : cases)
        EXPECT_EQ(kelvra::parse_hex_color(tc.text), tc.expected) << tc.text;
}

}  // namespace
