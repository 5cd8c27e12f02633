#include "app/config/watch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#ifdef __linux__
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#endif

#include "app/config/logging.hpp"

namespace kelvra {

bool ConfigWatcher::Signature::operator==(const Signature& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size &&
           mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

ConfigWatcher::ConfigWatcher(std::filesystem::path file, bool use_inotify)
    : file_(std::move(file)) {
#ifdef __linux__
    if (use_inotify) {
        fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (fd_) {
            watch_directory();
            if (wd_ < 0) fd_.reset();
        }
    }
#else
    (void)use_inotify;
#endif
    last_ = stat_now();
}

ConfigWatcher::~ConfigWatcher() {
    if (!waker_.joinable()) return;
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    drained_cv_.notify_all();
#ifdef __linux__
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof one);
#endif
    waker_.join();
}

bool ConfigWatcher::watch_directory() {
#ifdef __linux__
    std::error_code ec;
    std::filesystem::path dir = file_.parent_path();
    if (dir.empty()) dir = ".";
    dir = std::filesystem::absolute(dir, ec);
    if (ec) return false;
    for (std::filesystem::path p = dir;; p = p.parent_path()) {
        // The directory, not the file: a rename over the file replaces what a file watch sees.
        // An ancestor only tells when the next level appears. A write in place counts once its
        // writer closes the file: before that the file may be cut short or half written.
        const bool own = p == dir;
        const std::uint32_t mask =
            IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF | IN_CREATE | IN_MOVED_TO |
            (own ? IN_CLOSE_WRITE | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB : 0u);
        const int wd = ::inotify_add_watch(fd_.get(), p.c_str(), mask);
        if (wd >= 0) {
            if (wd_ >= 0 && wd_ != wd) ::inotify_rm_watch(fd_.get(), wd_);
            wd_ = wd;
            watching_dir_ = own;
            return own;
        }
        if ((errno != ENOENT && errno != ENOTDIR) || p == p.parent_path()) return false;
    }
#else
    return false;
#endif
}

bool ConfigWatcher::drain() {
    bool named = false;  // an event about the file itself (a rewrite may keep size and time)
#ifdef __linux__
    if (!fd_) return false;
    const std::string name = file_.filename().string();
    bool rewatch = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t off = 0; off < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
            if (ev->mask & IN_Q_OVERFLOW) named = true;  // events were lost: look again
            if (ev->wd == wd_) {
                if (!watching_dir_ || (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)))
                    rewatch = true;
                else if (ev->len > 0 && name == ev->name)
                    named = true;
            }
            off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    // The directory appeared or went: the file may have come or gone with it.
    if (rewatch) {
        watch_directory();
        named = true;
    }
    {
        std::lock_guard lock(mu_);
        ++drains_;
    }
    drained_cv_.notify_all();
#endif
    return named;
}

bool ConfigWatcher::wake_on_change(std::function<void()> wake) {
#ifdef __linux__
    if (!fd_ || waker_.joinable() || !wake) return false;
    stop_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!stop_) return false;
    waker_ = std::thread([this, wake = std::move(wake)] {
        std::uint64_t seen = 0;
        {
            std::lock_guard lock(mu_);
            seen = drains_;
        }
        for (;;) {
            pollfd p[2] = {{fd_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (p[1].revents != 0) return;
            wake();
            std::unique_lock lock(mu_);
            drained_cv_.wait(lock, [&] { return stopping_ || drains_ != seen; });
            if (stopping_) return;
            seen = drains_;
        }
    });
    return true;
#else
    (void)wake;
    return false;
#endif
}

ConfigWatcher::Signature ConfigWatcher::stat_now() const {
    Signature s;
    struct stat st {};
    if (::stat(file_.c_str(), &st) != 0) return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
#ifdef __APPLE__
    s.mtime = st.st_mtimespec;
    s.ctime = st.st_ctimespec;
#else
    s.mtime = st.st_mtim;
    s.ctime = st.st_ctim;
#endif
    return s;
}

bool ConfigWatcher::changed() {
    const bool named = drain();
    // With inotify only its events count: the file's times change at the first write, while a
    // writer that truncates and rewrites it in place has not finished.
    if (fd_ && !named) return false;
    const Signature now = stat_now();
    if (now == last_ && !named) return false;
    last_ = now;
    return true;
}

LiveConfig::LiveConfig(std::filesystem::path file, std::vector<std::string> overrides,
                       bool use_inotify)
    : file_(std::move(file)), overrides_(std::move(overrides)), watcher_(file_, use_inotify) {
    read(true);
}

void LiveConfig::read(bool first) {
    ConfigRead r = read_config(file_, overrides_);
    auto& log = logger("kelvra::config");
    if (r.error) {
        // The first read starts from the defaults; later ones keep what is in effect.
        if (first) config_ = std::move(r.config);
        banner_ = "Settings not applied: " + r.error->text();
        log.warn("{}", banner_);
        return;
    }
    if (!r.exists && !first) {
        log.info("{} was removed; the settings stay as they are", file_.string());
        return;
    }
    config_ = std::move(r.config);
    banner_.clear();
    if (!first) log.info("settings read again from {}", file_.string());
    for (const ConfigIssue& w : r.warnings) {
        log.warn("{}", w.text());
        banner_ += (banner_.empty() ? "Settings: " : "; ") + w.text();
    }
}

bool LiveConfig::poll() {
    if (!watcher_.changed()) return false;
    const Config before = config_;
    read(false);
    return !(config_ == before);
}

}  // namespace kelvra
