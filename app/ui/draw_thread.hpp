// Frames drawn on a thread of their own, so that the loop keeps taking keys and output while a
// slow rasteriser draws. The loop composes a frame and posts it; a frame still waiting is
// replaced by a newer one (its glyph rows go with the newer), and posting never waits for a
// draw in progress. Work that changes what draws read (a resize, a new atlas, the renderer's
// end) runs on the thread between draws while the loop waits for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "renderer/renderer.hpp"

namespace kelvra {

struct DrawJob {
    std::vector<Vertex> vertices;
    std::vector<std::size_t> pieces;
    FrameHandover handover;
    bool invalidate = false;  // drawn whole: the window's contents are in doubt
};

// One finished draw, as the loop learns of it.
struct DrawDone {
    SurfaceResult result = SurfaceResult::Ok;
    std::chrono::steady_clock::duration cost{};
};

class DrawThread {
  public:
    using Draw = std::function<SurfaceResult(DrawJob&)>;
    // `draw` runs on the thread for every frame, `drawn` after each (it wakes the loop).
    DrawThread(Draw draw, std::function<void()> drawn);
    // Draws the frame still waiting, then ends the thread.
    ~DrawThread();
    DrawThread(const DrawThread&) = delete;
    DrawThread& operator=(const DrawThread&) = delete;

    // Hands a frame over. A frame posted before and not yet started is dropped in its favour;
    // its glyph rows and whether it was to be drawn whole carry over.
    void post(DrawJob job);
    // Runs `work` on the thread once no frame waits or is drawn (one waiting is drawn first),
    // and returns when it ran; what it throws is thrown here.
    void run(const std::function<void()>& work);
    // Runs `work` on the thread once no frame waits and no run() is due, without waiting for
    // it: frames and run() go first, but one posted while it runs waits for it. What it throws
    // is dropped. Replaces work given before and not yet started.
    void run_later(std::function<void()> work);
    // Draws finished since the last call, oldest first.
    std::vector<DrawDone> take_done();
    // A frame waits or is being drawn.
    bool busy() const;
    // Runs `paint` here and now when no frame waits or is being drawn, and returns true; false
    // without running it otherwise. Until it returns, no frame posted meanwhile starts: every
    // frame this thread presented reached the window before what `paint` puts there, and every
    // later one after it.
    bool paint_if_idle(const std::function<void()>& paint);
    // A job drawn before, emptied but with its buffers' room kept, for the next frame.
    DrawJob spare();
    // A job taken with spare() and not posted: kept for the next frame.
    void give_back(DrawJob job);

    // Jobs kept for reuse: one being filled, one waiting and one being drawn are the most in
    // use at once, so two kept are enough for a flood's frames never to need fresh buffers.
    static constexpr std::size_t kSpareJobs = 2;

  private:
    void loop();
    // Under the lock: empties `job` and keeps it, room permitting.
    void keep(DrawJob job);

    Draw draw_;
    std::function<void()> drawn_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // the thread: a frame, work or the end
    std::condition_variable idle_;  // run's caller: its work ran
    std::optional<DrawJob> waiting_;
    const std::function<void()>* work_ = nullptr;
    std::function<void()> later_;
    bool later_running_ = false;
    std::exception_ptr work_error_;
    bool drawing_ = false;
    bool painting_ = false;
    bool ending_ = false;
    std::vector<DrawDone> done_;
    std::vector<DrawJob> spares_;
    std::thread thread_;
};

}  // namespace kelvra
