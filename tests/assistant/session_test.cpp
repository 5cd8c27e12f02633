#include "ai/assistant/session.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <vector>

using kelvra::analyzer::Action;
using kelvra::cmd::Colors;
using kelvra::cmd::Console;
using kelvra::cmd::ReadResult;

namespace {

// Answers prompts from a script; running out of answers is end of input.
class ScriptedReader : public kelvra::cmd::LineReader {
  public:
    explicit ScriptedReader(std::vector<ReadResult> answers)
        : answers_(answers.begin(), answers.end()) {}
    ReadResult read_line(const std::string& prompt) override {
        prompts.push_back(prompt);
        if (answers_.empty()) return {ReadResult::Status::EndOfInput, "", "EOF"};
        ReadResult r = answers_.front();
        answers_.pop_front();
        return r;
    }
    void add_history_line(const std::string& line) override { history.push_back(line); }
    void close() override {}

    std::vector<std::string> prompts, history;

  private:
    std::deque<ReadResult> answers_;
};

ReadResult say(const std::string& text) {
    return {ReadResult::Status::Line, text, ""};
}

// A console writing into memory.
struct Capture {
    explicit Capture(std::vector<ReadResult> answers) : reader(std::move(answers)) {
        out = open_memstream(&buf, &len);
    }
    ~Capture() {
        std::fclose(out);
        std::free(buf);
    }
    Console console() { return Console{reader, out, Colors{false}, {}}; }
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
void expectInOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const auto& p : pieces) {
        size_t found = text.find(p, at);
        ASSERT_NE(found, std::string::npos)
            << "missing \"" << p << "\" after offset " << at << " in:\n"
            << text;
        at = found + p.size();
    }
}

size_t count(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

const std::string portInUse =
    "echo 'Error: listen EADDRINUSE: address already in use :::3000'; exit 1";

}  // namespace

TEST(AssistantSession, RiskSuffixAndPlaceholders) {
    struct Risk {
        const char* risk;
        const char* suffix;
    };
    for (const Risk& r : {Risk{"low", ""}, Risk{"", ""}, Risk{"medium", " [risco: medio]"},
                          Risk{"high", " [risco: alto]"}, Risk{"HIGH", " [risco: desconhecido]"}}) {
        EXPECT_EQ(kelvra::cmd::risk_suffix(r.risk, Colors{false}), r.suffix) << r.risk;
    }
    EXPECT_EQ(kelvra::cmd::risk_suffix("high", Colors{true}), " \x1b[33m[risco: alto]\x1b[0m");

    struct Placeholder {
        const char* command;
        bool has;
    };
    for (const Placeholder& p :
         {Placeholder{"kill -9 <PID>", true}, Placeholder{"lsof -i :PORTA", true},
          Placeholder{"nvm use <versao>", true}, Placeholder{"echo a > b", false},
          Placeholder{"cat < in", false}, Placeholder{"echo porta", false},
          Placeholder{"df -h", false}}) {
        EXPECT_EQ(kelvra::cmd::has_placeholder(p.command), p.has) << p.command;
    }
}

TEST(AssistantSession, ConfirmationAnswers) {
    struct Case {
        ReadResult answer;
        bool confirmed;
    };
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
        Capture cap({c.answer});
        Console console = cap.console();
        EXPECT_EQ(kelvra::cmd::confirm_action(console, "medium"), c.confirmed) << c.answer.line;
    }
    struct Name {
        const char* risk;
        const char* name;
    };
    for (const Name& n : {Name{"low", "baixo"}, Name{"medium", "medio"}, Name{"high", "alto"},
                          Name{"odd", "desconhecido"}}) {
        Capture cap({say("n")});
        Console console = cap.console();
        kelvra::cmd::confirm_action(console, n.risk);
        EXPECT_EQ(cap.reader.prompts.at(0),
                  std::string("Esta ação tem risco ") + n.name + ". Confirmar execução? (s/N): ");
    }
}

TEST(AssistantSession, HandlingFailedCommands) {
    struct Case {
        std::string name;
        std::string command;
        std::vector<ReadResult> answers;
        std::vector<std::string> shown;  // in this order
        std::string notShown;
    };
    const Case cases[] = {
        {"success shows output once, no suggestion", "echo ok-$((20+1))", {}, {"ok-21"}, "⚠️"},
        {"placeholder refused",
         portInUse,
         {say("2")},
         {"❌ Erro: ",
          "⚠️ Porta já está em uso\nOutro processo já está utilizando essa porta\n",
          "💡 Sugestões:\n   [1] Listar processos na porta\n"
          "   [2] Finalizar processo (kill) [risco: alto]\n   [3] Alterar porta da aplicação\n\n",
          "Ação precisa de edição manual: kill -9 <PID>\n"},
         "Executando"},
        {"out of range", portInUse, {say("4")}, {"Opção inválida.\n"}, "Executando"},
        {"zero", portInUse, {say("0")}, {"Opção inválida.\n"}, "Executando"},
        {"not a number", portInUse, {say("1x")}, {"Opção inválida.\n"}, "Executando"},
        {"signed number", portInUse, {say("+1")}, {"Opção inválida.\n"}, "Executando"},
        {"huge number",
         portInUse,
         {say("99999999999999999999999")},
         {"Opção inválida.\n"},
         "Executando"},
        {"enter ignores", portInUse, {say("")}, {"[3] Alterar porta"}, "Opção inválida."},
        {"advice without description",
         portInUse,
         {say("3")},
         {"Essa ação é apenas uma orientação por enquanto.\n"},
         "Orientação:"},
        {"advice with description",
         "echo 'bash: nvm: command not found'; exit 127",
         {say("2")},
         {"⚠️ NVM não carregado",
          "Orientação: Adicione o carregamento do nvm ao seu ~/.zshrc"},
         "Opção inválida."},
        {"confirmation refused",
         "echo 'npm ERR! code ENOSPC'; exit 1",
         {say("3"), say("S")},
         {"[3] Limpar cache do npm [risco: medio]", "Ação cancelada.\n"},
         "Executando"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap(c.answers);
        Console console = cap.console();
        kelvra::cmd::handle_command(console, c.command);
        std::string text = cap.text();
        expectInOrder(text, c.shown);
        EXPECT_EQ(text.find(c.notShown), std::string::npos) << text;
    }
}

TEST(AssistantSession, FailedCommandOutputAppearsTwice) {
    Capture cap({});
    Console console = cap.console();
    kelvra::cmd::handle_command(console, "echo kelvra-$((6*7)) failed; exit 3");
    std::string text = cap.text();
    EXPECT_EQ(count(text, "kelvra-42 failed"), 2u) << text;
    expectInOrder(text, {"kelvra-42 failed", "❌ Erro: kelvra-42 failed"});
    EXPECT_TRUE(cap.reader.prompts.empty()) << "no suggestion, so no choice prompt";
}

TEST(AssistantSession, RunningActions) {
    struct Case {
        std::string name;
        Action action;
        std::vector<ReadResult> answers;
        std::string shown;
    };
    const Case cases[] = {
        {"plain",
         {"l", "echo ran-$((1+1))", "", "low", false, false},
         {},
         "⚙️ Executando: echo ran-$((1+1))\nran-2\n"},
        {"confirmed",
         {"l", "echo yes-$((2+2))", "", "high", true, false},
         {say("sim")},
         "⚙️ Executando: echo yes-$((2+2))\nyes-4\n"},
        {"failing shows its standard error",
         {"l", "echo out; echo bad >&2; exit 5", "", "low", false, false},
         {},
         "out\n❌ Erro: bad\n\n"},
        {"interrupted confirmation",
         {"l", "echo no", "", "high", true, false},
         {{ReadResult::Status::Line, "", ""}},
         "Ação cancelada.\n"},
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
    kelvra::cmd::run_action(
        console, {"l", "export KELVRA_T_SESSION=kept; echo loaded", "", "low", false, true});
    kelvra::cmd::handle_command(console, "echo \"now=$KELVRA_T_SESSION\"");
    std::string text = cap.text();
    expectInOrder(text, {"loaded\n", "now=kept"});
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
        expectInOrder(cap.text(), c.shown);
        EXPECT_EQ(cap.text().find("never"), std::string::npos);
        EXPECT_EQ(cap.reader.history, c.history);
        EXPECT_EQ(cap.reader.prompts.at(0).find("⚡ Kelvra v9.9"), 0u);
    }
}
