// kelvra-ai serve: answers analysis requests on a Unix-domain socket.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ai/analyzer/analyzer.hpp"
#include "ai/engine/model_client.hpp"

namespace kelvra::server {

inline constexpr const char* kDefaultSocketPath = "/tmp/kelvra-ai.sock";

// One request as it arrives on the wire.
struct AnalyzeRequest {
    std::string type;
    std::string command;
    std::string output;
    std::int64_t exit_code = 0;
};

// The answer line for a suggestion (or its absence), with its line feed. Actions without a
// command are left out.
std::string encode_response(const std::optional<analyzer::Suggestion>& suggestion);

// The model first when there is a client, the rules as the fallback; the answer line.
std::string answer(const llm::Client* client, const AnalyzeRequest& request);

// Serves one accepted connection until the peer stops sending valid requests; closes fd.
void handle_connection(int fd, std::shared_ptr<const llm::Client> client);

// Listens on socketPath and serves until SIGINT/SIGTERM (which end the process with status 0)
// or until accepting fails. Returns an error text only when it cannot listen.
std::optional<std::string> run_server(const std::string& socketPath);

}  // namespace kelvra::server
