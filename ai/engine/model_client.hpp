// Client of the model service: asks Anthropic or OpenAI for a suggestion about a failed command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ai/analyzer/suggestion.hpp"

namespace kelvra::llm {

// "anthropic" or "openai".
using Provider = std::string;
inline const Provider kProviderAnthropic = "anthropic";
inline const Provider kProviderOpenAI = "openai";

// A value or the text of what went wrong.
template <typename T>
struct Result {
    std::optional<T> value;
    std::string error;
    bool ok() const { return value.has_value(); }
    static Result fail(std::string e) { return Result{std::nullopt, std::move(e)}; }
};

extern const std::string kSystemPrompt;

// The user message: the command, its exit status, shell, system, directory, git state, recent
// history and output, each when known.
std::string user_message(const analyzer::Failure& failure);

class Client {
  public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{15000};

    // From ANTHROPIC_API_KEY (preferred) or OPENAI_API_KEY; nothing when neither is set and
    // non-empty. ANTHROPIC_BASE_URL / OPENAI_BASE_URL, when set, replace the endpoints.
    static std::optional<Client> from_environment();

    // The client a choice of provider asks for: "auto" as from_environment, "anthropic" or
    // "openai" with that provider's key only, "rules" (or a missing key) none. `model` replaces
    // the provider's default model when not empty.
    static std::optional<Client> for_provider(const std::string& provider,
                                              const std::string& model = {});
    // The providers a user may name.
    static const std::vector<std::string>& provider_choices();

    // Explicit settings; an empty base URL means the provider's own endpoint.
    Client(Provider provider, std::string api_key, std::string base_url = {},
           std::chrono::milliseconds timeout = kDefaultTimeout);

    const std::string& provider_name() const { return provider_; }
    // The model asked for; empty: the provider's default.
    const std::string& model() const { return model_; }
    void set_model(std::string model) { model_ = std::move(model); }

    // One exchange with the provider; safe to call from several threads at once.
    Result<analyzer::Suggestion> analyze(const analyzer::Failure& failure) const;

    // The request body for a command and its output (keys sorted, no whitespace).
    std::string request_body(const analyzer::Failure& failure) const;
    // The full URL the request goes to.
    std::string endpoint() const;

  private:
    Provider provider_;
    std::string api_key_;  // only ever placed in the provider's auth header
    std::string base_url_;
    std::string model_;
    std::chrono::milliseconds timeout_;
};

// The model's text as a suggestion: fences stripped, one JSON object expected. Risks are raised to
// what the commands themselves carry (unknown is high); actions holding placeholders are dropped.
Result<analyzer::Suggestion> parse_suggestion_json(const std::string& text);

}  // namespace kelvra::llm
