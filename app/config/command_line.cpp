/*
 * Parses the terminal's arguments into a CommandLine, or into text and an exit code. Everything
 * from -e or --command onward is split off by hand as the program to run. The rest goes to CLI11,
 * which fills the other options, checks that the directory and file exist, and handles --help and
 * --version. -o keys are then checked for syntax, while their values are left to the config
 * reader.
 */
#include "app/config/command_line.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <filesystem>
#include <sstream>

namespace kelvra {

namespace {

// Options whose value may follow as the next argument; "-e" inside such a value is not ours.
bool takes_value(std::string_view arg) {
    // Only the separate-argument form matters: in "--title -e" the "-e" is the title, while
    // "--title=-e" is a single argument anyway.
    return arg == "--working-directory" || arg == "--config-file" || arg == "--title" ||
           arg == "--class" || arg == "-o" || arg == "--option";
}

ParsedCommandLine error(std::string message) {
    return {std::nullopt, 2, "kelvra: " + message + "\nRun 'kelvra --help' for the options.\n"};
}

// The key may hold letters, digits, '_', '-' and '.', with no empty dotted part. For example
// "font.size=16" passes, while "=1", ".size=1" and "font..size=1" fail. The value is not checked.
bool valid_override(std::string_view o) {
    const auto eq = o.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    const std::string_view key = o.substr(0, eq);
    if (key.front() == '.' || key.back() == '.' || key.find("..") != std::string_view::npos)
        return false;
    return std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& args,
                                     std::string_view version) {
    CommandLine cl;
    // Everything after -e belongs to the program, options of ours included, so it is cut off
    // before CLI11 sees it.
    std::vector<std::string> ours;
    // args[0] is the program name.
    std::size_t i = 1;
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-e" || a == "--command") break;
        // The part after the 10 characters of "--command=" is the program; later arguments become
        // its arguments.
        if (a.rfind("--command=", 0) == 0) {
            cl.command.push_back(a.substr(10));
            break;
        }
        // A bare "--" is refused instead of being taken as the start of a program.
        if (a == "--") return error("unexpected '--'; use -e PROGRAM [ARGS...] to run a program");
        ours.push_back(a);
        if (takes_value(a) && i + 1 < args.size()) ours.push_back(args[++i]);
    }
    // Reached with i inside args only when -e or --command was found. The arguments after it are
    // appended, after any program from the "=" form.
    if (i < args.size()) {
        cl.command.insert(cl.command.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                          args.end());
        // "-e" with nothing after it, or with an empty program, is a command-line error.
        if (cl.command.empty() || cl.command.front().empty())
            return error("-e/--command needs a program to run");
    }

    CLI::App app{"Kelvra: a GPU-drawn terminal emulator with an AI assistant.", "kelvra"};
    app.set_version_flag("--version", "kelvra " + std::string(version));
    // Only for --help: the real parsing of -e is above.
    std::vector<std::string> shown;
    // Bound to a vector that is thrown away, because -e never reaches CLI11.
    app.add_option("-e,--command", shown,
                   "Run PROGRAM instead of the shell; the rest of the line is its arguments")
        ->type_name("PROGRAM [ARGS...]");
    app.add_flag("--hold", cl.hold, "Keep the window open after the program exits");
    app.add_option("--working-directory", cl.working_directory, "Start in DIR")
        ->check(CLI::Validator(CLI::ExistingDirectory).description(""))
        ->type_name("DIR");
    app.add_option("--config-file", cl.config_file, "Read the settings from FILE")
        ->check(CLI::Validator(CLI::ExistingFile).description(""))
        ->type_name("FILE");
    app.add_option("--title", cl.title, "The window title")->type_name("TITLE");
    app.add_option("--class", cl.window_class, "The window class (X11) or app id (Wayland)")
        ->type_name("CLASS");
    app.add_option("-o,--option", cl.overrides, "Override a setting, e.g. -o font.size=16")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);

    // CLI11's vector overload of parse takes the arguments in reverse order, popping from the
    // back, so the list is reversed to keep the order they were given in.
    std::vector<std::string> reversed(ours.rbegin(), ours.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        // Help and version are successes: exit 0, with the text meant for standard output.
        return {std::nullopt, 0, app.help()};
    } catch (const CLI::CallForVersion&) {
        return {std::nullopt, 0, "kelvra " + std::string(version) + "\n"};
    } catch (const CLI::ParseError& e) {
        // Covers unknown options, missing values and failed directory or file checks, all with
        // exit code 2.
        return error(e.what());
    }
    // Checked after parsing, so the first malformed override is the one reported.
    for (const std::string& o : cl.overrides)
        if (!valid_override(o))
            return error("-o expects KEY=VALUE, e.g. font.size=16; got '" + o + "'");
    return {std::move(cl), 0, {}};
}

}  // namespace kelvra
