// The kelvra command line: each option, -e taking the rest, conflicts and errors (status 2).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>

#include "app/config/command_line.hpp"

namespace kelvra {
namespace {

// Prepends the program name, so each case lists only its arguments.
std::vector<std::string> argv(std::initializer_list<const char*> args) {
    std::vector<std::string> v{"kelvra"};
    v.insert(v.end(), args.begin(), args.end());
    return v;
}

// Starts from a default CommandLine and applies one change, so each expectation names only the
// fields that differ from the defaults.
CommandLine with(auto change) {
    CommandLine c;
    change(c);
    return c;
}

TEST(CommandLine, Accepted) {
    // Real paths are used because, as the error cases show, --working-directory and --config-file
    // are rejected when the path does not exist.
    const std::string dir = std::filesystem::temp_directory_path().string();
    const std::string file = dir + "/kelvra-cl-test.toml";
    // Creates the file so --config-file gets an existing path; it is removed after the loop.
    std::ofstream(file) << "";
    struct Case {
        std::vector<std::string> args;
        CommandLine expected;
    };
    // -e takes every later argument as the program's, including a later -e, --title and --.
    // --command does the same, and --command=htop starts the program with the value. A value right
    // after --title is taken as it stands even when it looks like -e. -o and --option values are
    // kept unchanged in order, so "a=b=c" is accepted.
    const Case cases[] = {
        {argv({}), CommandLine{}},
        {argv({"-e", "sh", "-c", "echo hi > f"}), with([](CommandLine& c) {
             c.command = {"sh", "-c", "echo hi > f"};
         })},
        // Our own options after -e are the program's.
        {argv({"--hold", "-e", "vim", "--title", "x", "-e", "--", "-o"}), with([](CommandLine& c) {
             c.hold = true;
             c.command = {"vim", "--title", "x", "-e", "--", "-o"};
         })},
        {argv({"--command", "top"}), with([](CommandLine& c) { c.command = {"top"}; })},
        {argv({"--command=htop", "-d", "5"}), with([](CommandLine& c) {
             c.command = {"htop", "-d", "5"};
         })},
        {argv({"--working-directory", dir.c_str()}),
         with([&](CommandLine& c) { c.working_directory = dir; })},
        {argv({("--working-directory=" + dir).c_str()}),
         with([&](CommandLine& c) { c.working_directory = dir; })},
        {argv({"--config-file", file.c_str()}),
         with([&](CommandLine& c) { c.config_file = file; })},
        // A value that looks like -e is the option's value.
        {argv({"--title", "-e", "--class", "dev.kelvra"}), with([](CommandLine& c) {
             c.title = "-e";
             c.window_class = "dev.kelvra";
         })},
        {argv({"-o", "font.size=16", "--option", "theme.name=gruvbox-dark", "-o", "a=b=c"}),
         with([](CommandLine& c) {
             c.overrides = {"font.size=16", "theme.name=gruvbox-dark", "a=b=c"};
         })},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::PrintToString(tc.args));
        const ParsedCommandLine p = parse_command_line(tc.args, "1.2.3");
        // options is set only for a normal run; otherwise text holds the message, which the
        // assertion prints.
        ASSERT_TRUE(p.options) << p.text;
        EXPECT_EQ(*p.options, tc.expected);
        EXPECT_EQ(p.exit_code, 0);
    }
    std::filesystem::remove(file);
}

TEST(CommandLine, HelpAndVersionPrintAndExitZero) {
    // --version gives no options, status 0 and the text "kelvra VERSION" with a newline.
    const ParsedCommandLine version = parse_command_line(argv({"--version"}), "1.2.3");
    EXPECT_FALSE(version.options);
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.text, "kelvra 1.2.3\n");

    for (const char* flag : {"--help", "-h"}) {
        const ParsedCommandLine help = parse_command_line(argv({flag}), "1.2.3");
        EXPECT_FALSE(help.options);
        EXPECT_EQ(help.exit_code, 0);
        // The help text must mention every long option and the program name.
        for (const char* word : {"kelvra", "--command", "--hold", "--working-directory",
                                 "--config-file", "--title", "--class", "--option", "--version"})
            EXPECT_NE(help.text.find(word), std::string::npos) << word << "\n" << help.text;
    }
}

// The man page and the completions name every option the program has.
TEST(CommandLine, ManPageAndCompletionsMatchTheOptions) {
    const std::vector<std::string> options = {"--command",     "--hold",    "--working-directory",
                                              "--config-file", "--title",   "--class",
                                              "--option",      "--version", "--help"};
    const std::string help = parse_command_line(argv({"--help"}), "1").text;
    for (const std::string& o : options)
        EXPECT_NE(help.find(o), std::string::npos) << o;
    // Reads a whole file; a missing file yields empty text, which ASSERT_FALSE then catches.
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // KELVRA_PACKAGING_DIR is a macro that the build defines.
    const std::string dir = KELVRA_PACKAGING_DIR;
    for (const char* file : {"/man/kelvra.1", "/completions/kelvra.bash", "/completions/_kelvra",
                             "/completions/kelvra.fish"}) {
        SCOPED_TRACE(file);
        std::string text = slurp(dir + file);
        ASSERT_FALSE(text.empty());
        // The man page escapes its hyphens; fish names long options without them.
        std::erase(text, '\\');
        const bool fish = std::string_view(file).ends_with(".fish");
        for (const std::string& o : options)
            EXPECT_NE(text.find(fish ? "-l " + o.substr(2) : o), std::string::npos) << o;
    }
}

TEST(CommandLine, ErrorsExitTwoWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // The rejected cases are: -e or --command without a program or with an empty one, an unknown
    // option, a stray word, and a missing directory or file. Also rejected are an option lacking
    // its value and a repeated --title. For -o, a value without "=", an empty key, an empty key
    // segment or a space in the key all fail. "--" without -e is rejected with a pointer to "-e
    // PROGRAM".
    const Case cases[] = {
        {argv({"-e"}), "needs a program"},
        {argv({"--command"}), "needs a program"},
        {argv({"-e", ""}), "needs a program"},
        {argv({"--bogus"}), "--bogus"},
        {argv({"stray"}), "stray"},
        {argv({"--working-directory", "/nonexistent/dir"}), "/nonexistent/dir"},
        {argv({"--working-directory"}), "--working-directory"},
        {argv({"--config-file", "/nonexistent/file.toml"}), "/nonexistent/file.toml"},
        {argv({"--title"}), "--title"},
        {argv({"--title", "a", "--title", "b"}), "--title"},
        {argv({"-o", "font.size"}), "KEY=VALUE"},
        {argv({"-o", "=16"}), "KEY=VALUE"},
        {argv({"-o", "font..size=1"}), "KEY=VALUE"},
        {argv({"-o", "font size=1"}), "KEY=VALUE"},
        {argv({"--", "ls"}), "-e PROGRAM"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(testing::PrintToString(tc.args));
        const ParsedCommandLine p = parse_command_line(tc.args, "1.2.3");
        EXPECT_FALSE(p.options);
        EXPECT_EQ(p.exit_code, 2);
        // rfind from position 0 checks that the message starts with "kelvra: ".
        EXPECT_EQ(p.text.rfind("kelvra: ", 0), 0u) << p.text;
        EXPECT_NE(p.text.find(tc.says), std::string::npos) << p.text;
    }
}

}  // namespace
}  // namespace kelvra
