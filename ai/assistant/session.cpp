/*
 * Drives the interactive assistant: run reads a line, keeps it in history and hands it to
 * handle_command, which runs it on a pseudo-terminal while echoing its output. After a non-zero
 * exit, handle_command builds an analyzer::Failure, asks the model advisor first and falls back to
 * the rule analyzer, lists the suggested actions and lets the user pick one by number. run_action
 * runs the picked command, asking first when its risk or the action calls for it, while
 * print_action_guidance shows text for actions without a command. All text goes to the Console's
 * out stream, which run_session sets to stdout.
 */
#include "ai/assistant/session.hpp"

#include <unistd.h>

#include <charconv>

#include "ai/analyzer/risk.hpp"
#include "ai/analyzer/rules.hpp"

namespace kelvra::cmd {
namespace {

constexpr const char* separator = "────────────────────────";

// Raw bytes through fwrite, so a '%' in command output or text prints as it is.
void put(Console& c, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), c.out);
}
void line(Console& c, const std::string& text) {
    put(c, text + "\n");
}

// Anything other than low or medium, high included, ends as "alto".
std::string risk_word(analyzer::Risk risk) {
    switch (risk) {
        case analyzer::Risk::low:
            return "baixo";
        case analyzer::Risk::medium:
            return "medio";
        case analyzer::Risk::high:
            break;
    }
    return "alto";
}

// The chosen action's index, or -1 unless the answer is a plain number from 1 to count.
int parse_choice(const std::string& answer, size_t count) {
    // The digit check rejects signs, spaces and an empty answer; from_chars then catches values
    // too large for the type. Example with count 3: "2" gives 1, "0" and "4" give -1.
    if (answer.empty() || answer.find_first_not_of("0123456789") != std::string::npos) return -1;
    unsigned long long value = 0;
    auto [end, ec] = std::from_chars(answer.data(), answer.data() + answer.size(), value);
    if (ec != std::errc() || end != answer.data() + answer.size()) return -1;
    if (value < 1 || value > count) return -1;
    return static_cast<int>(value - 1);
}

}  // namespace

std::string risk_suffix(analyzer::Risk risk, const Colors& colors) {
    // Only medium and high get a label, e.g. medium gives " [risco: medio]" in yellow.
    if (risk == analyzer::Risk::low) return "";
    std::string label = "[risco: ";
    label += risk_word(risk);
    label += "]";
    std::string suffix = " ";
    suffix += colors.yellow(label);
    return suffix;
}

bool confirm_action(Console& c, analyzer::Risk risk) {
    const std::string name = risk_word(risk);
    ReadResult answer =
        c.reader.read_line("Esta ação tem risco " + name + ". Confirmar execução? (s/N): ");
    // End of input or a read error declines; Control-C yields an empty line, which matches none of
    // the words and so declines too.
    if (answer.status != ReadResult::Status::Line) return false;
    return answer.line == "s" || answer.line == "sim" || answer.line == "y" || answer.line == "yes";
}

void print_action_guidance(Console& c, const analyzer::Action& action) {
    if (!action.description.empty()) {
        line(c, c.colors.green("Orientação:") + " " + action.description);
    } else {
        line(c, "Essa ação é apenas uma orientação por enquanto.");
    }
}

void run_action(Console& c, const analyzer::Action& action) {
    // A command with a placeholder is only shown, never run.
    if (analyzer::has_placeholder(action.command)) {
        line(c, c.colors.yellow("Ação precisa de edição manual:") + " " + action.command);
        return;
    }
    // Declining stops here, before anything runs.
    if ((action.requires_confirmation || action.risk != analyzer::Risk::low) &&
        !confirm_action(c, action.risk)) {
        line(c, "Ação cancelada.");
        return;
    }
    line(c, c.colors.green("⚙️ Executando:") + " " + action.command);
    // Flushed so this line appears before the command's own output on the same terminal.
    std::fflush(c.out);
    executor::Result r = action.updates_session_env
                             ? executor::run_and_update_session(action.command, c.io)
                             : executor::run_command(action.command, c.io);
    if (!r.output.empty()) put(c, r.output);
    // Output is printed first, then the error text for a failure.
    if (r.exit_code != 0) line(c, c.colors.red("❌ Erro:") + " " + r.error);
}

void handle_command(Console& c, const std::string& command_line) {
    // Pending text is flushed so the command's output, written straight through the callback, does
    // not overtake it.
    std::fflush(c.out);
    // The output is shown as it comes; only its tail is kept for the analysis.
    executor::Interaction io = c.io;
    // Captures c by reference, which holds because the callback is only used during run_with_pty;
    // each chunk is flushed so output shows as it arrives.
    io.on_output = [&c](std::string_view chunk) {
        std::fwrite(chunk.data(), 1, chunk.size(), c.out);
        std::fflush(c.out);
    };
    executor::Result r = executor::run_with_pty(command_line, io);
    if (r.exit_code != 0) {
        // The output was shown already; a command that could not start has only its reason.
        line(c,
             c.colors.red("❌ Erro:") + " " +
                 (r.output.empty() && !r.error.empty() ? r.error
                                                       : "status " + std::to_string(r.exit_code)));
    }
    // Success ends here; only failures go to analysis.
    if (r.exit_code == 0) return;

    analyzer::Failure failure;
    failure.command = command_line;
    failure.output = r.output;
    failure.exit_code = r.exit_code;
    failure.shell = "sh";
    // getcwd fails for a path longer than the buffer or a removed directory; cwd then stays empty.
    if (char cwd[4096]; ::getcwd(cwd, sizeof cwd)) failure.cwd = cwd;
    std::optional<analyzer::Suggestion> suggestion;
    if (c.ask_model) suggestion = c.ask_model(failure);
    // A model answer with nothing to fix or no actions is dropped so the rules get their turn.
    if (suggestion && (suggestion->nothing_to_fix || suggestion->actions.empty()))
        suggestion.reset();
    // The rules also answer when no advisor is set or it returned nothing.
    if (!suggestion) suggestion = analyzer::analyze(failure, analyzer::system_environment(failure));
    if (!suggestion || suggestion->actions.empty()) return;

    line(c, "");
    line(c, c.colors.yellow("⚠️ ") + suggestion->title);
    line(c, suggestion->description);
    if (suggestion->actions.empty()) return;
    line(c, "");
    line(c, c.colors.green("💡 Sugestões:"));
    for (size_t i = 0; i < suggestion->actions.size(); ++i) {
        const auto& a = suggestion->actions[i];
        // Numbered from 1; parse_choice maps "[2]" back to index 1.
        line(c, "   [" + std::to_string(i + 1) + "] " + a.label + risk_suffix(a.risk, c.colors));
    }
    line(c, "");

    ReadResult answer = c.reader.read_line("Escolha uma ação (Enter para ignorar): ");
    // Enter, Control-C or end of input skips the choice quietly.
    if (answer.status != ReadResult::Status::Line || answer.line.empty()) return;
    int chosen = parse_choice(answer.line, suggestion->actions.size());
    if (chosen < 0) {
        line(c, "Opção inválida.");
        return;
    }
    const auto& action = suggestion->actions[static_cast<size_t>(chosen)];
    // An action without a command is advice only.
    if (!action.command.empty()) {
        run_action(c, action);
    } else {
        print_action_guidance(c, action);
    }
}

int run(Console& c, const std::string& version) {
    line(c, "Kelvra iniciado 🚀");
    line(c, "Digite um comando (ou 'exit' para sair)");
    while (true) {
        // The prompt is rebuilt each turn, so git state reflects the command just run.
        std::string prompt = build_prompt(version, current_git_status(), c.colors);
        ReadResult r = c.reader.read_line(prompt);
        if (r.status == ReadResult::Status::EndOfInput) {
            line(c, "");
            return 0;
        }
        if (r.status == ReadResult::Status::Error) {
            line(c, r.error);
            return 1;
        }
        // Blank lines are neither kept in history nor run.
        if (r.line.empty()) continue;
        if (r.line == "exit") {
            line(c, "Encerrando Kelvra...");
            return 0;
        }
        // Kept before running, so a failing command is still in history.
        c.reader.add_history_line(r.line);
        handle_command(c, r.line);
        line(c, separator);
    }
}

int run_session(const std::string& version, ModelAdvisor ask_model) {
    std::string error;
    auto reader = new_line_reader(history_file_path(), error);
    // A reader failure is reported on stdout with status 1, before interrupts are held.
    if (!reader) {
        std::printf("%s\n", error.c_str());
        return 1;
    }
    // Control-C never ends the session, also while the prompt is being built.
    hold_interrupts_for_session();
    executor::Interaction io;
    // Commands get keyboard input only when stdin is a terminal; -1 otherwise.
    io.input_fd = isatty(STDIN_FILENO) ? STDIN_FILENO : -1;
    io.forward_interrupts = true;
    Console console{*reader, stdout, Colors::detect(), io, std::move(ask_model)};
    int status = run(console, version);
    // close runs only after a clean end; a read error returns 1 without it.
    if (status == 0) reader->close();
    std::fflush(stdout);
    return status;
}

}  // namespace kelvra::cmd
