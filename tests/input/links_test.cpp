/*
 * Tests the link helpers against tables of cases: whether a URI may be opened, where plain URLs
 * lie in a row of cells, and how a file URI turns into a local directory path. The find_urls
 * checks measure each expected span in cells by counting the code points of the expected UTF-8
 * URL.
 */
#include "app/input/links.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra::input {
namespace {

// The scheme is matched without regard to case. A scheme with nothing after it, a bare path, an
// option-like string, or any space or line break makes the URI unopenable.
TEST(Links, OnlyWebFileAndMailLinksWithoutSpacesOpen) {
    struct Case {
        const char* uri;
        bool openable;
    };
    const std::vector<Case> cases = {
        {"https://example.org/a?b=c#d", true},
        {"HTTP://EXAMPLE.ORG", true},
        {"file:///etc/hosts", true},
        {"mailto:someone@example.org", true},
        {"https://", false},
        {"javascript:alert(1)", false},
        {"ssh://host", false},
        {"/etc/passwd", false},
        {"--help", false},
        {"https://example.org/a b", false},
        {"https://example.org/\n--x", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_openable_link(c.uri), c.openable) << c.uri;
}

// Counts every byte except UTF-8 continuation bytes (10xxxxxx), so "é" (C3 A9) counts as 1.
std::size_t code_points(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

TEST(Links, FindsPlainUrlsInARow) {
    struct Case {
        std::u32string row;
        std::vector<std::string> urls;
        std::vector<std::size_t> starts;
    };
    // Trailing punctuation and an enclosing "<>" are left out, but balanced parentheses stay. A
    // scheme glued to a preceding letter, a bare scheme, or ftp is not matched. Starts are cell
    // indices, so "mailto" in the third row begins at 16.
    const std::vector<Case> cases = {
        {U"see https://example.org/x.", {"https://example.org/x"}, {4}},
        {U"(https://en.wikipedia.org/wiki/Foo_(bar))",
         {"https://en.wikipedia.org/wiki/Foo_(bar)"},
         {1}},
        {U"a http://a.b, b mailto:x@y.z; c file:///tmp/f",
         {"http://a.b", "mailto:x@y.z", "file:///tmp/f"},
         {2, 16, 32}},
        {U"<https://x.org/p>", {"https://x.org/p"}, {1}},
        {U"xhttps://nope.org https:// ftp://x", {}, {}},
        {U"https://example.org/\u00e9t\u00e9", {"https://example.org/\u00e9t\u00e9"}, {0}},
    };
    for (const Case& c : cases) {
        const auto found = find_urls(c.row);
        ASSERT_EQ(found.size(), c.urls.size());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].url, c.urls[i]);
            EXPECT_EQ(found[i].start, c.starts[i]);
            EXPECT_EQ(found[i].end, c.starts[i] + code_points(c.urls[i]));
        }
    }
    // A wide character's second cell is 0: the span still covers it, the text does not.
    const std::u32string wide = {U'h', U't',      U't', U'p', U':', U'/',
                                 U'/', U'\u4e2d', 0,    U'x', U' ', U'a'};
    const auto found = find_urls(wide);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].url, "http://\u4e2dx");
    EXPECT_EQ(found[0].start, 0u);
    // The span covers cells 0 to 9, including the zero cell at index 8, so end is 10, although the
    // URL has only 9 code points.
    EXPECT_EQ(found[0].end, 10u);
}

TEST(Links, WorkingDirectoryFromFileUri) {
    struct Case {
        const char* uri;
        std::optional<std::string> path;
    };
    // The second argument names this host. A host that is empty, "localhost" or that name yields
    // its path with escapes decoded. A host with no path, a truncated or non-hex escape, or an
    // escape that decodes to NUL yields nothing.
    const std::vector<Case> cases = {
        {"file:///home/me", "/home/me"},
        {"file://thishost/home/me/a%20b", "/home/me/a b"},
        {"file://localhost/tmp", "/tmp"},
        {"FILE://thishost/x", "/x"},
        {"file://otherhost/home/me", std::nullopt},
        {"file://thishost", std::nullopt},
        {"http://thishost/x", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a%00b", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_path_from_file_uri(c.uri, "thishost"), c.path) << c.uri;
    }
}

}  // namespace
}  // namespace kelvra::input
