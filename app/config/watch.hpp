// Watching the settings file and applying its changes while the program runs.
#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config/config.hpp"
#include "base/unique_fd.hpp"

namespace kelvra {

// Tells when a file may have changed. With inotify (Linux) its descriptor becomes readable on a
// change in the file's directory, which covers editors that write a new file and rename it over
// the old one; elsewhere, or when inotify is unavailable, the owner calls changed() from time to
// time and the file's metadata is compared.
class ConfigWatcher {
  public:
    explicit ConfigWatcher(std::filesystem::path file, bool use_inotify = true);
    ConfigWatcher(const ConfigWatcher&) = delete;
    ConfigWatcher& operator=(const ConfigWatcher&) = delete;

    // Readable when something happened; -1 when polling.
    int fd() const { return fd_.get(); }
    // True when the file differs (content time, size, identity or existence) from the last time
    // this returned true, or from construction.
    bool changed();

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

    std::filesystem::path file_;
    UniqueFd fd_{-1};
    Signature last_;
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
