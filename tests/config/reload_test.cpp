// Live reload: a valid change applies, a bad file keeps the settings and produces the banner, a
// removed file keeps them, an editor's write-and-rename is seen; with inotify and with polling.
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/config/watch.hpp"

namespace fs = std::filesystem;

namespace kelvra {
namespace {

class Reload : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvra-reload-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        path_ = dir_ / "config.toml";
    }
    void TearDown() override { fs::remove_all(dir_); }
    void write(const fs::path& p, std::string_view text) {
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }
    // With inotify, the descriptor must have woken the loop before anything is re-read.
    void expect_woken(const LiveConfig& live) {
        if (!GetParam()) return;
        ASSERT_GE(live.fd(), 0);
        pollfd p{live.fd(), POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 1);
    }
    bool inotify() const { return GetParam(); }

    fs::path dir_, path_;
};

TEST_P(Reload, Cases) {
    write(path_, "[font]\nsize = 12\n");
    LiveConfig live(path_, {}, inotify());
    EXPECT_EQ(live.config().font.size, 12.0f);
    EXPECT_EQ(live.banner(), "");
    EXPECT_FALSE(live.poll());  // nothing changed yet

    // A valid change applies at once.
    write(path_, "[font]\nsize = 18\n[theme]\npalette = [\"#000000\", \"#00ff00\"]\n");
    expect_woken(live);
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 18.0f);
    EXPECT_EQ(live.config().theme.palette[1], "#00ff00");

    // A bad file keeps the settings and says where the problem is.
    write(path_, "[font]\nsize = 20\n[theme\n");
    expect_woken(live);
    EXPECT_FALSE(live.poll());
    EXPECT_EQ(live.config().font.size, 18.0f);
    EXPECT_EQ(live.banner().rfind("Settings not applied: " + path_.string() + ":3:", 0), 0u)
        << live.banner();
    live.dismiss_banner();
    EXPECT_EQ(live.banner(), "");

    // Fixed: applied and the banner is gone.
    write(path_, "[font]\nsize = 20\n");
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 20.0f);
    EXPECT_EQ(live.banner(), "");

    // Removed: the settings stay.
    fs::remove(path_);
    expect_woken(live);
    EXPECT_FALSE(live.poll());
    EXPECT_EQ(live.config().font.size, 20.0f);
    EXPECT_EQ(live.banner(), "");

    // An editor writes a new file and renames it over the old one.
    write(dir_ / ".config.toml.swp", "[font]\nsize = 24\n");
    fs::rename(dir_ / ".config.toml.swp", path_);
    expect_woken(live);
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 24.0f);

    // Clamped values apply and are reported in the banner.
    write(path_, "[terminal]\nscrollback_lines = 999999999\n");
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().terminal.scrollback_lines, kMaxScrollbackLines);
    EXPECT_NE(live.banner().find("scrollback_lines"), std::string::npos) << live.banner();
}

// Polling compares metadata only, so a rewrite of the same size within the clock's tick waits for
// the next change; the inotify event names the file and is enough.
TEST_P(Reload, RewriteOfTheSameSizeIsSeenWithInotify) {
    if (!inotify()) return;
    write(path_, "[font]\nsize = 12\n");
    LiveConfig live(path_, {}, true);
    write(path_, "[font]\nsize = 13\n");
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 13.0f);
}

// A file rewritten in place is cut short first: with inotify nothing is read until its writer
// closes it, so the settings never fall back to the defaults in between.
TEST_P(Reload, AFileBeingWrittenIsReadOnceClosed) {
    if (!inotify()) return;
    write(path_, "[font]\nsize = 12\n");
    LiveConfig live(path_, {}, true);
    {
        std::ofstream out(path_, std::ios::binary | std::ios::trunc);
        EXPECT_FALSE(live.poll());
        out << "[font]\nsize = 13\n" << std::flush;
        EXPECT_FALSE(live.poll());
        EXPECT_EQ(live.config().font.size, 12.0f);
    }
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 13.0f);
}

TEST_P(Reload, OverridesStayOnTopAfterAReload) {
    write(path_, "[font]\nsize = 12\n");
    LiveConfig live(path_, {"font.size=30"}, inotify());
    EXPECT_EQ(live.config().font.size, 30.0f);
    write(path_, "[font]\nsize = 16\n[window]\ntitle = \"x\"\n");
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 30.0f);
    EXPECT_EQ(live.config().window.title, "x");
}

TEST_P(Reload, StartsWithDefaultsAndABannerWhenTheFileIsBad) {
    write(path_, "[font]\nsize = \"big\"\n");
    LiveConfig live(path_, {}, inotify());
    EXPECT_EQ(live.config(), Config{});
    EXPECT_NE(live.banner().find(path_.string() + ":2:"), std::string::npos) << live.banner();
    EXPECT_NE(live.banner().find("font.size"), std::string::npos) << live.banner();
}

// Without a config directory yet, its nearest ancestor is watched until the directory appears;
// then the file's own events count again. Removing the directory goes back to the ancestor.
TEST_P(Reload, DirectoryCreatedLater) {
    if (!inotify()) return;
    const fs::path file = dir_ / "xdg" / "kelvra" / "config.toml";
    LiveConfig live(file, {}, true);
    EXPECT_EQ(live.config(), Config{});
    fs::create_directories(file.parent_path());
    write(file, "[font]\nsize = 22\n");
    expect_woken(live);
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 22.0f);

    write(file, "[font]\nsize = 23\n");
    expect_woken(live);
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 23.0f);

    fs::remove_all(dir_ / "xdg");
    expect_woken(live);
    EXPECT_FALSE(live.poll());
    fs::create_directories(file.parent_path());
    write(file, "[font]\nsize = 25\n");
    expect_woken(live);
    EXPECT_TRUE(live.poll());
    EXPECT_EQ(live.config().font.size, 25.0f);
}

// The wake thread calls back once per change and again only after the owner has looked.
TEST(ReloadWake, ChangesWakeTheOwner) {
    char tmpl[] = "/tmp/kelvra-wake-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const fs::path file = dir / "config.toml";
    std::ofstream(file) << "[font]\nsize = 12\n";
    std::mutex mu;
    std::condition_variable cv;
    int wakes = 0;
    {
        LiveConfig live(file, {}, true);
        ASSERT_TRUE(live.wake_on_change([&] {
            std::lock_guard lock(mu);
            ++wakes;
            cv.notify_all();
        }));
        EXPECT_FALSE(live.wake_on_change([] {}));  // one thread per watcher
        for (int round = 1; round <= 2; ++round) {
            std::ofstream(file, std::ios::trunc) << "[font]\nsize = " << 12 + round << "\n";
            {
                std::unique_lock lock(mu);
                // A bound only against a hang; the wake normally comes at once.
                ASSERT_TRUE(
                    cv.wait_for(lock, std::chrono::seconds(30), [&] { return wakes >= round; }));
            }
            EXPECT_TRUE(live.poll());
            EXPECT_EQ(live.config().font.size, 12.0f + static_cast<float>(round));
        }
    }  // the thread ends with the watcher
    LiveConfig polling(file, {}, false);
    EXPECT_FALSE(polling.wake_on_change([] {}));
    fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Watch, Reload, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "inotify" : "polling"; });

}  // namespace
}  // namespace kelvra
