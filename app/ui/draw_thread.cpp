/*
 * Runs a worker thread that draws posted frames, runs blocking or queued work between draws, and
 * pools emptied jobs for reuse. One mutex guards all shared state. The loop sleeps on wake_ until
 * a frame, work, queued work or the end is due, and stays asleep while paint_if_idle holds it off.
 * Each pass takes a waiting frame first, then run() work, then run_later work. The caller collects
 * results with take_done once drawn_ has fired.
 */
#include "app/ui/draw_thread.hpp"

#include <utility>

namespace kelvra {

DrawThread::DrawThread(Draw draw, std::function<void()> drawn)
    : draw_(std::move(draw)), drawn_(std::move(drawn)) {
    // Started in the body, after every member the loop reads has been initialised.
    thread_ = std::thread([this] { loop(); });
}

DrawThread::~DrawThread() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock so the wait predicate sees it. The loop returns only when no frame,
        // work or queued work remains, so a waiting frame is still drawn.
        ending_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void DrawThread::post(DrawJob job) {
    {
        std::lock_guard lock(mutex_);
        if (waiting_) {
            // Never drawn: what it would have uploaded goes up with the newer frame.
            job.handover.merge_older(std::move(waiting_->handover));
            // If either frame was to be drawn whole, the newer one is. For example, a waiting true
            // and a new false give true.
            job.invalidate = job.invalidate || waiting_->invalidate;
            keep(std::move(*waiting_));
        }
        waiting_ = std::move(job);
    }
    wake_.notify_one();
}

void DrawThread::run(const std::function<void()>& work) {
    std::unique_lock lock(mutex_);
    // Points at the caller's function, which stays alive because run blocks until the loop clears
    // work_.
    work_ = &work;
    wake_.notify_one();
    idle_.wait(lock, [&] { return work_ == nullptr; });
    // Exchanged to null so a later run does not rethrow an old error.
    if (auto error = std::exchange(work_error_, nullptr)) std::rethrow_exception(error);
}

void DrawThread::run_later(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        later_ = std::move(work);
    }
    wake_.notify_one();
}

std::vector<DrawDone> DrawThread::take_done() {
    std::lock_guard lock(mutex_);
    return std::exchange(done_, {});
}

bool DrawThread::busy() const {
    std::lock_guard lock(mutex_);
    return waiting_.has_value() || drawing_ || later_running_;
}

bool DrawThread::paint_if_idle(const std::function<void()>& paint) {
    {
        std::lock_guard lock(mutex_);
        // A queued run_later that has not started does not block painting, because the loop will
        // not start it while painting_ is set.
        if (waiting_ || drawing_ || work_ || later_running_) return false;
        painting_ = true;
    }
    struct Done {
        DrawThread& t;
        ~Done() {
            bool due = false;
            {
                std::lock_guard lock(t.mutex_);
                t.painting_ = false;
                // ending_ is included because the destructor's notify may have come while
                // painting_ kept the loop waiting.
                due = t.waiting_ || t.work_ || t.later_ || t.ending_;
            }
            // Only for what was handed over meanwhile: waking the thread for nothing would take
            // a core from the X server while it shows the paint.
            if (due) t.wake_.notify_one();
        }
    } done{*this};
    paint();
    return true;
}

void DrawThread::give_back(DrawJob job) {
    std::lock_guard lock(mutex_);
    keep(std::move(job));
}

void DrawThread::keep(DrawJob job) {
    // The pool is capped at kSpareJobs, and any job past that is destroyed with its buffers.
    if (spares_.size() >= kSpareJobs) return;
    job.vertices.clear();
    job.pieces.clear();
    job.handover = {};
    job.invalidate = false;
    spares_.push_back(std::move(job));
}

DrawJob DrawThread::spare() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    DrawJob job = std::move(spares_.back());
    spares_.pop_back();
    return job;
}

void DrawThread::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // painting_ keeps the loop from starting anything while paint runs on the caller's thread.
        wake_.wait(lock, [&] { return !painting_ && (waiting_ || work_ || later_ || ending_); });
        // A waiting frame goes first: work waits for the thread to be idle, and the end does
        // not drop the last frame.
        if (waiting_) {
            DrawJob job = std::move(*waiting_);
            waiting_.reset();
            drawing_ = true;
            // Unlocked while drawing so that post, take_done and busy do not wait for the
            // rasteriser.
            lock.unlock();
            const auto began = std::chrono::steady_clock::now();
            // If draw_ throws, the result stays Other, so the frame counts as failed.
            SurfaceResult result = SurfaceResult::Other;
            try {
                result = draw_(job);
            } catch (...) {
                // Reported as a failed frame; the loop decides what follows.
            }
            const DrawDone done{result, std::chrono::steady_clock::now() - began};
            lock.lock();
            drawing_ = false;
            done_.push_back(done);
            keep(std::move(job));
            lock.unlock();
            // Called without the lock, so it may call take_done or post without deadlocking.
            drawn_();
            lock.lock();
            continue;
        }
        // A pending run() goes before queued work, because its caller is blocked waiting.
        if (later_ && !work_) {
            const std::function<void()> later = std::exchange(later_, nullptr);
            later_running_ = true;
            lock.unlock();
            try {
                later();
            } catch (...) {
                // Nothing waits for it.
            }
            lock.lock();
            later_running_ = false;
            continue;
        }
        if (const auto* work = work_) {
            lock.unlock();
            std::exception_ptr error;
            try {
                (*work)();
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            work_error_ = error;
            work_ = nullptr;
            idle_.notify_all();
            continue;
        }
        if (ending_) return;
    }
}

}  // namespace kelvra
