// Start-up state, the resume step, event dispatch, the redraw cycle, geometry and zoom.
#include "app/ui/app.hpp"

#include <algorithm>
#include <cmath>

#include "app/assist/overlay.hpp"
#include "app/config/logging.hpp"
#include "app/ui/draw_thread.hpp"
#include "app/ui/frame.hpp"
#include "app/ui/soft_frame.hpp"
#include "app/ui/window.hpp"
#include "base/reserve_touched.hpp"
#include "renderer/damage.hpp"
#include "renderer/fonts.hpp"
#include "renderer/glyph_cache.hpp"
#include "renderer/soft_raster.hpp"
#include "renderer/window_copy.hpp"

namespace kelvra {

namespace {

// What the settings say about a new pane; the assistance layer's hooks are the caller's.
void set_pane_settings(PaneOptions& o, const TerminalConfig& t) {
    o.shell = t.shell;
    o.args = t.shell_args;
    o.env.clear();
    for (const auto& [name, value] : t.env)
        o.env.push_back(name + "=" + value);
    o.cwd = t.working_directory;
    o.scrollback_limit = static_cast<std::size_t>(t.scrollback_lines);
}

// The first tab runs the command given on the command line, if any, instead of the shell.
PaneOptions first_tab_options(const PaneOptions& base, const std::vector<std::string>& command) {
    PaneOptions first = base;
    if (!command.empty()) {
        first.shell = command.front();
        first.args.assign(command.begin() + 1, command.end());
        first.launch = {};  // a program of the user's, not a shell to integrate
    }
    return first;
}

}  // namespace

App::App(Config cfg, FirstTab first_tab) : config(std::move(cfg)) {
    theme = cell_colors(config.theme);
    view.font_size = config.font.size;
    PaneOptions options;
    set_pane_settings(options, config.terminal);
    // The placeholder tab: it lives until the window exists and the real first tab replaces it.
    if (first_tab == FirstTab::Placeholder) {
        tab_bar = TabBar(Tab(80, 24, options), options);
    } else {
        tab_bar.options = options;
    }
    sync_cursor_style();
    // No key yet: the cursor starts steady, as it is after the blink period.
    keyboard.last_key_time = Clock::now() - kBlinkPeriod;
}

FontOptions font_options(const FontConfig& font) {
    FontOptions o;
    o.family = font.family;
    o.bold_family = font.bold_family;
    o.italic_family = font.italic_family;
    return o;
}

void App::apply_config(Config cfg) {
    const bool font_changed = cfg.font.size != config.font.size;
    const bool padding_changed = cfg.window.padding != config.window.padding;
    const bool family_changed = cfg.font.family != config.font.family ||
                                cfg.font.bold_family != config.font.bold_family ||
                                cfg.font.italic_family != config.font.italic_family;
    config = std::move(cfg);
    theme = cell_colors(config.theme);
    set_pane_settings(tab_bar.options, config.terminal);
    sync_cursor_style();
    for (Tab& tab : tab_bar.tabs) {
        for (PaneId id : tab.root.pane_ids()) {
            if (Pane* pane = tab.root.find_pane(id))
                pane->terminal.set_scrollback_limit(
                    static_cast<std::size_t>(config.terminal.scrollback_lines));
        }
    }
    if (font_changed) view.font_size = config.font.size;
    if (family_changed && renderer) {
        change_renderer([&] {
            renderer->set_fonts(font_options(config.font), view.font_size, view.scale_factor);
        });
        for (const std::string& w : renderer->font_warnings())
            logger("kelvra").warn("{}", w);
        resize_panes();
    } else if (font_changed) {
        zoom();
    } else if (padding_changed) {
        resize_panes();
    }
    view.damaged = true;
    if (window) window->request_redraw();
}

bool App::poll_config() {
    if (!live_config) return false;
    const bool changed = live_config->poll();
    if (changed) apply_config(live_config->config());
    if (config_banner != live_config->banner()) {
        config_banner = live_config->banner();
        view.damaged = true;
        if (window) window->request_redraw();
    }
    return changed;
}

App::~App() {
    if (gl_loader_.joinable()) gl_loader_.join();
    // The renderer's GL objects go while the window (and its context) still exists, on the
    // thread whose context it is, after the last frame.
    paint_.reset();
    if (draw_thread_) {
        draw_thread_->run([&] { renderer.reset(); });
        draw_thread_.reset();
    }
    renderer.reset();
    window.reset();
}

void App::resume(std::shared_ptr<Window> w, std::unique_ptr<Renderer> r, float scale) {
    if (window) return;
    view.scale_factor = scale;
    renderer = std::move(r);
    const auto [cols, rows] = grid_size();
    const PaneOptions first = first_tab_options(tab_bar.options, first_command);
    tab_bar.tabs.clear();
    tab_bar.tabs.emplace_back(cols, rows, first);
    tab_bar.active = 0;
    window = std::move(w);
    sync_cursor_style();
    start_drawing();
}

void App::start_drawing() {
    if (!renderer || draw_thread_ || gl_loader_.joinable()) return;
    // From here on frames are drawn on a thread of their own, which makes the context its own
    // on the first draw; a finished draw wakes the loop to pace the next frame.
    renderer->release_context();
    if (renderer->presents_in_place()) paint_ = WindowPaint::open(renderer->glx_target());
    logger("kelvra").debug("draw: small changes {}",
                           paint_ ? "painted on the CPU" : "drawn with GL");
    draw_thread_ = std::make_unique<DrawThread>(
        [r = renderer.get()](DrawJob& job) {
            if (job.invalidate) r->invalidate();
            return r->submit_frame(job.vertices, job.pieces, std::move(job.handover));
        },
        [] { EventLoop::wake(); });
}

void App::change_renderer(const std::function<void()>& change) {
    finish_renderer();
    if (draw_thread_) {
        // The glyph rows a painted frame took belong to the glyph cache as it is now.
        if (owed_) {
            DrawJob job = draw_thread_->spare();
            job.handover = *std::exchange(owed_, std::nullopt);
            post_shown(std::move(job));
        }
        draw_thread_->run(change);
    } else {
        change();
    }
}

void App::attach_renderer(std::unique_ptr<Renderer> r) {
    const auto before = grid_size();
    renderer = std::move(r);
    view.headless_metrics.reset();
    view.damaged = true;
    if (grid_size() != before) resize_panes();
    start_drawing();
}

void App::attach_renderer(std::unique_ptr<Renderer> r, std::function<void(Renderer&)> connect,
                          std::function<std::unique_ptr<GlSurface>()> fallback) {
    gl_loaded_ = false;
    gl_fallback_ = std::move(fallback);
    // Connecting touches neither the sizes nor the glyph cache, which this thread uses at once.
    gl_loader_ = std::thread([this, raw = r.get(), connect = std::move(connect)] {
        try {
            connect(*raw);
            // The draw thread makes it its own.
            raw->release_context();
        } catch (...) {
            gl_error_ = std::current_exception();
        }
        gl_loaded_ = true;
        EventLoop::wake();
    });
    attach_renderer(std::move(r));
}

void App::poll_renderer() {
    if (gl_loader_.joinable() && gl_loaded_) finish_renderer();
    if (!std::exchange(fallback_due_, false)) return;
    renderer->connect(std::exchange(gl_fallback_, {})());
    logger("kelvra").debug("start-up: GL ready through the fallback");
    gl_ready();
}

void App::finish_renderer() {
    if (!gl_loader_.joinable()) return;
    gl_loader_.join();
    if (gl_error_) {
        try {
            std::rethrow_exception(std::exchange(gl_error_, nullptr));
        } catch (const SurfaceUnavailable&) {
            if (!gl_fallback_) throw;
            fallback_due_ = true;
            request_frame();
            return;
        }
    }
    logger("kelvra").debug("start-up: GL ready");
    gl_ready();
}

void App::gl_ready() {
    view.damaged = true;
    canvas_lost_ = true;
    request_frame();
    start_drawing();
}

void App::sync_cursor_style() {
    const CursorShape shape =
        config.cursor.shape == CursorConfig::Shape::underline ? CursorShape::Underline
        : config.cursor.shape == CursorConfig::Shape::bar     ? CursorShape::Bar
                                                              : CursorShape::Block;
    for (Tab& tab : tab_bar.tabs) {
        for (PaneId id : tab.root.pane_ids()) {
            if (Pane* pane = tab.root.find_pane(id))
                pane->terminal.set_default_cursor(shape, config.cursor.blink);
        }
    }
}

bool App::cursor_blinks() const {
    const Pane* pane = focused_pane();
    return view.window_focused && config.cursor.blink && pane && pane->terminal.cursor().blinking;
}

std::optional<ViewMetrics> App::view_metrics() const {
    if (renderer) {
        const GlyphAtlas& a = renderer->atlas();
        return ViewMetrics{a.cell_width, a.cell_height, static_cast<float>(renderer->surface_width),
                           static_cast<float>(renderer->surface_height)};
    }
    return view.headless_metrics;
}

std::pair<std::uint32_t, std::uint32_t> App::grid_size() const {
    const auto m = view_metrics();
    if (!m) return {1, 1};
    const Rect area = inset(Rect{0.0f, 0.0f, m->surface_width, m->surface_height}, padding());
    return grid_size_for(area.width, area.height);
}

std::pair<std::uint32_t, std::uint32_t> App::grid_size_for(float width, float height) const {
    if (renderer) return renderer->grid_size_for(width, height);
    if (!view.headless_metrics) return {1, 1};
    const ViewMetrics& m = *view.headless_metrics;
    return {static_cast<std::uint32_t>(cell_count(width, m.cell_width)),
            static_cast<std::uint32_t>(cell_count(height, m.cell_height))};
}

float App::tab_bar_height() const {
    return tab_bar_height_for(tab_bar.tabs.size());
}

float App::tab_bar_height_for(std::size_t tab_count) const {
    const auto m = view_metrics();
    if (!m || tab_count < 2) return 0.0f;
    return m->cell_height + 4.0f;
}

float App::search_bar_height() const {
    const auto m = view_metrics();
    if (!m || !search) return 0.0f;
    return m->cell_height + 4.0f;
}

Rect App::content_area() const {
    return content_area_for(tab_bar.tabs.size());
}

Rect App::content_area_for(std::size_t tab_count) const {
    const auto m = view_metrics();
    if (!m) return Rect{};
    const float top = tab_bar_height_for(tab_count);
    return inset(Rect{0.0f, top, m->surface_width, m->surface_height - top - search_bar_height()},
                 padding());
}

float App::padding() const {
    return static_cast<float>(config.window.padding) * view.scale_factor;
}

Pane* App::focused_pane() {
    if (tab_bar.active >= tab_bar.tabs.size()) return nullptr;
    Tab& tab = tab_bar.tabs[tab_bar.active];
    return tab.root.find_pane(tab.focused);
}

const Pane* App::focused_pane() const {
    if (tab_bar.active >= tab_bar.tabs.size()) return nullptr;
    const Tab& tab = tab_bar.tabs[tab_bar.active];
    return tab.root.find_pane(tab.focused);
}

void App::resize_panes() {
    const auto m = view_metrics();
    if (!m) return;
    // Every tab: a tab shown later must not first draw, or let its shell run, at an old size.
    const Rect area = content_area();
    for (Tab& tab : tab_bar.tabs) {
        tab.root.resize_all(tab.pane_sizes(area.x, area.y, area.width, area.height), m->cell_width,
                            m->cell_height);
    }
    view.damaged = true;
}

PaneOptions App::options_for_new_pane(const PaneOptions& base) const {
    PaneOptions o = base;
    if (auto dir = start_directory()) o.cwd = std::move(dir);
    return o;
}

void App::split_focused(SplitDirection direction) {
    const auto m = view_metrics();
    Pane* target = focused_pane();
    if (!m || !target) return;
    Tab& tab = tab_bar.tabs[tab_bar.active];
    tab.unzoom();  // the new pane goes beside the focused one where it lies in the tree
    const Rect area = content_area();
    Rect r{};
    for (const PaneRect& p : tab.root.layout(area.x, area.y, area.width, area.height)) {
        if (p.id == tab.focused) r = Rect{p.x, p.y, p.width, p.height};
    }
    // The second child's share of the rectangle, as the layout will give it, so that the new
    // shell starts at its final size.
    if (direction == SplitDirection::SideBySide) {
        r.width = std::max(r.width * 0.5f - 0.5f, 0.0f);
    } else {
        r.height = std::max(r.height * 0.5f - 0.5f, 0.0f);
    }
    Pane fresh(cell_count(r.width, m->cell_width), cell_count(r.height, m->cell_height),
               options_for_new_pane(tab_bar.options));
    const PaneId id = fresh.id;
    if (tab.root.insert_beside(tab.focused, direction, fresh)) tab.focused = id;
    sync_cursor_style();
    resize_panes();
}

void App::open_tab() {
    const auto m = view_metrics();
    if (!m) return;
    // The area under the tab bar that this tab may be the one to bring.
    const Rect area = content_area_for(tab_bar.tabs.size() + 1);
    tab_bar.add(Tab(cell_count(area.width, m->cell_width), cell_count(area.height, m->cell_height),
                    options_for_new_pane(tab_bar.options)));
    sync_cursor_style();
    resize_panes();
}

void App::close_pane(PaneId id) {
    for (std::size_t i = 0; i < tab_bar.tabs.size(); ++i) {
        Tab& tab = tab_bar.tabs[i];
        if (!tab.root.find_pane(id)) continue;
        if (!tab.close(id) && !tab_bar.close_tab(i)) {
            exit_requested = true;  // the last pane of the last tab
            return;
        }
        resize_panes();
        return;
    }
}

Clock::time_point next_frame_after(Clock::time_point start, Clock::time_point end,
                                   Clock::duration period, bool output_waiting) {
    if (!output_waiting) return start + period;
    return std::max(start + period, end + 3 * (end - start));
}

bool App::output_waiting() const {
    for (const Tab& tab : tab_bar.tabs) {
        for (PaneId id : tab.root.pane_ids()) {
            const Pane* pane = tab.root.find_pane(id);
            if (pane && pane->output_waiting()) return true;
        }
    }
    return false;
}

bool App::poll_panes() {
    // Every pane of every tab, shown or not, takes its turn within one budget: what is left
    // waits in its channel (its shell blocks once that is full) and next_timer keeps the loop
    // awake for it, with events and frames in between.
    std::vector<Pane*> panes;
    for (Tab& tab : tab_bar.tabs)
        tab.root.collect_panes(panes);
    const auto began = Clock::now();
    FeedBudget budget(kFeedBudget, feed_clock);
    if (input_waiting) budget.stop_when(input_waiting, kInputCheck);
    const std::size_t fed = feed_panes(panes, budget, feed_turn_);
    const bool output = fed > 0;
    fed_output_ = output;
    unshown_bytes_ += fed;
    feed_cut_for_input_ = budget.interrupted();
    if (feed_cut_for_input_) ++loop_report.feeds_stopped;
    loop_report.fed_bytes += fed;
    feed_since_events_ += Clock::now() - began;
    std::vector<PaneId> exited;
    for (Tab& tab : tab_bar.tabs) {
        for (PaneId id : tab.root.pane_ids()) {
            if (!config.terminal.hold && tab.root.find_pane(id)->exited()) exited.push_back(id);
        }
    }
    for (PaneId id : exited)
        close_pane(id);
    return output || !exited.empty();
}

void App::zoom() {
    if (renderer)
        change_renderer([&] { renderer->rebuild_atlas(view.font_size, view.scale_factor); });
    resize_panes();
}

void App::on_content_scale(float scale) {
    if (!(scale > 0) || !std::isfinite(scale) || scale == view.scale_factor) return;
    view.scale_factor = scale;
    zoom();
    view.damaged = true;
    if (window) window->request_redraw();
}

void App::on_focus(bool focused) {
    if (focused == view.window_focused) return;
    view.window_focused = focused;
    // Programs that asked for focus reports (?1004) get them.
    if (Pane* pane = focused_pane(); pane && pane->terminal.modes().test(Mode::FocusEvents)) {
        pane->write(focused ? "\x1b[I" : "\x1b[O");
    }
    view.damaged = true;
    if (window) window->request_redraw();
}

void App::on_resized(unsigned width, unsigned height) {
    view.damaged = true;
    request_frame();
    if (renderer) {
        change_renderer([&] { renderer->resize(width, height); });
    } else if (view.headless_metrics && width > 0 && height > 0) {
        view.headless_metrics->surface_width = static_cast<float>(width);
        view.headless_metrics->surface_height = static_cast<float>(height);
    }
    resize_panes();
}

void App::on_close_requested() {
    exit_requested = true;
}

void App::on_key(const KeyPress& key, Clock::time_point now) {
    // A modifier alone only changes the modifier state, which on_modifiers already recorded.
    if (key.key.kind == LogicalKey::Kind::Named && is_modifier_key(key.key.named)) return;
    keyboard.last_key_time = now;
    echo_key_at_ = now;
    handle_key(key);
    request_frame();
    ++loop_report.keys;
    loop_report.longest_key = std::max(loop_report.longest_key, Clock::now() - now);
}

void App::request_frame() {
    if (window) window->request_redraw();
}

void App::surface_exposed() {
    view.damaged = true;
    canvas_lost_ = true;
    request_frame();
}

bool App::take_work(Clock::time_point now) {
    take_draws();
    if (warm_due_ && now >= *warm_due_) {
        warm_due_.reset();
        warm_up();
    }
    attach_pane_events();
    watch_panes();
    follow_selection();
    sync_cursor_style();
    bool changed = poll_panes();
    if (fed_output_) {
        last_output_at_ = now;
        if (!unshown_output_) unshown_output_ = now;
    }
    follow_selection();
    handle_program_events(now);
    run_failure_check(now);
    const assist::Suggestion* before = ai.overlay.suggestion();
    const auto before_at = before ? std::optional(before->received_at) : std::nullopt;
    take_ai_message(now);
    expire_suggestion(now);
    const assist::Suggestion* after = ai.overlay.suggestion();
    changed = changed || before_at != (after ? std::optional(after->received_at) : std::nullopt);
    // A frame held for a synchronized update is due once the update ends or times out.
    if (frame_held_ && !drawing_held(now)) changed = true;
    return changed || timed_look(now) != shown_look_;
}

App::TimedLook App::timed_look(Clock::time_point now) const {
    // Without the focus the cursor is a hollow block that does not blink.
    return {!cursor_blinks() || cursor_blink_on(keyboard.last_key_time, now),
            now < bell_flash_until};
}

void App::on_wake(Clock::time_point now) {
    if (take_work(now)) request_frame();
}

std::optional<Clock::time_point> App::next_timer(Clock::time_point now) const {
    std::optional<Clock::time_point> next;
    auto at = [&](Clock::time_point t) {
        if (!next || t < *next) next = std::max(t, now);
    };
    const auto since_key = now - keyboard.last_key_time;
    if (cursor_blinks() && since_key >= Clock::duration::zero() && since_key < kBlinkPeriod)
        at(keyboard.last_key_time + (since_key / kBlinkPhase + 1) * kBlinkPhase);
    // The first moment the overlay counts as expired.
    const assist::Suggestion* s = ai.overlay.suggestion();
    if (s && !ai.overlay.confirming())
        at(s->received_at + assist::kSuggestionLifetime + Clock::duration(1));
    // Panes without shell integration: their failure shows once the output has gone quiet.
    for (const auto& [id, watch] : ai.panes) {
        if (watch->marks.integrated()) continue;
        if (const auto due = watch->text.due()) at(*due);
    }
    if (now < bell_flash_until) at(bell_flash_until);
    if (foreground_read_due) at(*foreground_read_due);
    if (warm_due_) at(*warm_due_);
    if (frame_held_) {
        if (const auto until = held_until()) at(*until);
    }
    // Input the shell could not take yet goes out with the next polls; output left over
    // from the last budget is fed at once.
    for (const Tab& tab : tab_bar.tabs) {
        for (PaneId id : tab.root.pane_ids()) {
            const Pane* pane = tab.root.find_pane(id);
            if (pane && pane->pending_input() > 0) at(now + kInputRetry);
            if (pane && pane->output_waiting()) at(now);
            // Its shell's end may have come while the loop was busy, with nothing to wake it.
            if (pane && !config.terminal.hold && pane->exited()) at(now);
        }
    }
    return next;
}

void App::lent_fds(std::vector<int>& out) const {
    out.clear();
    for (const Tab& tab : tab_bar.tabs) {
        for (PaneId id : tab.root.pane_ids()) {
            const Pane* pane = tab.root.find_pane(id);
            if (const int fd = pane ? pane->lent_fd() : -1; fd >= 0) out.push_back(fd);
        }
    }
}

Clock::duration stream_frame_wait(Clock::duration last_frame_cost) {
    return std::clamp<Clock::duration>(3 * last_frame_cost, kStreamFrameWait, kStreamFrameWaitMost);
}

Clock::time_point App::frame_not_before() const {
    if (!unshown_output_) return echo_key_at_ ? *echo_key_at_ + kEchoGrace : Clock::time_point{};
    if (echo_key_at_ && *unshown_output_ <= *echo_key_at_ + kEchoWait) return {};
    const auto longest = *unshown_output_ + stream_frame_wait(last_frame_cost_);
    // Output left over from the last budget: more is coming for certain.
    if (output_waiting()) return longest;
    // A flood reaches the loop with gaps wherever its writer or the reader waited for a core:
    // after much output only a longer pause ends it, or each gap would cost a frame.
    const Clock::duration pause = unshown_bytes_ >= kStreamBytes ? kStreamPause : kOutputPause;
    return std::min(last_output_at_ + pause, longest);
}

void App::events_taken(Clock::time_point polled, Clock::time_point polling,
                       Clock::duration period) {
    LoopReport& r = loop_report;
    if (polling - polled > r.longest_hold) {
        r.longest_hold = polling - polled;
        r.hold_feed = feed_since_events_;
        r.hold_frame = frame_since_events_;
    }
    feed_since_events_ = frame_since_events_ = {};
    if (r.since == Clock::time_point{}) r.since = polled;
    if (polling - r.since < kLoopReportPeriod) return;
    if (r.keys > 0 || r.fed_bytes > 0 || r.longest_hold > period) {
        using Ms = std::chrono::duration<double, std::milli>;
        logger("kelvra").debug(
            "loop: events waited up to {:.1f} ms (feeding {:.1f} ms, frames {:.1f} ms); "
            "{} keys, each written within {:.2f} ms; {} frames, {} KB fed, {} feeds cut short "
            "for input, in {:.0f} ms",
            Ms(r.longest_hold).count(), Ms(r.hold_feed).count(), Ms(r.hold_frame).count(), r.keys,
            Ms(r.longest_key).count(), r.frames, r.fed_bytes / 1024, r.feeds_stopped,
            Ms(polling - r.since).count());
    }
    r = LoopReport{};
    r.since = polling;
}

bool App::on_redraw(Clock::time_point now, bool work_taken) {
    if (!work_taken) take_work(now);
    // Input came while output was fed: it is taken before this frame is composed. Only once
    // in a row, so that a stream of input (a pointer moving) cannot hold frames back.
    if (feed_cut_for_input_ && !frame_yielded_) {
        frame_yielded_ = true;
        request_frame();
        return false;
    }
    frame_yielded_ = false;
    frame_held_ = drawing_held(now);
    if (frame_held_) return false;
    shown_look_ = timed_look(now);
    if (echo_key_at_ && unshown_output_ && last_output_at_ >= *echo_key_at_) echo_key_at_.reset();
    unshown_output_.reset();
    unshown_bytes_ = 0;
    const auto began = Clock::now();
    const bool drawn = render_frame(now);
    const auto cost = Clock::now() - began;
    frame_since_events_ += cost;
    if (drawn) compose_cost_ = cost;
    return drawn;
}

bool App::render_frame(Clock::time_point now) {
    if (!renderer) return false;
    // No GL yet: frames are drawn on the CPU where the window can show them, else once GL
    // arrived.
    const bool soft = gl_loader_.joinable() || fallback_due_;
    if (soft && !soft_frames_) return false;
    frame_.begin();
    compose_frame(renderer->atlas(), static_cast<float>(renderer->surface_width),
                  static_cast<float>(renderer->surface_height), now, frame_);
    frame_.finish();
    // An unchanged frame is not drawn again: the image on screen is already exactly it, and
    // redrawing it costs a software rasteriser most of a core. Pacing stays with the loop.
    if (!view.damaged && same_frames(frame_, shown_)) return false;
    const bool whole = std::exchange(view.damaged, false) || canvas_lost_;
    // From here on frame_ holds the frame shown before.
    std::swap(shown_, frame_);
    if (soft) return draw_soft_frame();
    if (!draw_thread_) {
        if (std::exchange(canvas_lost_, false)) renderer->invalidate();
        const auto began = Clock::now();
        const SurfaceResult result = renderer->submit_frame(shown_.vertices(), shown_.ends());
        frame_drawn(DrawDone{result, Clock::now() - began});
        return true;
    }
    DrawJob job = draw_thread_->spare();
    job.handover = renderer->take_handover();
    if (owed_) job.handover.merge_older(std::exchange(owed_, std::nullopt).value());
    if (!whole && paint_small_change(job.handover)) {
        // Not drawn with GL until a frame that needs GL: then the painted parts count as
        // damaged, and the glyph rows taken here go up with it. Drawing it now would only take
        // the cores from the X server while it shows the change.
        owed_ = std::move(job.handover);
        draw_thread_->give_back(std::move(job));
        ++loop_report.frames;
        return true;
    }
    job.invalidate = std::exchange(canvas_lost_, false);
    post_shown(std::move(job));
    return true;
}

void App::post_shown(DrawJob job) {
    // A copy: the frame shown stays to be compared with the next.
    job.vertices.assign(shown_.vertices().begin(), shown_.vertices().end());
    job.pieces.assign(shown_.ends().begin(), shown_.ends().end());
    draw_thread_->post(std::move(job));
}

bool App::draw_soft_frame() {
    const auto began = Clock::now();
    const auto w = static_cast<int>(renderer->surface_width);
    const auto h = static_cast<int>(renderer->surface_height);
    soft_raster(renderer->atlas(), shown_.vertices(), renderer->surface_width,
                renderer->surface_height, PixelBox{0, 0, w, h}, soft_image_);
    // Only what changed goes to the window; the first time (or after an expose) the window is
    // filled with the colour of its bottom-right corner, mostly the background, and only what
    // differs from that is sent.
    std::optional<std::uint32_t> fill;
    PixelBox changed;
    if (std::exchange(canvas_lost_, false) || soft_shown_.box != soft_image_.box) {
        fill = soft_image_.at(w - 1, h - 1);
        changed = box_unlike(soft_image_, *fill);
    } else {
        changed = changed_box(soft_shown_, soft_image_);
    }
    crop(soft_image_, changed, soft_part_);
    if (!window || !window->show_pixels(soft_part_, fill)) {
        // Never again: the first frame waits for GL.
        soft_frames_ = false;
        view.damaged = true;
        return false;
    }
    std::swap(soft_shown_, soft_image_);
    last_frame_cost_ = compose_cost_ + (Clock::now() - began);
    if (!std::exchange(soft_frame_shown_, true))
        logger("kelvra").debug("start-up: first software frame shown");
    ++loop_report.frames;
    return true;
}

bool App::paint_small_change(FrameHandover& handover) {
    // A frame in the draw thread's hands would reach the window after the paint: then comparing
    // the frames (all of them, in a flood's large ones) is not worth it.
    if (!paint_ || output_waiting() || draw_thread_->busy()) return false;
    const auto w = renderer->surface_width, h = renderer->surface_height;
    // A resize not yet drawn: the window's size is not the surface's.
    if (handover.fb_width != static_cast<int>(w) || handover.fb_height != static_cast<int>(h))
        return false;
    const Damage damage = frame_damage(frame_, shown_);
    if (damage.full || damage.boxes.empty()) return false;
    const auto most = static_cast<long>(kPaintRows * renderer->atlas().cell_height) * w;
    long area = 0;
    for (const PixelBox& b : damage.boxes)
        area += static_cast<long>(b.x1 - b.x0) * (b.y1 - b.y0);
    if (area > most) return false;
    const bool painted = draw_thread_->paint_if_idle([&] {
        // Only the pieces that reach a box are walked: on a full screen the others are
        // megabytes of vertices.
        for (const PixelBox& b : damage.boxes) {
            pieces_in(shown_, b, painted_parts_);
            soft_raster(renderer->atlas(), painted_parts_, w, h, b, painted_);
            paint_->put(painted_);
        }
    });
    if (painted)
        handover.painted.insert(handover.painted.end(), damage.boxes.begin(), damage.boxes.end());
    return painted;
}

namespace {

// A screenful of coloured text, some of it bold and underlined.
std::vector<Vertex> busy_screen(const GlyphAtlas& atlas, std::size_t cols, std::size_t rows) {
    std::vector<std::vector<RenderCell>> grid(rows, std::vector<RenderCell>(cols));
    for (std::size_t y = 0; y < rows; ++y) {
        for (std::size_t x = 0; x < cols; ++x) {
            RenderCell& c = grid[y][x];
            const auto k = static_cast<float>((x * 7 + y * 3) % 16) / 16.0f;
            c.ch = static_cast<char32_t>(U'a' + (x + y) % 26);
            c.fg = {1.0f - k, k, 0.5f, 1.0f};
            c.bg = {k, 0.25f, 1.0f - k, 1.0f};
            if (x % 3 == 1) c.style = FontStyle::Bold;
            if (x % 5 == 2) c.underline = UnderlineStyle::Single;
        }
    }
    std::vector<Vertex> out;
    build_vertices(atlas, grid, out, 0.0f, 0.0f);
    return out;
}

}  // namespace

void App::warm_up() {
    if (!renderer) return;
    const GlyphAtlas& atlas = renderer->atlas();
    const auto [cols, rows] = renderer->grid_size();
    // A partly shown column and row count too.
    const std::size_t need = (cols + 1) * (rows + 1) * kWarmVerticesPerCell;
    frame_.reserve(need);
    shown_.reserve(need);
    for (auto& [id, pane] : row_cache.panes) {
        for (CachedRow& row : pane.rows)
            reserve_touched(row.vertices, pane.cols * kWarmVerticesPerCell);
    }
    // The regular ASCII glyphs are in the atlas's sheet already.
    if (atlas.cache) {
        for (char32_t c = 0x21; c < 0x7f; ++c)
            atlas.cache->glyphs(c, {}, FontStyle::Bold, 1);
    }
    if (!draw_thread_) return;
    std::vector<DrawJob> jobs(DrawThread::kSpareJobs);
    for (DrawJob& job : jobs) {
        job = draw_thread_->spare();
        reserve_touched(job.vertices, need);
    }
    for (DrawJob& job : jobs)
        draw_thread_->give_back(std::move(job));
    // On the draw thread while the loop goes on; the renderer may be gone by then. Neither
    // touches what frames show, so frames drawn before or after it are the same. The glyphs just
    // rasterised go up with the next frame, as always.
    draw_thread_->run_later([this, need, busy = busy_screen(atlas, cols, rows)] {
        if (!renderer) return;
        renderer->reserve_vertices(need);
        renderer->rehearse(busy);
    });
}

void App::take_draws() {
    if (!draw_thread_) return;
    for (const DrawDone& done : draw_thread_->take_done())
        frame_drawn(done);
}

void App::frame_drawn(const DrawDone& done) {
    if (done.result == SurfaceResult::Ok) {
        last_frame_cost_ = compose_cost_ + done.cost;
        if (!std::exchange(first_frame_shown_, true)) {
            logger("kelvra").debug("loop: first frame presented");
            warm_due_ = Clock::now() + kWarmAfter;
        }
        ++loop_report.frames;
    } else {
        // Drawn whole at the next frame's turn.
        view.damaged = true;
        canvas_lost_ = true;
        request_frame();
    }
    handle_surface_result(done.result);
}

void App::handle_surface_result(SurfaceResult result) {
    switch (result) {
        case SurfaceResult::Ok:
            break;
        case SurfaceResult::Lost:
            if (renderer) {
                change_renderer(
                    [&] { renderer->resize(renderer->surface_width, renderer->surface_height); });
            }
            break;
        case SurfaceResult::OutOfMemory:
            exit_requested = true;
            break;
        case SurfaceResult::Timeout:
        case SurfaceResult::Outdated:
        case SurfaceResult::Other:
            logger("kelvra").warn("Render error: {}", to_string(result));
            break;
    }
}

}  // namespace kelvra
