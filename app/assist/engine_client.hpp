// The terminal's link to the AI engine: starts the engine as a child that dies with us, talks to
// it over a socket in a private directory, restarts it when it dies, and pairs every answer with
// the failure it was asked about. All I/O runs on the client's own thread; nothing here waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "proto/wire.hpp"

namespace kelvra::assist {

struct EngineOptions {
    // Where the engine listens; empty: a socket of this process in a private directory.
    std::string socket_path;
    // Engine executables tried in order; the first executable file is started.
    std::vector<std::string> candidates;
    // Then "kelvra-ai" in the absolute directories of PATH.
    bool search_path = true;
    // False: only connect to an engine that someone else started at socket_path.
    bool spawn = true;
    // The engine's --provider and --model; empty: left to the engine.
    std::string provider;
    std::string model;
    // Longer than the engine's own limit on a model call (15 s), so a slow answer still counts.
    std::chrono::milliseconds answer_wait{20000};
    std::chrono::milliseconds connect_retry{50};
    // Pause before restarting a dead engine; doubles per quick death up to the maximum.
    std::chrono::milliseconds backoff_min{250};
    std::chrono::milliseconds backoff_max{8000};
    // Runs on the client's thread when an answer is ready or a request ended without one (e.g. to
    // wake the event loop).
    std::function<void()> notify;

    // The program's settings: the engine next to our executable, then on PATH.
    static EngineOptions defaults();
};

struct Delivery {
    std::uint64_t pane = 0;
    std::uint64_t id = 0;
    proto::Answer answer;
};

class EngineClient {
  public:
    explicit EngineClient(EngineOptions options);
    ~EngineClient();  // stops the engine it started and removes the socket
    EngineClient(const EngineClient&) = delete;
    EngineClient& operator=(const EngineClient&) = delete;

    // Asks about a failure in `pane`; returns the request's id at once. One request per pane is
    // in flight: a newer failure replaces one still waiting, and the older answer is dropped.
    std::uint64_t submit(std::uint64_t pane, proto::Request request);
    // Drops whatever `pane` waits for (closed, or the user moved on).
    void forget(std::uint64_t pane);
    // The next answer that belongs to the latest failure of its pane, without waiting.
    std::optional<Delivery> poll();

    struct Stats {
        int engine_pid = -1;
        unsigned engine_starts = 0;
        unsigned answers = 0;
        unsigned dropped = 0;  // late, stale, unreadable or unanswered
    };
    Stats stats() const;
    std::string socket_path() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// The first candidate that is an executable regular file, else kelvra-ai in an absolute PATH
// directory. Relative PATH entries are skipped: the working directory must not pick what runs.
std::optional<std::string> find_engine(const std::vector<std::string>& candidates, bool search_path,
                                       const std::string& path_env);

}  // namespace kelvra::assist
