/*
 * Runs the interactive assistant session against an in-memory console. ScriptedReader plays the
 * user's answers in order and records every prompt and history line. Capture joins it with an
 * open_memstream buffer into a Console with colour off. Through that console the tests cover the
 * risk suffix, yes/no confirmation, and handle_command running a shell command and offering
 * numbered suggestions after a failure. They also cover a model callback answering when set,
 * run_action with its confirmation and placeholder rules, environment kept between commands, and
 * the run loop. Output is checked as pieces in order, not as whole transcripts.
 */
#include "ai/assistant/session.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <vector>

using kelvra::analyzer::Action;
using kelvra::cmd::Colors;
using kelvra::cmd::Console;
using kelvra::cmd::ReadResult;

namespace {

// Answers prompts from a script; running out of answers is end of input.
class ScriptedReader : public kelvra::cmd::LineReader {
  public:
    // The answers go into a deque, so read_line can take them from the front.
    explicit ScriptedReader(std::vector<ReadResult> answers)
        : answers_(answers.begin(), answers.end()) {}
    // Each prompt is recorded before answering, so it is kept even after the answers run out. An
    // exhausted script reports EndOfInput with "EOF" as its message.
    ReadResult read_line(const std::string& prompt) override {
        prompts.push_back(prompt);
        if (answers_.empty()) return {ReadResult::Status::EndOfInput, "", "EOF"};
        ReadResult r = answers_.front();
        answers_.pop_front();
        return r;
    }
    // Recorded so MainLoop can check which lines the session puts into history.
    void add_history_line(const std::string& line) override { history.push_back(line); }
    void close() override {}

    std::vector<std::string> prompts, history;

  private:
    std::deque<ReadResult> answers_;
};

// Builds a typed-line answer with an empty error text.
ReadResult say(const std::string& text) {
    return {ReadResult::Status::Line, text, ""};
}

// A console writing into memory.
struct Capture {
    explicit Capture(std::vector<ReadResult> answers) : reader(std::move(answers)) {
        // open_memstream grows buf as the console writes. buf and len are only current after a
        // flush or close, which is why text() flushes first.
        out = open_memstream(&buf, &len);
    }
    // The stream must be closed before buf is freed, because it updates buf until then.
    ~Capture() {
        std::fclose(out);
        std::free(buf);
    }
    // Each call makes a Console over the same reader and stream, with colour off so expected text
    // carries no escapes.
    Console console() { return Console{reader, out, Colors{false}, {}, {}}; }
    std::string text() {
        std::fflush(out);
        return std::string(buf, len);
    }
    ScriptedReader reader;
    std::FILE* out = nullptr;
    char* buf = nullptr;
    size_t len = 0;
};

// Every piece appears, in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& pieces) {
    // Each search starts just past the previous match, which enforces order and makes a repeated
    // piece occur again: pieces {"a", "a"} fail on "ab".
    size_t at = 0;
    for (const auto& p : pieces) {
        size_t found = text.find(p, at);
        // ASSERT in a void helper returns only from the helper, so the calling test goes on after
        // a missing piece.
        ASSERT_NE(found, std::string::npos)
            << "missing \"" << p << "\" after offset " << at << " in:\n"
            << text;
        at = found + p.size();
    }
}

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    // Restarting at at + 1 also counts overlapping matches: "aa" is found twice in "aaa".
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

}  // namespace

TEST(AssistantSession, RiskSuffix) {
    using kelvra::analyzer::Risk;
    // Low risk adds nothing. Medium and high add a bracketed Portuguese label, coloured yellow
    // (33) when colour is on.
    EXPECT_EQ(kelvra::cmd::risk_suffix(Risk::low, Colors{false}), "");
    EXPECT_EQ(kelvra::cmd::risk_suffix(Risk::medium, Colors{false}), " [risco: medio]");
    EXPECT_EQ(kelvra::cmd::risk_suffix(Risk::high, Colors{false}), " [risco: alto]");
    EXPECT_EQ(kelvra::cmd::risk_suffix(Risk::high, Colors{true}), " \x1b[33m[risco: alto]\x1b[0m");
}

TEST(AssistantSession, ConfirmationAnswers) {
    using kelvra::analyzer::Risk;
    struct Case {
        ReadResult answer;
        bool confirmed;
    };
    // Only the exact lowercase answers "s", "sim", "y" and "yes" confirm. Capitals, extra
    // characters, an empty line, end of input and read errors all decline.
    const Case cases[] = {
        {say("s"), true},
        {say("sim"), true},
        {say("y"), true},
        {say("yes"), true},
        {say("S"), false},
        {say("Sim"), false},
        {say("n"), false},
        {say(""), false},
        {say("sim!"), false},
        {{ReadResult::Status::EndOfInput, "", "EOF"}, false},
        {{ReadResult::Status::Error, "", "boom"}, false},
    };
    for (const Case& c : cases) {
        // A fresh Capture per case gives each answer its own reader and stream.
        Capture cap({c.answer});
        Console console = cap.console();
        EXPECT_EQ(kelvra::cmd::confirm_action(console, Risk::medium), c.confirmed) << c.answer.line;
    }
    struct Name {
        Risk risk;
        const char* name;
    };
    // The prompt names the risk in Portuguese and shows N as the default answer.
    for (const Name& n :
         {Name{Risk::low, "baixo"}, Name{Risk::medium, "medio"}, Name{Risk::high, "alto"}}) {
        Capture cap({say("n")});
        Console console = cap.console();
        kelvra::cmd::confirm_action(console, n.risk);
        EXPECT_EQ(cap.reader.prompts.at(0),
                  std::string("Esta ação tem risco ") + n.name + ". Confirmar execução? (s/N): ");
    }
}

// A port nothing on a test machine listens on, so the suggestion does not depend on the machine.
const std::string kPortInUse =
    "echo 'Error: listen EADDRINUSE: address already in use :::39917'; exit 1";

TEST(AssistantSession, HandlingFailedCommands) {
    struct Case {
        std::string name;
        std::string command;
        std::vector<ReadResult> answers;
        std::vector<std::string> shown;  // in this order
        std::string not_shown;
    };
    // A success shows its output and no warning. A port-in-use failure shows the status, names
    // port 39917 and lists suggestions. An empty answer then runs nothing, so "Executando" never
    // appears. A choice beyond the list, zero, trailing letters, a leading plus and a number too
    // large to fit are all rejected as invalid. A misspelt command in dash's "not found" form is
    // offered a run with git.
    const Case cases[] = {
        {"success shows output once, no suggestion", "echo ok-$((20+1))", {}, {"ok-21"}, "⚠️"},
        {"port in use names the port",
         kPortInUse,
         {say("")},
         {"❌ Erro: status 1", "⚠️ Porta 39917 em uso\n",
          "💡 Sugestões:\n   [1] Ver quem usa a porta 39917\n"},
         "Executando"},
        {"out of range", kPortInUse, {say("4")}, {"Opção inválida.\n"}, "Executando"},
        {"zero", kPortInUse, {say("0")}, {"Opção inválida.\n"}, "Executando"},
        {"not a number", kPortInUse, {say("1x")}, {"Opção inválida.\n"}, "Executando"},
        {"signed number", kPortInUse, {say("+1")}, {"Opção inválida.\n"}, "Executando"},
        {"huge number",
         kPortInUse,
         {say("99999999999999999999999")},
         {"Opção inválida.\n"},
         "Executando"},
        // The commands run under sh, which is dash on Debian: its own "not found" form.
        {"dash not found",
         "gti --version",
         {say("")},
         {"gti: not found", "[1] Executar com git"},
         "Opção inválida."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(c.answers);
        Console console = cap.console();
        kelvra::cmd::handle_command(console, c.command);
        std::string text = cap.text();
        expect_in_order(text, c.shown);
        // The not_shown text must be absent from the whole output.
        EXPECT_EQ(text.find(c.not_shown), std::string::npos) << text;
    }
}

TEST(AssistantSession, RiskyChoiceAsksFirst) {
    char tmpl[] = "/tmp/kelvra-session-XXXXXX";
    // A real directory is made so that a removal run by mistake would show.
    const std::string dir = ::mkdtemp(tmpl);
    ASSERT_EQ(::mkdir((dir + "/d").c_str(), 0700), 0);
    // "1" picks the medium-risk removal. "S" then declines the confirmation, because only
    // lowercase answers confirm.
    Capture cap({say("1"), say("S")});
    Console console = cap.console();
    kelvra::cmd::handle_command(console, "rm " + dir + "/d");
    expect_in_order(cap.text(),
                    {"[1] Remover a pasta e o conteúdo [risco: medio]", "Ação cancelada.\n"});
    // rmdir succeeding proves the folder was still there and empty, so the suggested removal never
    // ran.
    EXPECT_EQ(::rmdir((dir + "/d").c_str()), 0) << "the folder was left alone";
    ::rmdir(dir.c_str());
}

TEST(AssistantSession, FailedCommandOutputShownOnce) {
    Capture cap({});
    Console console = cap.console();
    // The arithmetic expansion means "kelvra-42" appears only in the command's output and never in
    // the command text itself. A count of one therefore shows the output is printed exactly once.
    kelvra::cmd::handle_command(console, "echo kelvra-$((6*7)) failed; exit 3");
    std::string text = cap.text();
    EXPECT_EQ(count(text, "kelvra-42 failed"), 1u) << text;
    expect_in_order(text, {"kelvra-42 failed", "❌ Erro: status 3"});
    // No suggestion matches this output, so no choice prompt is ever read.
    EXPECT_TRUE(cap.reader.prompts.empty()) << "no suggestion, so no choice prompt";
}

TEST(AssistantSession, ModelAnswersFirstWhenSet) {
    using kelvra::analyzer::Risk;
    Capture cap({say("")});
    Console console = cap.console();
    kelvra::analyzer::Failure seen;
    // The callback copies the Failure it gets, so the test can check the exit code, output and
    // shell handed to the model.
    console.ask_model = [&](const kelvra::analyzer::Failure& f) {
        seen = f;
        kelvra::analyzer::Suggestion s;
        s.title = "Do modelo";
        s.actions.push_back({"Tentar", "echo retry", "", Risk::low, false, false});
        return std::optional<kelvra::analyzer::Suggestion>(s);
    };
    // The output imitates dash's not-found line. With ask_model set, the model's title and action
    // are what the user sees.
    kelvra::cmd::handle_command(console, "echo 'sh: 1: gti: not found'; exit 127");
    expect_in_order(cap.text(), {"⚠️ Do modelo", "[1] Tentar"});
    // exit_code is the shell's status, 127 here, and shell is "sh".
    EXPECT_EQ(seen.exit_code, 127);
    EXPECT_NE(seen.output.find("gti: not found"), std::string::npos);
    EXPECT_EQ(seen.shell, "sh");
}

TEST(AssistantSession, RunningActions) {
    using kelvra::analyzer::Risk;
    struct Case {
        std::string name;
        Action action;
        std::vector<ReadResult> answers;
        std::string shown;
    };
    // Actions are written positionally. The fifth field is the confirmation flag, yet medium risk
    // asks even without it. The sixth is set only by the environment test. A failing action shows
    // its standard output, then its standard error after "❌ Erro:". An empty answer declines a
    // confirmation. A command with a "<PID>" placeholder is refused without any prompt.
    const Case cases[] = {
        {"plain",
         {"l", "echo ran-$((1+1))", "", Risk::low, false, false},
         {},
         "⚙️ Executando: echo ran-$((1+1))\nran-2\n"},
        {"confirmed",
         {"l", "echo yes-$((2+2))", "", Risk::high, true, false},
         {say("sim")},
         "⚙️ Executando: echo yes-$((2+2))\nyes-4\n"},
        {"risky without the flag still asks",
         {"l", "echo no", "", Risk::medium, false, false},
         {say("n")},
         "Ação cancelada.\n"},
        {"failing shows its standard error",
         {"l", "echo out; echo bad >&2; exit 5", "", Risk::low, false, false},
         {},
         "out\n❌ Erro: bad\n\n"},
        {"interrupted confirmation",
         {"l", "echo no", "", Risk::high, true, false},
         {{ReadResult::Status::Line, "", ""}},
         "Ação cancelada.\n"},
        {"placeholder refused",
         {"l", "kill -9 <PID>", "", Risk::high, true, false},
         {},
         "Ação precisa de edição manual: kill -9 <PID>\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(c.answers);
        Console console = cap.console();
        kelvra::cmd::run_action(console, c.action);
        EXPECT_NE(cap.text().find(c.shown), std::string::npos) << cap.text();
    }
}

TEST(AssistantSession, EnvironmentActionCarriesIntoLaterCommands) {
    Capture cap({});
    Console console = cap.console();
    // With the last field set, the export made by this action is still visible to the later
    // handle_command. The __KELVRA_ENV_START__ text must never reach the output.
    kelvra::cmd::run_action(console, {"l", "export KELVRA_T_SESSION=kept; echo loaded", "",
                                      kelvra::analyzer::Risk::low, false, true});
    kelvra::cmd::handle_command(console, "echo \"now=$KELVRA_T_SESSION\"");
    std::string text = cap.text();
    expect_in_order(text, {"loaded\n", "now=kept"});
    EXPECT_EQ(text.find("__KELVRA_ENV_START__"), std::string::npos);
}

TEST(AssistantSession, MainLoop) {
    struct Case {
        std::string name;
        std::vector<ReadResult> lines;
        int status;
        std::vector<std::string> shown;
        std::vector<std::string> history;
    };
    const std::string sep = "────────────────────────\n";
    // An empty line is skipped and kept out of history, and each command's output is followed by
    // the separator. "exit" ends with status 0 before the next line runs, and is not added to
    // history either. End of input exits 0 after the separator and a newline. A read error prints
    // its message and returns 1.
    const Case cases[] = {
        {"exit ends",
         {say(""), say("echo one-$((0+1))"), say("exit"), say("echo never")},
         0,
         {"Kelvra iniciado 🚀\nDigite um comando (ou 'exit' para sair)\n", "one-1", sep,
          "Encerrando Kelvra...\n"},
         {"echo one-$((0+1))"}},
        {"end of input", {say("true")}, 0, {sep + "\n"}, {"true"}},
        {"read error",
         {{ReadResult::Status::Error, "", "read: broken"}},
         1,
         {"read: broken\n"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(c.lines);
        Console console = cap.console();
        EXPECT_EQ(kelvra::cmd::run(console, "9.9"), c.status);
        expect_in_order(cap.text(), c.shown);
        EXPECT_EQ(cap.text().find("never"), std::string::npos);
        EXPECT_EQ(cap.reader.history, c.history);
        // The first prompt starts with the version passed to run, here "9.9".
        EXPECT_EQ(cap.reader.prompts.at(0).find("⚡ Kelvra v9.9"), 0u);
    }
}
