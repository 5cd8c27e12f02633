// The terminal's side of the link to the AI engine.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvra {

struct AiAction {
    std::string label;
    std::string command;
    std::string risk;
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

class AiClient {
public:
    // Finds or starts the engine and connects; never fails (a client without a stream does nothing).
    static AiClient create();
    AiClient(AiClient&&) noexcept;
    AiClient& operator=(AiClient&&) noexcept;
    ~AiClient();  // kills the engine it started and removes the socket file

    // Sends one request on a worker thread; never waits.
    void analyze(const std::string& command, const std::string& output, std::int32_t exit_code);
    // At most one message, without waiting.
    std::optional<AiMessage> try_recv();
    bool connected() const;

    struct Impl;

private:
    explicit AiClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra
