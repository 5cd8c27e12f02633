// Start-up while the renderer's GL side is made on another thread: frames drawn on the CPU reach
// the window meanwhile, and what connecting throws reaches the loop. No GPU: connecting waits for
// the test to let it go on, then fails as a machine without GL does.
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/ui/window.hpp"
#include "app_fixture.hpp"
#include "renderer/soft_raster.hpp"

namespace kelvra {
namespace {

using namespace kelvra::testing;

struct PixelWindow : Window {
    void request_redraw() override { ++redraws; }
    bool show_pixels(const SoftImage& image) override {
        ++offered;
        if (!shows) return false;
        shown.push_back(image);
        return true;
    }
    bool shows = true;  // the window's visual takes CPU pixels
    int redraws = 0;
    int offered = 0;
    std::vector<SoftImage> shown;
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

constexpr std::uint32_t kW = 200, kH = 100;

struct Start {
    explicit Start(bool shows) {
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
        app->attach_renderer(Renderer::create_unconnected(std::move(fonts), kW, kH),
                             [g = gate](Renderer&) {
                                 g->wait();
                                 throw FatalError("Failed to find GPU adapter");
                             });
    }
    ~Start() {
        gate->release();
        app.reset();
    }
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    std::shared_ptr<PixelWindow> window = std::make_shared<PixelWindow>();
    std::unique_ptr<App> app;
    Clock::time_point now = Clock::now();
};

void expect_gpu_error(const std::function<void()>& f) {
    try {
        f();
        ADD_FAILURE() << "no error";
    } catch (const FatalError& e) {
        EXPECT_STREQ(e.what(), "Failed to find GPU adapter");
    }
}

TEST(AppStart, FramesBeforeGlAreDrawnOnTheCpuWhereTheWindowShowsThem) {
    for (const bool shows : {true, false}) {
        SCOPED_TRACE(shows ? "window shows CPU pixels" : "window cannot show CPU pixels");
        Start s(shows);
        EXPECT_EQ(s.app->grid_size(), s.app->renderer->grid_size());
        EXPECT_EQ(s.app->on_redraw(s.now), shows);
        ASSERT_EQ(s.window->offered, 1);
        if (shows) {
            ASSERT_EQ(s.window->shown.size(), 1u);
            const SoftImage& img = s.window->shown[0];
            EXPECT_EQ(img.box, (PixelBox{0, 0, int(kW), int(kH)}));
            EXPECT_EQ(img.pixels.size(), std::size_t{kW} * kH);
        }
        // Unchanged: not drawn again. Changed, where the window cannot show it: still waits
        // for GL, without asking the window again.
        EXPECT_FALSE(s.app->on_redraw(s.now));
        s.app->view.damaged = true;
        EXPECT_EQ(s.app->on_redraw(s.now), shows);
        EXPECT_EQ(s.window->offered, shows ? 2 : 1);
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

}  // namespace
}  // namespace kelvra
