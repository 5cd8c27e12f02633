// Many clients at once against the real program: every answer arrives, in order per connection.
#include <gtest/gtest.h>

#include <atomic>

#include "ai/engine/server.hpp"
#include "support.hpp"

using namespace kelvra;
using namespace enginetest;

namespace {

TEST(Load, SixtyFourConnectionsOfAThousandRequests) {
    constexpr int kConnections = 64;
    constexpr int kRequests = 1000;
    constexpr int kBatch = 50;  // requests written before their answers are read

    const std::vector<std::pair<std::string, std::string>> kinds = {
        {"gti status", "bash: gti: command not found"},
        {"./x", "bash: ./x: Permission denied"},
        {"cp a b", "No space left on device"},
        {"true", "nothing wrong"},
        {"node s", "EADDRINUSE"},
    };
    std::vector<std::string> wire, expected;
    for (const auto& [command, output] : kinds) {
        proto::Request k;
        k.command = command;
        k.output = output;
        k.exit_code = 127;
        wire.push_back(proto::encode(k));
        expected.push_back(proto::encode(server::answer(nullptr, k)));
        expected.back().pop_back();  // the line feed
    }

    TempDir dir;
    const std::string sock = dir / "ai.sock";
    Engine engine({"serve", "--socket", sock}, {}, dir / "err");
    ASSERT_TRUE(engine.listening(sock));

    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&, c] {
            const int fd = connect_unix(sock);
            if (fd < 0) {
                wrong += kRequests;
                return;
            }
            LineReader lines(fd);
            for (int base = 0; base < kRequests; base += kBatch) {
                std::string batch;
                // A different rotation per connection.
                for (int i = base; i < base + kBatch; ++i)
                    batch += wire[(i + c) % wire.size()];
                if (!write_all(fd, batch)) break;
                for (int i = base; i < base + kBatch; ++i) {
                    const auto line = lines.next();
                    if (!line) {
                        ::close(fd);
                        return;
                    }
                    if (*line == expected[(i + c) % expected.size()]) {
                        ++answered;
                    } else {
                        ++wrong;
                    }
                }
            }
            ::close(fd);
        });
    }
    for (auto& t : clients)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(answered.load(), kConnections * kRequests);

    engine.signal(SIGTERM);
    EXPECT_EQ(engine.wait(), 0);
}

}  // namespace
