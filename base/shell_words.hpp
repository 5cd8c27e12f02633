// A command line split into shell words and operators, quotes removed, as bash reads them closely
// enough to judge a command (what it runs, whose status it returns); never used to run anything.
#pragma once

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct ShellToken {
    enum class Kind { Word, Operator, Redirect };
    std::string text;
    Kind kind = Kind::Word;

    bool word() const { return kind == Kind::Word; }
    friend bool operator==(const ShellToken&, const ShellToken&) = default;
};

// Operators: | || & && ; ;; ( ) ` and a line feed; "$(" comes out as "(" and its end as ")".
// Redirections: < > >> >| <& >& &> &>> << <<<; a descriptor number glued to one (2>) is dropped.
// Code inside "..." ($(...) and `...`) is split out like code outside quotes, since it runs.
inline std::vector<ShellToken> shell_words(std::string_view s) {
    using Kind = ShellToken::Kind;
    std::vector<ShellToken> out;
    std::string word;
    bool have = false;
    auto flush = [&] {
        if (have) out.push_back({word, Kind::Word});
        word.clear();
        have = false;
    };
    auto emit = [&](std::string text, Kind kind) {
        flush();
        out.push_back({std::move(text), kind});
    };
    // Open substitutions, innermost last: `(`-depth for $( ... ), 0 for `...`; each remembers
    // whether it was opened inside double quotes, which resume after it.
    struct Open {
        int depth;
        bool in_double;
    };
    std::vector<Open> open;
    bool in_double = false;
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        const char next = i + 1 < n ? s[i + 1] : '\0';
        if (in_double) {
            if (c == '"') {
                in_double = false;
            } else if (c == '\\' && next != '\0' &&
                       std::string_view("\"\\$`\n").find(next) != std::string_view::npos) {
                if (next != '\n') word += next;
                have = true;
                ++i;
            } else if ((c == '$' && next == '(') || c == '`') {
                have = !word.empty();  // "$(id)" adds no empty words around the code
                emit(c == '`' ? "`" : "(", Kind::Operator);
                open.push_back({c == '`' ? 0 : 1, true});
                in_double = false;
                if (c == '$') ++i;
            } else {
                word += c;
                have = true;
            }
            continue;
        }
        if (c == '\'') {
            const std::size_t end = s.find('\'', i + 1);
            word.append(s.substr(i + 1, (end == std::string_view::npos ? n : end) - i - 1));
            have = true;
            i = end == std::string_view::npos ? n : end;
        } else if (c == '"') {
            in_double = true;
            have = true;
        } else if (c == '\\' && i + 1 < n) {
            if (next != '\n') {
                word += next;
                have = true;
            }
            ++i;
        } else if (c == ' ' || c == '\t') {
            flush();
        } else if (c == '$' && next == '(') {
            emit("(", Kind::Operator);
            open.push_back({1, false});
            ++i;
        } else if (c == '`') {
            emit("`", Kind::Operator);
            if (!open.empty() && open.back().depth == 0) {
                in_double = open.back().in_double;
                open.pop_back();
            } else {
                open.push_back({0, false});
            }
        } else if (c == '(' || c == ')') {
            emit(std::string(1, c), Kind::Operator);
            if (!open.empty() && open.back().depth > 0) {
                open.back().depth += c == '(' ? 1 : -1;
                if (open.back().depth == 0) {
                    in_double = open.back().in_double;
                    open.pop_back();
                }
            }
        } else if (c == '<' || c == '>' || (c == '&' && next == '>')) {
            // A digit glued to a redirection (2>/dev/null) is the descriptor, not a word.
            if (c != '&' && have && word.size() == 1 &&
                std::isdigit(static_cast<unsigned char>(word[0]))) {
                word.clear();
                have = false;
            }
            std::string op(1, c);
            if (c == '&') op += s[++i];
            const char after = i + 1 < n ? s[i + 1] : '\0';
            if (after == c && c != '&') {
                op += s[++i];  // >> and << (a here-document: its delimiter is the target)
                if (c == '<' && i + 1 < n && s[i + 1] == '<') op += s[++i];  // <<<
            } else if (after == '>' && op.back() == '>') {
                op += s[++i];  // &>>
            } else if (c != '&' && (after == '&' || (c == '>' && after == '|'))) {
                op += s[++i];  // <& >& >|
            }
            emit(std::move(op), Kind::Redirect);
        } else if (c == '|' || c == '&' || c == ';' || c == '\n') {
            std::string op(1, c);
            if (c != '\n' && next == c) op += s[++i];
            emit(std::move(op), Kind::Operator);
        } else {
            word += c;
            have = true;
        }
    }
    flush();
    return out;
}

}  // namespace kelvra
