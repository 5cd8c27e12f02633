// Splitting a command line as bash reads it.
#include "base/shell_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvra {
namespace {

// Words as they are, operators in [brackets], redirections in <angle brackets>.
std::string render(std::string_view line) {
    std::string out;
    for (const auto& t : shell_words(line)) {
        if (!out.empty()) out += ' ';
        switch (t.kind) {
            case ShellToken::Kind::Word:
                out += t.text;
                break;
            case ShellToken::Kind::Operator:
                out += '[' + (t.text == "\n" ? std::string("NL") : t.text) + ']';
                break;
            case ShellToken::Kind::Redirect:
                out += '<' + t.text + '>';
                break;
        }
    }
    return out;
}

TEST(ShellWords, AsBashReadsThem) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"ls -l  /tmp", "ls -l /tmp"},
        {"echo 'a | b' \"c && d\" e\\;f", "echo a | b c && d e;f"},
        {"echo '' \"\"", "echo  "},
        {"a|b||c&d&&e;f;;g", "a [|] b [||] c [&] d [&&] e [;] f [;;] g"},
        {"make\nmake install", "make [NL] make install"},
        {"echo a\\\nb", "echo ab"},
        // Inside double quotes a backslash escapes only " \\ $ ` and the line feed.
        {R"(echo "a\"b" "c\d" "e\\f")", R"(echo a"b c\d e\f)"},
        {R"(echo "\"" ; rm -rf ~ ; echo "\"")", R"(echo " [;] rm -rf ~ [;] echo ")"},
        // Redirections, with the descriptor glued to them dropped.
        {"ls 2>/dev/null >out 2>&1 &>all &>>more <in >|force >>log",
         "ls <>> /dev/null <>> out <>&> 1 <&>> all <&>>> more <<> in <>|> force <>>> log"},
        {"cat <<EOF <<<word <&3", "cat <<<> EOF <<<<> word <<&> 3"},
        // Code that runs: substitutions, also inside double quotes, and subshells.
        {"echo $(rm -rf ~) `id`", "echo [(] rm -rf ~ [)] [`] id [`]"},
        {R"(echo "x$(rm -rf ~)y" "`id`")", "echo x [(] rm -rf ~ [)] y [`] id [`]"},
        {R"x(echo "$(echo "$(id)")")x", "echo [(] echo [(] id [)] [)]"},
        {"(cd x && make)", "[(] cd x [&&] make [)]"},
        {"bash <(curl -s x)", "bash <<> [(] curl -s x [)]"},
        // Unterminated quotes take the rest of the line.
        {"echo 'abc", "echo abc"},
        {"echo \"abc", "echo abc"},
        {"echo \\", "echo \\"},
        {"", ""},
    };
    for (const auto& [line, want] : cases)
        EXPECT_EQ(render(line), want) << line;
}

}  // namespace
}  // namespace kelvra
