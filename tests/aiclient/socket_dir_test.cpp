// The engine socket's directory: private to this user, never one somebody else prepared.
#include "app/assist/socket_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kelvra::assist {
namespace {

namespace fs = std::filesystem;

// Each test works in its own mkdtemp directory under /tmp, which is removed with all its contents
// afterwards.
class AiclientSocketDir : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kelvra-sockdir-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { fs::remove_all(root); }
    // Creates the directory with 0700 and then sets the exact mode with chmod, since mkdir's mode
    // is reduced by the umask.
    std::string mkdir_mode(const std::string& name, mode_t mode) {
        const std::string p = root + "/" + name;
        EXPECT_EQ(::mkdir(p.c_str(), 0700), 0);
        EXPECT_EQ(::chmod(p.c_str(), mode), 0);
        return p;
    }
    // The per-user name under root, built from the effective uid, that private_socket_dir falls
    // back to.
    std::string own_name() const { return root + "/kelvra-" + std::to_string(geteuid()); }
    std::string root;
};

// Only a real directory owned by the given uid and closed to others passes. A 0755 directory, a
// file, a symlink even to a good directory, and a missing path all fail, each with a reason naming
// the path.
TEST_F(AiclientSocketDir, PrivateMeansOwnDirectoryWithoutAccessForOthers) {
    const std::string ok = mkdir_mode("ok", 0700);
    const std::string open = mkdir_mode("open", 0755);
    const std::string file = root + "/file";
    std::ofstream(file) << "x";
    const std::string link = root + "/link";
    fs::create_directory_symlink(ok, link);
    EXPECT_TRUE(private_dir_ok(ok, geteuid()));
    for (const auto& bad : {open, file, link, root + "/missing"}) {
        std::string why;
        EXPECT_FALSE(private_dir_ok(bad, geteuid(), &why)) << bad;
        EXPECT_NE(why.find(bad), std::string::npos) << why;
    }
    // geteuid() + 1 stands for another owner.
    EXPECT_FALSE(private_dir_ok(ok, geteuid() + 1)) << "another user's directory";
}

TEST_F(AiclientSocketDir, RuntimeDirectoryFirst) {
    const std::string rt = mkdir_mode("run", 0700);
    // A private runtime directory gets a kelvra subdirectory, and the result is not marked
    // temporary.
    auto d = private_socket_dir(rt, root, nullptr);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->dir, rt + "/kelvra");
    EXPECT_FALSE(d->temporary);
    EXPECT_TRUE(private_dir_ok(d->dir, geteuid()));

    // A runtime directory open to others, or a relative one, is passed over.
    for (const std::string& bad : {mkdir_mode("shared", 0777), std::string("relative")}) {
        // The trailing slash on root still yields own_name(), with no doubled slash.
        auto t = private_socket_dir(bad, root + "/", nullptr);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->dir, own_name()) << bad;
    }
}

// Whatever someone left at our usual name is neither used nor changed.
TEST_F(AiclientSocketDir, SquattedNameGivesAFreshDirectory) {
    const std::string name = own_name();
    const std::string target = mkdir_mode("elsewhere", 0700);
    using Plant = void (*)(const std::string&, const std::string&);
    // Each plant puts something at the usual name: a file, a symlink to a private directory, or a
    // world-writable directory.
    const Plant plants[] = {
        [](const std::string& n, const std::string&) { std::ofstream(n) << "squat"; },
        [](const std::string& n, const std::string& t) { fs::create_directory_symlink(t, n); },
        [](const std::string& n, const std::string&) {
            ::mkdir(n.c_str(), 0700);
            ::chmod(n.c_str(), 0777);
        },
    };
    for (auto plant : plants) {
        fs::remove_all(name);
        plant(name, target);
        // symlink_status does not follow the link, so the planted entry itself is compared.
        const auto before = fs::symlink_status(name);
        std::string why;
        auto d = private_socket_dir("", root, &why);
        ASSERT_TRUE(d) << why;
        EXPECT_TRUE(d->temporary);
        EXPECT_NE(d->dir, name);
        // The fresh name starts with the usual name and a dash.
        EXPECT_EQ(d->dir.rfind(name + "-", 0), 0u) << d->dir;
        EXPECT_TRUE(private_dir_ok(d->dir, geteuid()));
        EXPECT_EQ(fs::symlink_status(name).type(), before.type());
        EXPECT_EQ(fs::symlink_status(name).permissions(), before.permissions());
        // Removed after each plant so that the next round starts over.
        fs::remove(d->dir);
    }
}

}  // namespace
}  // namespace kelvra::assist
