// Start-up while the renderer's GL side is made on another thread: frames drawn on the CPU reach
// the window meanwhile, and what connecting throws reaches the loop. No GPU: connecting waits for
// the test to let it go on, then fails as a machine without GL does.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui/window.hpp"
#include "app_fixture.hpp"
#include "renderer/soft_raster.hpp"

namespace kelvra {
namespace {

using namespace kelvra::testing;

constexpr std::uint32_t kW = 200, kH = 100;

// Keeps what an X window would show: filled, then the parts put into it.
struct PixelWindow : Window {
    void request_redraw() override { ++redraws; }
    bool show_pixels(const SoftImage& image, std::optional<std::uint32_t> fill) override {
        ++offered;
        if (!shows) return false;
        if (fill) screen.assign(std::size_t{kW} * kH, *fill);
        for (int y = image.box.y0; y < image.box.y1; ++y) {
            for (int x = image.box.x0; x < image.box.x1; ++x)
                screen.at(static_cast<std::size_t>(y) * kW + static_cast<std::size_t>(x)) =
                    image.at(x, y);
        }
        sent += image.pixels.size();
        return true;
    }
    bool shows = true;  // the window's visual takes CPU pixels
    int redraws = 0;
    int offered = 0;
    std::size_t sent = 0;  // pixels
    std::vector<std::uint32_t> screen;
};

// Connecting waits behind it until the test opens it.
struct Gate {
    void wait() {
        std::unique_lock lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        opened.notify_all();
    }
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;
};

struct Start {
    explicit Start(bool shows, bool unavailable = false, bool with_fallback = false) {
        window->shows = shows;
        RendererFonts fonts = RendererFonts::load(FontOptions{}, 14.0f);
        app = std::make_unique<App>(test_config());
        // A program that prints nothing and a cursor that no longer blinks: frames change only
        // when the test says so.
        app->first_command = {"sleep", "60"};
        app->keyboard.last_key_time = now - kBlinkPeriod;
        app->view.headless_metrics = ViewMetrics{fonts.atlas.cell_width, fonts.atlas.cell_height,
                                                 static_cast<float>(kW), static_cast<float>(kH)};
        app->resume(window, nullptr, 1.0f);
        std::function<std::unique_ptr<GlSurface>()> fallback;
        if (with_fallback) {
            fallback = [this]() -> std::unique_ptr<GlSurface> {
                ++fallbacks;
                return nullptr;  // no GL that way either
            };
        }
        app->attach_renderer(
            Renderer::create_unconnected(std::move(fonts), kW, kH),
            [g = gate, unavailable](Renderer&) {
                g->wait();
                if (unavailable) throw SurfaceUnavailable();
                throw FatalError("Failed to find GPU adapter");
            },
            fallback);
    }
    ~Start() {
        gate->release();
        app.reset();
    }
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<PixelWindow> window = std::make_shared<PixelWindow>();
    std::unique_ptr<App> app;
    Clock::time_point now = Clock::now();
    int fallbacks = 0;
};

void expect_gpu_error(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Failed to find GPU adapter");
    }
}

// The window shows what the whole frame drawn on the CPU is, after each frame.
void expect_shows_frame(Start& s) {
    std::vector<Vertex> v;
    s.app->compose_frame(s.app->renderer->atlas(), kW, kH, s.now, v);
    SoftImage whole;
    soft_raster(s.app->renderer->atlas(), v, kW, kH, PixelBox{0, 0, int(kW), int(kH)}, whole);
    EXPECT_TRUE(s.window->screen == whole.pixels);
}

TEST(AppStart, FramesBeforeGlAreDrawnOnTheCpuWhereTheWindowShowsThem) {
    for (const bool shows : {true, false}) {
        SCOPED_TRACE(shows ? "window shows CPU pixels" : "window cannot show CPU pixels");
        Start s(shows);
        EXPECT_EQ(s.app->grid_size(), s.app->renderer->grid_size());
        EXPECT_EQ(s.app->on_redraw(s.now), shows);
        ASSERT_EQ(s.window->offered, 1);
        if (shows) expect_shows_frame(s);
        // Unchanged: not drawn again.
        EXPECT_FALSE(s.app->on_redraw(s.now));
        // Changed: only the change is sent. Where the window cannot show it, it still waits
        // for GL, without asking the window again.
        const std::size_t sent = s.window->sent;
        s.app->focused_pane()->terminal.feed("\x1b[31mred\x1b[m");
        s.app->view.damaged = true;
        EXPECT_EQ(s.app->on_redraw(s.now), shows);
        EXPECT_EQ(s.window->offered, shows ? 2 : 1);
        if (shows) {
            expect_shows_frame(s);
            EXPECT_LT(s.window->sent - sent, std::size_t{kW} * kH / 4);
            // Uncovered: sent again, whole.
            s.app->surface_exposed();
            s.window->screen.assign(std::size_t{kW} * kH, 0);
            EXPECT_TRUE(s.app->on_redraw(s.now));
            expect_shows_frame(s);
        }
        // Still loading: the loop's look finds nothing yet.
        s.app->poll_renderer();
        EXPECT_FALSE(s.app->renderer->connected());
    }
}

TEST(AppStart, ConnectFailureReachesTheLoop) {
    struct Case {
        const char* name;
        std::function<void(App&)> step;  // what the loop does once connecting ended
    };
    const Case cases[] = {
        {"the loop waits for it at its end", [](App& a) { a.finish_renderer(); }},
        // A resize during start-up waits for the renderer to change it.
        {"a resize", [](App& a) { a.on_resized(300, 150); }},
        {"a zoom", [](App& a) { a.zoom(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start s(true);
        s.gate->release();
        expect_gpu_error([&] { c.step(*s.app); });
        // Reported once; afterwards the App has a renderer without GL and draws nothing.
        EXPECT_NO_THROW(s.app->poll_renderer());
    }
}

TEST(AppStart, AWindowWithoutAContextFallsBackFromTheLoop) {
    struct Case {
        const char* name;
        bool unavailable;  // connecting throws SurfaceUnavailable, else another FatalError
        bool with_fallback;
        int fallbacks;  // calls of the fallback once the loop polled
    };
    const Case cases[] = {
        {"unavailable, with a fallback", true, true, 1},
        {"unavailable, no fallback", true, false, 0},
        {"another failure", false, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start s(true, c.unavailable, c.with_fallback);
        s.gate->release();
        if (c.fallbacks == 0) {
            expect_gpu_error([&] { s.app->finish_renderer(); });
            EXPECT_EQ(s.fallbacks, 0);
            continue;
        }
        // Waiting for the loader (a resize does) leaves the fallback to the loop: a window made
        // again must not come from inside a window callback. Frames still go to the window.
        EXPECT_NO_THROW(s.app->on_resized(300, 150));
        EXPECT_EQ(s.fallbacks, 0);
        EXPECT_EQ(s.app->renderer->surface_width, 300u);
        EXPECT_TRUE(s.app->on_redraw(s.now));
        expect_gpu_error([&] { s.app->poll_renderer(); });
        EXPECT_EQ(s.fallbacks, 1);
    }
}

}  // namespace
}  // namespace kelvra
