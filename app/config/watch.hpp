// Watching the settings file and applying its changes while the program runs.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/config/config.hpp"
#include "base/unique_fd.hpp"

namespace kelvra {

// Tells when a file may have changed. With inotify (Linux) its descriptor becomes readable on a
// change in the file's directory, which covers editors that write a new file and rename it over
// the old one; while that directory does not exist its nearest existing ancestor is watched
// until it appears. Elsewhere, or when inotify is unavailable, the owner calls changed() from
// time to time and the file's metadata is compared.
class ConfigWatcher {
  public:
    explicit ConfigWatcher(std::filesystem::path file, bool use_inotify = true);
    ~ConfigWatcher();
    ConfigWatcher(const ConfigWatcher&) = delete;
    ConfigWatcher& operator=(const ConfigWatcher&) = delete;

    // Readable when something happened; -1 when polling.
    int fd() const { return fd_.get(); }
    // True when the file differs (content time, size, identity or existence) from the last time
    // this returned true, or from construction.
    bool changed();

    // Calls `wake` from a thread of its own whenever the descriptor becomes readable, then waits
    // for the owner's next changed() before it looks again, so that an event loop sleeps until
    // there is something to read. False (and nothing started) when polling.
    bool wake_on_change(std::function<void()> wake);

  private:
    struct Signature {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        std::timespec mtime{};
        std::timespec ctime{};
        bool operator==(const Signature& o) const;
    };
    Signature stat_now() const;
    // Reads the pending events; true when one may concern the file.
    bool drain();
    // Watches the file's directory, or while it is missing its nearest existing ancestor; true
    // when the directory itself is watched.
    bool watch_directory();

    std::filesystem::path file_;
    UniqueFd fd_{-1};
    int wd_ = -1;                // the current watch
    bool watching_dir_ = false;  // false: an ancestor while the directory is missing
    Signature last_;

    // The wake thread: it waits for the descriptor, wakes the owner, then for a drain.
    std::thread waker_;
    UniqueFd stop_{-1};
    std::mutex mu_;
    std::condition_variable drained_cv_;
    std::uint64_t drains_ = 0;
    bool stopping_ = false;
};

// The settings in effect and the banner that reports a problem with the file.
class LiveConfig {
  public:
    LiveConfig(std::filesystem::path file, std::vector<std::string> overrides,
               bool use_inotify = true);

    const Config& config() const { return config_; }
    // What the window shows until the file is fixed or the banner dismissed; "" for nothing.
    const std::string& banner() const { return banner_; }
    void dismiss_banner() { banner_.clear(); }
    const std::filesystem::path& file() const { return file_; }
    int fd() const { return watcher_.fd(); }
    // See ConfigWatcher::wake_on_change.
    bool wake_on_change(std::function<void()> wake) {
        return watcher_.wake_on_change(std::move(wake));
    }

    // Reads the file again when it changed. A valid file replaces the settings (true when they
    // differ); a bad one keeps them and sets the banner; a removed file keeps them too.
    bool poll();

  private:
    void read(bool first);

    std::filesystem::path file_;
    std::vector<std::string> overrides_;
    ConfigWatcher watcher_;
    Config config_;
    std::string banner_;
};

}  // namespace kelvra
