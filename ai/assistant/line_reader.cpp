/*
 * Reads the assistant's input lines through readline's callback interface with a history file,
 * while keeping Control-C and window resizes out of readline's hands. During read_line a SIGINT or
 * SIGWINCH handler only writes the signal number to a non-blocking pipe; read_line polls that pipe
 * beside the terminal, feeds ready input to rl_callback_read_char, and acts on noted signals
 * itself between characters. The key reader watches the same pipe, so readline never sleeps
 * through an interrupt. new_line_reader must create the pipe before any reader runs, and the
 * file-static active pointer ties readline's line callback to the reader currently inside
 * read_line.
 */
#include "ai/assistant/line_reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// readline's headers need stdio first.
#include <readline/history.h>
#include <readline/readline.h>

namespace kelvra::cmd {
namespace {

// The number of history lines the file is cut to when the reader closes.
constexpr int history_limit = 1000;

// Only ASCII white space is cut; an all-blank line comes back empty.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Signals that arrive while a line is read are noted here and handled in the read loop, where
// it is safe to talk to readline.
int signal_pipe[2] = {-1, -1};

// Runs as a signal handler, so it only writes, with errno saved and restored for the interrupted
// code. The pipe is non-blocking, so a full pipe loses the byte instead of stalling the handler.
void note_signal(int sig) {
    int saved = errno;
    char c = static_cast<char>(sig);
    ssize_t ignored = write(signal_pipe[1], &c, 1);
    (void)ignored;
    errno = saved;
}

class SignalScope {
  public:
    SignalScope() {
        struct sigaction sa {};
        sa.sa_handler = note_signal;
        // Restart interrupted reads and writes: a write to standard output cut short by EINTR
        // leaves the stream in error and the assistant silent. poll still wakes on the pipe.
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt_);
        sigaction(SIGWINCH, &sa, &oldWinch_);
    }
    ~SignalScope() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGWINCH, &oldWinch_, nullptr);
    }
    SignalScope(const SignalScope&) = delete;
    SignalScope& operator=(const SignalScope&) = delete;

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldWinch_ {};
};

// readline's key reader. Control-C flushes the terminal's input queue, so input seen by poll
// may be gone by the time readline reads it; a blocking read would then wait forever with the
// interrupt unhandled. This reader never blocks past a noted signal: it returns NUL (no text
// change), and the read loop handles the signal next.
int read_key(std::FILE* stream) {
    const int in = fileno(stream);
    for (;;) {
        pollfd p[2] = {{in, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return EOF;
        }
        // A noted signal wins over pending input; its byte stays in the pipe for handle_signals to
        // read.
        if (p[1].revents) return 0;
        // Ready input without POLLHUP or POLLERR is checked with FIONREAD: if Control-C flushed it
        // meanwhile, poll runs again instead of read blocking.
        if (!(p[0].revents & (POLLHUP | POLLERR))) {
            int available = 0;
            if (ioctl(in, FIONREAD, &available) == 0 && available == 0) continue;
        }
        unsigned char c = 0;
        ssize_t n = read(in, &c, 1);
        if (n == 1) return c;
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // End of file or a hard error becomes EOF, which readline takes as end of input.
        return EOF;
    }
}

class ReadlineReader;
// The reader inside read_line, for the static on_line callback; null outside any read, so a stray
// callback only frees its line.
ReadlineReader* active = nullptr;

class ReadlineReader : public LineReader {
  public:
    explicit ReadlineReader(std::string history_file) : historyFile_(std::move(history_file)) {
        rl_readline_name = "kelvra";
        // Readline installs no handlers of its own, so none compete with SignalScope.
        rl_catch_signals = 0;  // Control-C and resizes are handled in read_line
        rl_catch_sigwinch = 0;
        rl_getc_function = read_key;
        using_history();
        // A missing history file is created empty with mode 0600, so later append_history calls
        // have a file to extend.
        if (read_history(historyFile_.c_str()) == ENOENT) {
            int fd = open(historyFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) ::close(fd);
        }
    }
    ~ReadlineReader() override { close(); }

    ReadResult read_line(const std::string& prompt) override {
        SignalScope signals;
        // Escape sequences in the prompt are wrapped so readline leaves them out of the prompt
        // width.
        std::string shown = mark_invisible(prompt);
        std::fflush(stdout);
        done_ = false;
        result_ = {};
        // Set before the handler is installed, since on_line can run on the first character fed.
        active = this;
        rl_callback_handler_install(shown.c_str(), &ReadlineReader::on_line);
        int in = fileno(rl_instream ? rl_instream : stdin);
        while (!done_) {
            pollfd p[2] = {{in, POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
            if (poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                int err = errno;
                rl_callback_handler_remove();
                result_ = {ReadResult::Status::Error, "",
                           std::string("read: ") + std::strerror(err)};
                break;
            }
            // Signals come first: a Control-C ends the read even when input is also ready, and
            // that input waits for the next read.
            if (p[1].revents && handle_signals()) break;
            if (p[0].revents) rl_callback_read_char();
        }
        active = nullptr;
        std::fflush(stdout);
        return result_;
    }

    void add_history_line(const std::string& line) override {
        if (line.empty()) return;
        HIST_ENTRY* last =
            history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
        if (last && line == last->line) return;
        add_history(line.c_str());
        // Each kept line reaches the file at once, not just at close.
        append_history(1, historyFile_.c_str());
    }

    void close() override {
        if (closed_) return;
        closed_ = true;
        // The file is cut only here; the destructor also calls close, and closed_ makes the second
        // call do nothing.
        history_truncate_file(historyFile_.c_str(), history_limit);
        clear_history();
    }

  private:
    static void on_line(char* line) {
        ReadlineReader* self = active;
        // Removed first, so readline takes no more input until the next read_line installs the
        // handler again.
        rl_callback_handler_remove();
        if (!self) {
            std::free(line);
            return;
        }
        self->done_ = true;
        // Null means end of input, such as Control-D on an empty line; "exit" is echoed so the
        // prompt line does not end bare.
        if (!line) {
            std::fputs("exit\n", rl_outstream ? rl_outstream : stdout);
            self->result_ = {ReadResult::Status::EndOfInput, "", "EOF"};
            return;
        }
        self->result_ = {ReadResult::Status::Line, trim(line), ""};
        std::free(line);
    }

    // True when the read ends: Control-C drops the line being typed.
    bool handle_signals() {
        char sigs[32];
        // Up to 32 noted signals are read at once, the rest on a later poll; resizes apply even
        // when an interrupt came too.
        ssize_t n = read(signal_pipe[0], sigs, sizeof sigs);
        bool interrupted = false;
        for (ssize_t i = 0; i < n; ++i) {
            if (sigs[i] == SIGWINCH) rl_resize_terminal();
            if (sigs[i] == SIGINT) interrupted = true;
        }
        if (!interrupted) return false;
        // The cursor moves to the end and the line is redrawn so ^C follows the typed text;
        // readline's line state is then reset and the handler removed, and an empty Line, not
        // EndOfInput, lets the caller just prompt again.
        rl_point = rl_end;
        rl_redisplay();
        std::FILE* out = rl_outstream ? rl_outstream : stdout;
        std::fputs("^C\n", out);
        std::fflush(out);
        rl_replace_line("", 0);
        rl_free_line_state();
        rl_callback_sigcleanup();
        rl_callback_handler_remove();
        result_ = {ReadResult::Status::Line, "", ""};
        done_ = true;
        return true;
    }

    std::string historyFile_;
    bool done_ = false;
    bool closed_ = false;
    ReadResult result_;
};

}  // namespace

std::string history_file_path() {
    std::string home;
    // HOME first, then the password database, then TMPDIR or /tmp.
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) {
        home = pw->pw_dir;
    }
    if (home.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        home = tmp && *tmp ? tmp : "/tmp";
    }
    // One trailing slash goes, never a lone "/": "/home/x/" becomes "/home/x".
    if (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/.kelvra_history";
}

std::unique_ptr<LineReader> new_line_reader(const std::string& history_file, std::string& error) {
    // Made once per process and shared by every reader; both ends are non-blocking so the handler
    // never stalls and draining stops once the pipe is empty.
    if (signal_pipe[0] < 0) {
        if (pipe(signal_pipe) != 0) {
            error = std::string("signal pipe: ") + std::strerror(errno);
            return nullptr;
        }
        for (int fd : signal_pipe) {
            fcntl(fd, F_SETFD, FD_CLOEXEC);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
    }
    return std::make_unique<ReadlineReader>(history_file);
}

// Notes SIGINT on the pipe between reads too, instead of letting it end the process; read_line's
// SignalScope saves and restores this handler. Does nothing before new_line_reader has made the
// pipe.
void hold_interrupts_for_session() {
    if (signal_pipe[1] < 0) return;
    struct sigaction sa {};
    sa.sa_handler = note_signal;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

std::string mark_invisible(const std::string& prompt) {
    std::string out;
    for (size_t i = 0; i < prompt.size(); ++i) {
        // Each escape up to its next 'm' is put between readline's ignore markers, e.g. the four
        // bytes of ESC [ 1 m; with no later 'm' the rest of the prompt is marked invisible.
        if (prompt[i] == '\x1b') {
            size_t end = prompt.find('m', i);
            if (end == std::string::npos) end = prompt.size() - 1;
            out += RL_PROMPT_START_IGNORE;
            out.append(prompt, i, end - i + 1);
            out += RL_PROMPT_END_IGNORE;
            i = end;
        } else {
            out += prompt[i];
        }
    }
    return out;
}

}  // namespace kelvra::cmd
