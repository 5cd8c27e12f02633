// The terminal's side of the link to the AI engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

struct AiAction {
    std::string label;
    std::string command;
    std::string risk;
    friend bool operator==(const AiAction&, const AiAction&) = default;
};

struct AiSuggestion {
    std::string title;
    std::string description;
    std::vector<AiAction> actions;
    std::chrono::steady_clock::time_point received_at;
};

struct AiMessage {
    enum class Kind { Suggested, NoSuggestion };
    Kind kind = Kind::NoSuggestion;
    AiSuggestion suggestion;  // when kind == Suggested
};

// Where and how the client looks for and talks to the engine. The defaults are the program's;
// tests point it at their own socket, candidates and shorter waits.
struct AiClientOptions {
    std::string socket_path = "/tmp/kelvra-ai.sock";
    // Engine files tried in order; the first the file system knows is started.
    std::vector<std::string> candidates;
    // Last resort: `which kelvra-ai` succeeding means the bare name is started via PATH.
    bool try_which = true;
    std::chrono::milliseconds connect_wait{5000};
    std::chrono::milliseconds connect_pause{100};
    std::chrono::milliseconds read_timeout{5000};
    std::chrono::milliseconds write_timeout{2000};

    // The program's settings: candidates next to our executable, then ai/ and ../ai/.
    static AiClientOptions defaults();
};

class AiClient {
  public:
    // Finds or starts the engine and connects; never fails (a client without a stream does
    // nothing).
    static AiClient create();
    static AiClient create(const AiClientOptions& options);
    AiClient(AiClient&&) noexcept;
    AiClient& operator=(AiClient&&) noexcept;
    ~AiClient();  // kills the engine it started and removes the socket file

    // Sends one request on a worker thread; never waits.
    void analyze(const std::string& command, const std::string& output, std::int32_t exit_code);
    // At most one message, without waiting.
    std::optional<AiMessage> try_recv();
    bool connected() const;
    // Process id of the engine this client started, or -1.
    int engine_pid() const;

    struct Impl;

  private:
    explicit AiClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// --- wire helpers (pure) ---

// `text` as a JSON string literal, quotes included; control characters escaped, the rest as is.
std::string json_escape(std::string_view text);

// The request line without its line feed.
std::string build_request(std::string_view command, std::string_view output,
                          std::int32_t exit_code);

// Value of the first `"key"` in `text` when a colon and a string follow it. No nesting is
// understood: the first quoted occurrence wins, also when it is a value.
std::optional<std::string> extract_json_string(std::string_view text, std::string_view key);

// One answer line (the bytes up to the first line feed) read as a message; nothing when the
// exchange failed (empty, invalid UTF-8, missing or unknown type). `received_at` is left unset.
std::optional<AiMessage> parse_answer(std::string_view line);

// The first candidate that exists (any kind of file), else "kelvra-ai" when `which` finds it.
std::optional<std::string> find_engine(const std::vector<std::string>& candidates, bool try_which);

}  // namespace kelvra
