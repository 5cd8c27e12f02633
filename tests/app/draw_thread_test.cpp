// The draw thread's mailbox, with a fake renderer that records what it drew and can be held in
// the middle of a draw.
#include "app/ui/draw_thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvra {
namespace {

// A frame is known by its one piece; its glyph rows by their page numbers.
DrawJob frame(std::size_t id, std::vector<std::uint32_t> pages = {}, bool invalidate = false) {
    DrawJob job;
    job.pieces = {id};
    for (std::uint32_t page : pages)
        job.handover.rows.push_back({0, page, 0, 1, {}});
    job.invalidate = invalidate;
    return job;
}

struct Drawn {
    std::size_t id = 0;
    std::vector<std::uint32_t> pages;
    bool invalidate = false;
};

// Records each draw; while `hold` is set, a draw waits in the middle until it is cleared.
class FakeRenderer {
  public:
    SurfaceResult draw(DrawJob& job) {
        std::unique_lock lock(mutex_);
        Drawn d{job.pieces.empty() ? 0 : job.pieces.front(), {}, job.invalidate};
        for (const auto& r : job.handover.rows)
            d.pages.push_back(r.page);
        log_.push_back("draw " + std::to_string(d.id));
        ++started_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
        drawn_.push_back(d);
        return d.id == kFailing ? SurfaceResult::Lost : SurfaceResult::Ok;
    }
    void note(const std::string& event) {
        std::lock_guard lock(mutex_);
        log_.push_back(event);
    }
    void hold(bool on) {
        std::lock_guard lock(mutex_);
        hold_ = on;
        changed_.notify_all();
    }
    void wait_started(int count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return started_ >= count; });
    }
    std::vector<Drawn> drawn() {
        std::lock_guard lock(mutex_);
        return drawn_;
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

    static constexpr std::size_t kFailing = 99;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hold_ = false;
    int started_ = 0;
    std::vector<Drawn> drawn_;
    std::vector<std::string> log_;
};

struct Mailbox {
    // Frame 1 held in the middle of its draw, frame 2 waiting behind it.
    void drawing_one_waiting_two() {
        renderer.hold(true);
        thread.post(frame(1));
        renderer.wait_started(1);
        thread.post(frame(2));
    }
    FakeRenderer renderer;
    std::mutex mutex;
    int wakes = 0;
    DrawThread thread{[this](DrawJob& job) { return renderer.draw(job); },
                      [this] {
                          std::lock_guard lock(mutex);
                          ++wakes;
                      }};
};

TEST(DrawThread, NewestWaitingFrameWinsAndCarriesTheDroppedOnesRows) {
    Mailbox m;
    m.renderer.hold(true);
    m.thread.post(frame(1, {0}));
    m.renderer.wait_started(1);
    EXPECT_TRUE(m.thread.busy());
    // Posting while frame 1 is drawn does not wait; 2 and 3 wait in turn, 3 replaces 2.
    m.thread.post(frame(2, {1, 2}, true));
    m.thread.post(frame(3, {3}));
    m.thread.post(frame(FakeRenderer::kFailing));
    m.renderer.hold(false);
    m.thread.run([] {});  // the thread is idle afterwards

    const auto drawn = m.renderer.drawn();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].id, 1u);
    EXPECT_EQ(drawn[0].pages, (std::vector<std::uint32_t>{0}));
    EXPECT_FALSE(drawn[0].invalidate);
    EXPECT_EQ(drawn[1].id, FakeRenderer::kFailing);
    EXPECT_EQ(drawn[1].pages, (std::vector<std::uint32_t>{1, 2, 3}));  // oldest rows first
    EXPECT_TRUE(drawn[1].invalidate);
    const auto done = m.thread.take_done();
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].result, SurfaceResult::Ok);
    EXPECT_EQ(done[1].result, SurfaceResult::Lost);
    EXPECT_TRUE(m.thread.take_done().empty());
    EXPECT_FALSE(m.thread.busy());
    std::lock_guard lock(m.mutex);
    EXPECT_EQ(m.wakes, 2);
}

// A flood's frames reuse the buffers of the frames before: jobs drawn, dropped for a newer one
// or given back keep their room, and come back empty.
TEST(DrawThread, JobsComeBackEmptyWithTheirRoom) {
    Mailbox m;
    m.renderer.hold(true);
    auto sized = [](std::size_t id) {
        DrawJob job = frame(id, {7}, true);
        job.vertices.resize(1000);
        return job;
    };
    m.thread.post(sized(1));
    m.renderer.wait_started(1);
    m.thread.post(sized(2));
    m.thread.post(sized(3));  // 2 is dropped
    m.renderer.hold(false);
    m.thread.run([] {});
    m.thread.give_back(sized(4));  // no room left for it
    for (std::size_t i = 0; i < DrawThread::kSpareJobs; ++i) {
        const DrawJob job = m.thread.spare();
        EXPECT_GE(job.vertices.capacity(), 1000u) << i;
        EXPECT_TRUE(job.vertices.empty() && job.pieces.empty() && job.handover.rows.empty()) << i;
        EXPECT_FALSE(job.invalidate) << i;
    }
    EXPECT_EQ(m.thread.spare().vertices.capacity(), 0u);
}

TEST(DrawThread, WorkRunsOnlyAfterTheFrameInFlightAndTheOneWaiting) {
    Mailbox m;
    m.drawing_one_waiting_two();
    // Released from elsewhere once this thread is about to wait in run.
    std::mutex mutex;
    std::condition_variable cv;
    bool running = false;
    std::thread releaser([&] {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return running; });
        m.renderer.hold(false);
    });
    bool busy_in_work = true;
    {
        std::lock_guard lock(mutex);
        running = true;
        cv.notify_all();
    }
    m.thread.run([&] {
        busy_in_work = m.thread.busy();
        m.renderer.note("work");
    });
    m.renderer.note("returned");
    releaser.join();
    EXPECT_FALSE(busy_in_work);
    EXPECT_EQ(m.renderer.log(), (std::vector<std::string>{"draw 1", "draw 2", "work", "returned"}));
}

TEST(DrawThread, PaintsOnlyWhenIdleAndFramesPostedMeanwhileFollowIt) {
    Mailbox m;
    m.renderer.hold(true);
    m.thread.post(frame(1));
    m.renderer.wait_started(1);
    // A frame in flight, then one waiting: either would reach the window after the paint.
    EXPECT_FALSE(m.thread.paint_if_idle([&] { m.renderer.note("paint while drawing"); }));
    m.thread.post(frame(2));
    m.renderer.hold(false);
    m.renderer.wait_started(2);
    m.thread.run([] {});
    EXPECT_TRUE(m.thread.paint_if_idle([&] {
        m.renderer.note("paint");
        m.thread.post(frame(3));
        m.renderer.note("painted");
    }));
    m.thread.run([] {});
    EXPECT_EQ(m.renderer.log(),
              (std::vector<std::string>{"draw 1", "draw 2", "paint", "painted", "draw 3"}));
}

TEST(DrawThread, LaterWorkWaitsForTheWaitingFrameButNotItsCaller) {
    Mailbox m;
    m.drawing_one_waiting_two();
    std::promise<void> ran;
    m.thread.run_later([&] { m.renderer.note("dropped"); });
    m.thread.run_later([&] {  // returns while frame 1 is held
        m.renderer.note("later");
        ran.set_value();
    });
    m.renderer.hold(false);
    ran.get_future().wait();
    m.thread.post(frame(3));
    m.thread.run([] {});
    EXPECT_EQ(m.renderer.log(), (std::vector<std::string>{"draw 1", "draw 2", "later", "draw 3"}));
}

TEST(DrawThread, WorkErrorsReachTheCaller) {
    Mailbox m;
    EXPECT_THROW(m.thread.run([] { throw std::invalid_argument("font size"); }),
                 std::invalid_argument);
    m.thread.run([&] { m.renderer.note("after"); });
    EXPECT_EQ(m.renderer.log(), (std::vector<std::string>{"after"}));
}

TEST(DrawThread, TheLastFrameIsDrawnBeforeTheThreadEnds) {
    FakeRenderer renderer;
    {
        DrawThread thread([&](DrawJob& job) { return renderer.draw(job); }, [] {});
        thread.post(frame(1, {5}));
        thread.post(frame(2));
    }
    const auto drawn = renderer.drawn();
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back().id, 2u);
    // Frame 1 was drawn, or its rows went up with frame 2.
    EXPECT_EQ(drawn.front().pages, (std::vector<std::uint32_t>{5}));
}

}  // namespace
}  // namespace kelvra
