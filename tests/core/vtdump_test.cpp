// The developer tool end to end: flags in, one JSON object out.
#include <unistd.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs kelvra-vtdump with the input on standard input.
ToolRun vtdump(const std::string& input, const std::string& args) {
    // One file per process: ctest runs the cases of this file in parallel.
    const std::string in_path =
        testing::TempDir() + "vtdump_input_" + std::to_string(::getpid()) + ".bin";
    std::ofstream(in_path, std::ios::binary) << input;
    const std::string cmd =
        std::string(KELVRA_VTDUMP) + " " + args + " < " + in_path + " 2>/dev/null";
    ToolRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (std::size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

nlohmann::json dump(const std::string& input, const std::string& args = "") {
    ToolRun r = vtdump(input, args);
    EXPECT_EQ(r.status, 0) << args;
    return nlohmann::json::parse(r.out, nullptr, false);
}

TEST(CoreVtdump, DefaultScreenAndKeys) {
    const auto j = dump("");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["cols"], 80);
    EXPECT_EQ(j["rows"], 24);
    EXPECT_EQ(j["cursor"],
              (nlohmann::json{{"x", 0}, {"y", 0}, {"visible", true}, {"shape", "block"}}));
    EXPECT_EQ(j["alt_screen"], false);
    EXPECT_EQ(j["scroll_top"], 0);
    EXPECT_EQ(j["scroll_bottom"], 23);
    EXPECT_EQ(j["viewport_offset"], 0);
    EXPECT_EQ(j["saved_cursor"], (nlohmann::json{{"x", 0}, {"y", 0}}));
    const nlohmann::json blank_pen{{"fg", "default"},
                                   {"bg", "default"},
                                   {"bold", false},
                                   {"underline", false},
                                   {"inverse", false}};
    EXPECT_EQ(j["pen"], blank_pen);
    EXPECT_EQ(j["saved_pen"], blank_pen);
    ASSERT_EQ(j["grid"].size(), 24u);
    EXPECT_EQ(j["grid"][0], std::string(80, ' '));
    EXPECT_EQ(j["cells"], nlohmann::json::array());
    EXPECT_EQ(j["scrollback"], nlohmann::json::array());
    EXPECT_EQ(j["visible"].size(), 24u);
    EXPECT_FALSE(j.contains("matches"));
    EXPECT_FALSE(j.contains("text"));
}

TEST(CoreVtdump, StateColoursSearchAndText) {
    const std::string input =
        "one\r\ntwo\r\nthree\r\n\x1b[1;4;7;38;2;1;2;3;48;5;200mX\x1b[0;91mY\x1b[6 q\x1b[s\x1b[?25l"
        "\xc3\xa9";
    const auto j =
        dump(input, "--cols 6 --rows 2 --chunk 1 --scroll-up 1 --search E --text 0 0 6 1");
    ASSERT_FALSE(j.is_discarded());
    EXPECT_EQ(j["grid"], (nlohmann::json{"three ", "XY\xc3\xa9   "}));
    EXPECT_EQ(j["scrollback"], (nlohmann::json{"one   ", "two   "}));
    EXPECT_EQ(j["visible"], (nlohmann::json{"two   ", "three "}));
    EXPECT_EQ(j["viewport_offset"], 1);
    EXPECT_EQ(j["cursor"],
              (nlohmann::json{{"x", 3}, {"y", 1}, {"visible", false}, {"shape", "bar"}}));
    EXPECT_EQ(j["saved_cursor"], (nlohmann::json{{"x", 2}, {"y", 1}}));
    EXPECT_EQ(j["pen"]["fg"], "indexed:9");
    EXPECT_EQ(j["saved_pen"], j["pen"]);
    const nlohmann::json cells = nlohmann::json::array({{{"row", 1},
                                                         {"col", 0},
                                                         {"fg", "rgb:1,2,3"},
                                                         {"bg", "indexed:200"},
                                                         {"bold", true},
                                                         {"underline", true},
                                                         {"inverse", true},
                                                         {"underline_style", "single"}},
                                                        {{"row", 1},
                                                         {"col", 1},
                                                         {"fg", "indexed:9"},
                                                         {"bg", "default"},
                                                         {"bold", false},
                                                         {"underline", false},
                                                         {"inverse", false}},
                                                        {{"row", 1},
                                                         {"col", 2},
                                                         {"fg", "indexed:9"},
                                                         {"bg", "default"},
                                                         {"bold", false},
                                                         {"underline", false},
                                                         {"inverse", false}}});
    EXPECT_EQ(j["cells"], cells);
    EXPECT_EQ(j["matches"], (nlohmann::json{{0, 2}, {2, 3}, {2, 4}}));
    EXPECT_EQ(j["text"], "two\nthree");
}

TEST(CoreVtdump, BadFlagsFailWithoutOutput) {
    for (const char* args :
         {"--cols 0", "--rows x", "--chunk 0", "--text 1 2 3", "--bogus", "--scroll-up -1"}) {
        const ToolRun r = vtdump("abc", args);
        EXPECT_NE(r.status, 0) << args;
        EXPECT_EQ(r.out, "") << args;
    }
}

}  // namespace
