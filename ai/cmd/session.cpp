/*
 * Runs the interactive assistant: each line read through the LineReader is run by the executor,
 * its output is shown, and the analyzer is asked about the result. A suggestion's actions are
 * listed by number, and the chosen one is run or printed. Console bundles the reader, output
 * stream, colors and executor interaction that every step shares. runSession builds it, run loops
 * until "exit" or end of input, handleCommand covers one line, and runAction checks for
 * placeholders and asks for confirmation before executing.
 */
#include "ai/cmd/session.hpp"

#include "ai/cmd/version.hpp"

#include <unistd.h>

#include <charconv>

namespace kelvra::cmd {
namespace {

constexpr const char* separator = "────────────────────────";

void put(Console& c, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), c.out);
}
void line(Console& c, const std::string& text) {
    put(c, text + "\n");
}

// Gives a Portuguese word for medium and high only; any other value, low included, gets the
// "unknown" word, so callers handle low themselves.
std::string riskName(const std::string& risk) {
    if (risk == analyzer::RiskHigh) return "alto";
    if (risk == analyzer::RiskMedium) return "medio";
    return "desconhecido";
}

// The chosen action's index, or -1 unless the answer is a plain number from 1 to count.
int parseChoice(const std::string& answer, size_t count) {
    // Digits only, so signs, spaces and "1.5" are rejected before parsing; leading zeros pass, so
    // "02" picks the second action.
    if (answer.empty() || answer.find_first_not_of("0123456789") != std::string::npos) return -1;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
    // A digit string too large for the integer makes from_chars report out of range, which also
    // yields -1.
    if (ec != std::errc() || end != answer.data() + answer.size()) return -1;
    if (value < 1 || value > count) return -1;
    // Numbers on screen start at 1: with three actions, "3" returns index 2.
    return static_cast<int>(value - 1);
}

}  // namespace

std::string riskSuffix(const std::string& risk, const Colors& colors) {
    // Low and empty risk add nothing, so a harmless action shows only its label.
    if (risk.empty() || risk == analyzer::RiskLow) return "";
    std::string label = "[risco: ";
    label += riskName(risk);
    label += "]";
    std::string suffix = " ";
    suffix += colors.yellow(label);
    return suffix;
}

bool hasPlaceholder(const std::string& command) {
    // Both angle brackets anywhere in the text count, as in "kill <PID>", and so does the literal
    // word PORTA.
    return (command.find('<') != std::string::npos && command.find('>') != std::string::npos) ||
           command.find("PORTA") != std::string::npos;
}

bool confirmAction(Console& c, const std::string& risk) {
    std::string name = risk == analyzer::RiskLow ? "baixo" : riskName(risk);
    ReadResult answer =
        c.reader.ReadLine("Esta ação tem risco " + name + ". Confirmar execução? (s/N): ");
    // End of input or a read error counts as a refusal.
    if (answer.status != ReadResult::Status::Line) return false;
    // Compared exactly, so "S" or " sim" do not confirm.
    return answer.line == "s" || answer.line == "sim" || answer.line == "y" || answer.line == "yes";
}

void printActionGuidance(Console& c, const analyzer::Action& action) {
    if (!action.Description.empty()) {
        line(c, c.colors.green("Orientação:") + " " + action.Description);
    } else {
        line(c, "Essa ação é apenas uma orientação por enquanto.");
    }
}

void runAction(Console& c, const analyzer::Action& action) {
    // Checked before confirmation, so the user is never asked about a command that would not run
    // as written.
    if (hasPlaceholder(action.Command)) {
        line(c, c.colors.yellow("Ação precisa de edição manual:") + " " + action.Command);
        return;
    }
    if (action.RequiresConfirmation && !confirmAction(c, action.Risk)) {
        line(c, "Ação cancelada.");
        return;
    }
    line(c, c.colors.green("⚙️ Executando:") + " " + action.Command);
    std::fflush(c.out);
    executor::Result r = action.UpdatesSessionEnv
                             ? executor::RunAndUpdateSession(action.Command, c.io)
                             : executor::runCommand(action.Command, c.io);
    if (!r.output.empty()) put(c, r.output);
    if (r.exitCode != 0) line(c, c.colors.red("❌ Erro:") + " " + r.error);
}

void handleCommand(Console& c, const std::string& commandLine) {
    std::fflush(c.out);
    executor::Result r = executor::RunWithPTY(commandLine, c.io);
    if (!r.output.empty()) put(c, r.output);
    if (r.exitCode != 0) {
        line(c, c.colors.red("❌ Erro:") + " " + r.error);
    } else if (!r.error.empty()) {
        line(c, r.error);
    }

    // A failure with nothing on the error stream is analyzed from its normal output; otherwise the
    // error text is used, even after success.
    std::string analysisText = r.error.empty() && r.exitCode != 0 ? r.output : r.error;
    auto suggestion = analyzer::AnalyzeCommand(commandLine, analysisText);
    if (!suggestion) return;

    line(c, "");
    line(c, c.colors.yellow("⚠️ ") + suggestion->Title);
    line(c, suggestion->Description);
    if (suggestion->Actions.empty()) return;
    line(c, "");
    line(c, c.colors.green("💡 Sugestões:"));
    for (size_t i = 0; i < suggestion->Actions.size(); ++i) {
        const auto& a = suggestion->Actions[i];
        line(c, "   [" + std::to_string(i + 1) + "] " + a.Label + riskSuffix(a.Risk, c.colors));
    }
    line(c, "");

    ReadResult answer = c.reader.ReadLine("Escolha uma ação (Enter para ignorar): ");
    // Enter on an empty line, end of input or a read error skips the suggestion without a message.
    if (answer.status != ReadResult::Status::Line || answer.line.empty()) return;
    int chosen = parseChoice(answer.line, suggestion->Actions.size());
    if (chosen < 0) {
        line(c, "Opção inválida.");
        return;
    }
    const auto& action = suggestion->Actions[static_cast<size_t>(chosen)];
    // An action without a command is advice only, so it is printed instead of run.
    if (!action.Command.empty()) {
        runAction(c, action);
    } else {
        printActionGuidance(c, action);
    }
}

int run(Console& c, const std::string& version) {
    line(c, "Kelvra iniciado 🚀");
    line(c, "Digite um comando (ou 'exit' para sair)");
    while (true) {
        std::string prompt = buildPrompt(version, currentGitStatus(), c.colors);
        ReadResult r = c.reader.ReadLine(prompt);
        if (r.status == ReadResult::Status::EndOfInput) {
            line(c, "");
            return 0;
        }
        if (r.status == ReadResult::Status::Error) {
            line(c, r.error);
            return 1;
        }
        // Blank lines are neither recorded in history nor run.
        if (r.line.empty()) continue;
        if (r.line == "exit") {
            line(c, "Encerrando Kelvra...");
            return 0;
        }
        // History gets the line before it runs, so failing commands are recorded too.
        c.reader.AddHistory(r.line);
        handleCommand(c, r.line);
        line(c, separator);
    }
}

int runSession() {
    std::string error;
    auto reader = newLineReader(historyFilePath(), error);
    if (!reader) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    Console console{*reader, stdout, Colors::detect(),
                    executor::Interaction{isatty(STDIN_FILENO) ? STDIN_FILENO : -1, true}};
    int status = run(console, versionString());
    // The reader is closed only after a normal end; an input error returns 1 without closing it.
    if (status == 0) reader->Close();
    std::fflush(stdout);
    return status;
}

}  // namespace kelvra::cmd
