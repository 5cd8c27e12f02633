/*
 * Parses the kelvra-ai command line with CLI11 and dispatches to one of three subcommands or, with
 * none, to the interactive assistant. serve fills server::Options and runs the socket engine, help
 * prints the formatter's help for the program or one subcommand, and completion prints a bash, zsh
 * or fish script; the zsh and fish scripts take their descriptions from the same constants the
 * parser uses. Without a subcommand, an llm::Client from the environment, if one is configured, is
 * wrapped into the ModelAdvisor that run_session consults before the rules.
 */
#include "ai/cli/root.hpp"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

#include "ai/assistant/session.hpp"
#include "ai/cli/version.hpp"
#include "ai/engine/server.hpp"

namespace kelvra::cmd {

namespace {

constexpr const char* kRootName = "kelvra";
constexpr const char* kProgramName = "kelvra-ai";  // what usage lines name
constexpr const char* kProgram = "kelvra-ai";      // the executable the scripts complete
constexpr const char* kRootHelp = "AI-powered terminal assistant";
constexpr const char* kServeHelp = "Start AI engine as a Unix socket server for IPC";
constexpr const char* kSocketHelp = "Unix socket path";
constexpr const char* kProviderHelp =
    "Model service: auto (the key set in the environment), anthropic, openai, or rules (never "
    "the network)";
constexpr const char* kModelHelp = "The model to ask (default: the provider's own)";
constexpr const char* kHelpHelp = "Help about any command";
constexpr const char* kCompletionHelp =
    "Generate the autocompletion script for the specified shell";
constexpr const char* kVersionHelp = "Print the version and exit";
constexpr const char* kHelpFlagHelp = "Print this help message and exit";

// The bash function scans the words before the cursor for the first subcommand, then offers that
// subcommand's options; after --socket it offers file names and after --provider the four provider
// names. kProgram ends the complete line, binding the function to the executable name.
std::string bash_script() {
    return std::string(R"(# bash completion for kelvra-ai
# Load with: source <(kelvra-ai completion bash)
_kelvra_ai() {
    local cur prev sub="" i
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    for ((i = 1; i < COMP_CWORD; i++)); do
        case "${COMP_WORDS[i]}" in
            serve|help|completion) sub="${COMP_WORDS[i]}"; break ;;
        esac
    done
    case "$sub" in
        "") COMPREPLY=($(compgen -W "serve help completion --help --version" -- "$cur")) ;;
        serve)
            if [[ "$prev" == "--socket" ]]; then
                COMPREPLY=($(compgen -f -- "$cur"))
            elif [[ "$prev" == "--provider" ]]; then
                COMPREPLY=($(compgen -W "auto anthropic openai rules" -- "$cur"))
            else
                COMPREPLY=($(compgen -W "--socket --parent-pid --idle-timeout --provider --model --help" -- "$cur"))
            fi ;;
        help) COMPREPLY=($(compgen -W "serve help completion" -- "$cur")) ;;
        completion) COMPREPLY=($(compgen -W "bash zsh fish" -- "$cur")) ;;
    esac
}
complete -o default -F _kelvra_ai )") +
           kProgram + "\n";
}

// Spliced from raw strings and help constants; the constants sit inside single-quoted specs, so a
// single quote in them would end the shell quoting.
std::string zsh_script() {
    std::string s = R"(#compdef kelvra-ai
# Load with: source <(kelvra-ai completion zsh), or save as _kelvra-ai in a directory of $fpath.
_kelvra_ai() {
    local -a subcommands
    subcommands=(
        'serve:)";
    s += kServeHelp;
    s += R"('
        'help:)";
    s += kHelpHelp;
    s += R"('
        'completion:)";
    s += kCompletionHelp;
    s += R"('
    )
    local state
    _arguments -C \
        '(- *)'{-h,--help}'[)";
    s += kHelpFlagHelp;
    s += R"(]' \
        '(- *)--version[)";
    s += kVersionHelp;
    s += R"(]' \
        '1: :->command' \
        '*:: :->args'
    case $state in
        command) _describe 'command' subcommands ;;
        args)
            case $words[1] in
                serve) _arguments '--socket[)";
    s += kSocketHelp;
    s += R"(]:path:_files' '--parent-pid[End with this process]:pid:_pids' )"
         R"('--idle-timeout[Close silent connections after so many seconds]:seconds:' )"
         R"('--provider[Model service]:provider:(auto anthropic openai rules)' )"
         R"('--model[The model to ask]:model:' )"
         R"('(- *)'{-h,--help}'[)";
    s += kHelpFlagHelp;
    s += R"(]' ;;
                help) _describe 'command' subcommands ;;
                completion) _values 'shell' bash zsh fish ;;
            esac ;;
    esac
}
if [ "$funcstack[1]" = "_kelvra_ai" ]; then
    _kelvra_ai "$@"
else
    compdef _kelvra_ai kelvra-ai
fi
)";
    return s;
}

std::string fish_script() {
    // -f at the top turns off file names for every completion; --socket brings them back with -F,
    // and -x marks options that take a value but no file name.
    const std::string c = std::string("complete -c ") + kProgram;
    // Wraps in single quotes without escaping, so the text must hold none.
    auto quote = [](const char* text) { return std::string("'") + text + "'"; };
    std::string s = "# fish completion for kelvra-ai\n";
    s += "# Load with: kelvra-ai completion fish | source\n";
    s += c + " -f\n";
    s += c + " -n __fish_use_subcommand -a serve -d " + quote(kServeHelp) + "\n";
    s += c + " -n __fish_use_subcommand -a help -d " + quote(kHelpHelp) + "\n";
    s += c + " -n __fish_use_subcommand -a completion -d " + quote(kCompletionHelp) + "\n";
    s += c + " -n __fish_use_subcommand -l version -d " + quote(kVersionHelp) + "\n";
    s += c + " -s h -l help -d " + quote(kHelpFlagHelp) + "\n";
    s += c + " -n '__fish_seen_subcommand_from serve' -l socket -r -F -d " + quote(kSocketHelp) +
         "\n";
    s +=
        c + " -n '__fish_seen_subcommand_from serve' -l parent-pid -x -d 'End with this process'\n";
    s += c +
         " -n '__fish_seen_subcommand_from serve' -l idle-timeout -x -d 'Close silent connections "
         "after so many seconds'\n";
    s += c +
         " -n '__fish_seen_subcommand_from serve' -l provider -x -a 'auto anthropic openai "
         "rules' -d 'Model service'\n";
    s += c + " -n '__fish_seen_subcommand_from serve' -l model -x -d 'The model to ask'\n";
    s += c + " -n '__fish_seen_subcommand_from completion' -a 'bash zsh fish'\n";
    s += c + " -n '__fish_seen_subcommand_from help' -a 'serve help completion'\n";
    return s;
}

}  // namespace

// run_root calls this only after CLI11 has limited shell to these three names.
std::optional<std::string> completion_script(const std::string& shell) {
    if (shell == "bash") return bash_script();
    if (shell == "zsh") return zsh_script();
    if (shell == "fish") return fish_script();
    return std::nullopt;
}

int run_root(int argc, char** argv) {
    CLI::App app{kRootHelp, kProgramName};
    app.set_help_flag("-h,--help", kHelpFlagHelp);
    app.set_version_flag("--version", std::string(kRootName) + " version " + version_string(),
                         kVersionHelp);
    // Zero or one subcommand; none starts the assistant.
    app.require_subcommand(0, 1);

    auto* serve = app.add_subcommand("serve", kServeHelp);
    server::Options serve_options;
    serve->add_option("--socket", serve_options.socket_path, kSocketHelp)->capture_default_str();
    serve->add_option("--parent-pid", serve_options.parent_pid,
                      "End when this process ends (the terminal that started the engine)");
    // The default 600 seconds is ten minutes; the range allows 0.05 seconds up to 86400, one day.
    double idle_seconds = 600;
    serve
        ->add_option("--idle-timeout", idle_seconds, "Close connections silent this long (seconds)")
        ->check(CLI::Range(0.05, 86400.0))
        ->capture_default_str();
    serve->add_option("--provider", serve_options.provider, kProviderHelp)
        ->check(CLI::IsMember(llm::Client::provider_choices()))
        ->capture_default_str();
    serve->add_option("--model", serve_options.model, kModelHelp);

    auto* help = app.add_subcommand("help", kHelpHelp);
    std::vector<std::string> topic;
    help->add_option("command", topic, "The command to describe");

    auto* completion = app.add_subcommand("completion", kCompletionHelp);
    std::string shell;
    completion->add_option("shell", shell, "bash, zsh or fish")
        ->required()
        ->check(CLI::IsMember({"bash", "zsh", "fish"}));

    // CLI11 signals help and version requests as exceptions; app.exit prints the matching text and
    // returns its status.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The parser's own report on standard error, then the usual status of a usage error.
        app.exit(e);
        std::printf("%s\n", e.what());
        return 2;
    }

    if (serve->parsed()) {
        // An empty socket path falls back to the server's default.
        if (serve_options.socket_path.empty())
            serve_options.socket_path = server::kDefaultSocketPath;
        // Seconds become whole milliseconds, truncated: 0.05 gives 50 and 600 gives 600000.
        serve_options.limits.idle_timeout =
            std::chrono::milliseconds(static_cast<long long>(idle_seconds * 1000));
        // A returned message means the server failed; it goes to stderr with status 1.
        if (auto err = server::run_server(serve_options)) {
            std::fprintf(stderr, "%s\n", err->c_str());
            return 1;
        }
        // Connection threads may still be running; leave without tearing down shared state.
        std::fflush(nullptr);
        // _Exit skips atexit handlers and stdio's own flushing, hence the flush of every stream
        // first.
        std::_Exit(0);
    }
    if (help->parsed()) {
        const CLI::App* target = &app;
        if (!topic.empty()) {
            try {
                // Only the first topic word is used; CLI11 throws OptionNotFound for an unknown
                // name, after which target stays the whole program and its full help is printed.
                target = app.get_subcommand(topic.front());
            } catch (const CLI::OptionNotFound&) {
                std::printf("Unknown help topic %s\n", topic.front().c_str());
            }
        }
        // App::help() would describe the "help" subcommand itself, being the one selected.
        const std::string name =
            target == &app ? kProgramName : std::string(kProgramName) + " " + target->get_name();
        // name reads "kelvra-ai" or, for a subcommand, e.g. "kelvra-ai serve".
        std::cout << app.get_formatter()->make_help(target, name, CLI::AppFormatMode::Normal);
        return 0;
    }
    if (completion->parsed()) {
        std::cout << *completion_script(shell);
        return 0;
    }
    // The assistant asks the model too when a key is set; the rules stay the fallback.
    ModelAdvisor advisor;
    // Without a configured client the advisor stays empty and handle_command asks the rules only.
    if (auto c = llm::Client::from_environment()) {
        // Held through a shared pointer so every copy of the std::function uses one client.
        auto client = std::make_shared<const llm::Client>(std::move(*c));
        advisor = [client](const analyzer::Failure& f) -> std::optional<analyzer::Suggestion> {
            auto r = client->analyze(f);
            // A failed model request returns nothing, which makes handle_command fall back to the
            // rules.
            if (!r.ok()) return std::nullopt;
            return std::move(r.value);
        };
    }
    return run_session(version_string(), std::move(advisor));
}

}  // namespace kelvra::cmd
