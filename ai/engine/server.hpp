// kelvra-ai serve: answers analysis requests on a Unix-domain socket.
//
// One thread watches the listener and every connection; complete request lines go to a small
// pool of workers (the model can take seconds), answers come back to the watching thread, which
// writes them in order. Idle connections cost a descriptor and a small buffer, never a thread.
#pragma once

#include <sys/types.h>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "ai/engine/model_client.hpp"
#include "proto/wire.hpp"

namespace kelvra::server {

inline constexpr const char* kDefaultSocketPath = "/tmp/kelvra-ai.sock";

struct Limits {
    std::size_t max_line = proto::kMaxLineBytes;  // longer request lines close the connection
    std::size_t max_connections = 256;            // more are closed at once
    std::size_t workers = 4;                      // requests analysed at the same time
    std::size_t max_queued = 256;                 // beyond this the rules answer at once
    std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
};

struct Options {
    std::string socket_path = kDefaultSocketPath;
    pid_t parent_pid = 0;           // when set, the engine ends with this process
    std::string provider = "auto";  // one of llm::Client::provider_choices()
    std::string model;              // "": the provider's default
    Limits limits;
};

// The analysis request as the analyzers see it.
analyzer::Failure failure_from(const proto::Request& request);

// The answer for a request: nothing to fix for a success, else the model first when there is a
// client, the rules as the fallback. The answer carries the request's id.
proto::Answer answer(const llm::Client* client, const proto::Request& request);

// The answer record for a suggestion (or its absence). Actions without a command are left out.
proto::Answer to_answer(const std::optional<analyzer::Suggestion>& suggestion, std::uint64_t id);

// Listens and serves until SIGINT/SIGTERM or the parent's end (which end the process with status
// 0). Returns an error text only when it cannot listen.
std::optional<std::string> run_server(const Options& options);

}  // namespace kelvra::server
