// The assistance layer inside the App: pane watchers, the failure check, answer intake, the
// overlay's keys and its drawing.
#include <cstdlib>

#include "app/assist/log.hpp"
#include "app/assist/shell_integration.hpp"
#include "app/mux/pane.hpp"
#include "app/mux/tab.hpp"
#include "app/ui/app.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

namespace {

// Recent command lines sent along as context.
constexpr std::size_t kHistory = 10;

// Calls f on every pane, depth first, with the first child before the second.
void each_pane(PaneNode& node, const std::function<void(Pane&)>& f) {
    if (auto* leaf = node.as_leaf()) {
        f(leaf->pane);
    } else if (auto* split = node.as_split()) {
        each_pane(*split->first, f);
        each_pane(*split->second, f);
    }
}

}  // namespace

// Records the OS description. When shell integration is on and its scripts are found, it makes a
// random token and a launch hook for shells. The hook captures the token, and every CommandTracker
// is later built with it. Without the scripts, failures are found only from output text.
void App::start_assist(assist::EngineOptions options) {
    ai.os = assist::describe_os();
    // Cleared first, so no earlier hook survives when integration is off or its scripts are
    // missing.
    tab_bar.options.launch = {};
    if (config.terminal.shell_integration) {
        if (auto dir = assist::find_integration_dir()) {
            ai.token = assist::random_token();
            tab_bar.options.launch = [dir = *dir, token = ai.token](const std::string& shell) {
                // An unset variable gives nullopt, not an empty string.
                auto env = [](const char* name) -> std::optional<std::string> {
                    const char* v = std::getenv(name);
                    if (!v) return std::nullopt;
                    return std::string(v);
                };
                // When integration_launch gives nothing, a default ShellLaunch is used.
                return assist::integration_launch(shell, dir, token, env).value_or(ShellLaunch{});
            };
        } else {
            assist::log().info("shell integration scripts not found; using the text check");
        }
    }
    ai.engine = std::make_unique<assist::EngineClient>(std::move(options));
}

// Gives each pane without an output observer a PaneWatch fed by a new observer. It removes the
// watches of panes that are gone, along with the engine's state for them and any suggestion shown
// for them. Run it after panes are opened or closed.
void App::watch_panes() {
    std::map<PaneId, bool> alive;
    for (Tab& tab : tab_bar.tabs) {
        each_pane(tab.root, [&](Pane& pane) {
            alive[pane.id] = true;
            // An existing observer marks the pane as watched, so repeated calls add no second
            // watcher.
            if (pane.output_observer) return;
            auto w = std::make_unique<PaneWatch>(
                PaneWatch{assist::CommandTracker(ai.token),
                          {},
                          assist::shell_kind(pane.pty ? pane.pty->shell() : ""),
                          {},
                          {}});
            // The watch itself does not move when its unique_ptr goes into the map, so this
            // pointer stays valid for the observer.
            PaneWatch* watch = w.get();
            ai.panes[pane.id] = std::move(w);
            pane.output_observer = [watch](std::string_view bytes) {
                watch->marks.feed(bytes, watch->finished);
                // Output feeds the text check only while integration marks are inactive, so the
                // two checks do not both report one command.
                if (!watch->marks.integrated()) watch->text.feed(bytes, Clock::now());
            };
        });
    }
    for (auto it = ai.panes.begin(); it != ai.panes.end();) {
        if (alive.count(it->first)) {
            ++it;
            continue;
        }
        // The engine forgets the closed pane, and a suggestion shown for it is hidden.
        if (ai.engine) ai.engine->forget(it->first);
        if (ai.overlay.suggestion() && ai.overlay.suggestion()->pane == it->first)
            ai.overlay.hide();
        it = ai.panes.erase(it);
    }
}

// For each pane, finished commands go into the history, which keeps the last kHistory (an eleventh
// pushes out the oldest), and failures are collected. When integration is inactive, a failure from
// the text check is added. At most one request per pane is sent per call.
void App::run_failure_check(Clock::time_point now) {
    for (auto& [id, watch] : ai.panes) {
        std::vector<assist::FinishedCommand> failures;
        for (auto& c : watch->finished) {
            const bool failed = assist::is_failure(c);
            if (!c.command.empty()) {
                watch->history.push_back(c.command);
                if (watch->history.size() > kHistory) watch->history.pop_front();
            }
            if (failed) failures.push_back(std::move(c));
        }
        // The list is consumed each call, so every command is counted once.
        watch->finished.clear();
        bool from_text = false;
        if (!watch->marks.integrated()) {
            if (auto f = watch->text.take(now)) {
                failures.push_back(std::move(*f));
                from_text = true;
            }
        }
        if (failures.empty() || !ai.engine) continue;
        // Only the last failure of this round matters; an older answer would be dropped anyway.
        const assist::FinishedCommand& f = failures.back();
        assist::RequestContext ctx;
        ctx.shell = watch->shell;
        ctx.os = ai.os;
        // Git state comes from the directory the failed command ran in.
        ctx.git = assist::git_state(f.cwd);
        // The failed command itself is the request's; history holds what came before it.
        ctx.history.assign(watch->history.begin(), watch->history.end());
        // For example, history [ls, make] with a failed make sends [ls].
        if (!ctx.history.empty() && ctx.history.back() == f.command) ctx.history.pop_back();
        const auto req_id = ai.engine->submit(id, assist::make_request(f, ctx));
        // Marks the request whose answer should count as coming from output; it is 0 when the
        // failure came from integration marks.
        watch->text_request = from_text ? req_id : 0;
        assist::log().debug("analysis request {} for pane {}: exit code {}", req_id, id,
                            f.exit_code);
    }
}

// Drains every ready answer and shows each one that yields a suggestion, in the order polled.
void App::take_ai_message(Clock::time_point now) {
    if (!ai.engine) return;
    while (auto d = ai.engine->poll()) {
        assist::log().debug("answer {} for pane {}: {}", d->id, d->pane, d->answer.title);
        auto w = ai.panes.find(d->pane);
        // The answer counts as from output only when it answers the pane's latest text-check
        // request; an older id no longer matches.
        const bool from_output = w != ai.panes.end() && w->second->text_request == d->id;
        if (auto s = assist::suggestion_from(d->pane, d->answer, now, from_output))
            ai.overlay.show(std::move(*s));
    }
}

void App::expire_suggestion(Clock::time_point now) {
    if (ai.overlay.expired(now)) ai.overlay.hide();
}

// Only a suggestion shown for the focused pane takes keys. Keep and dismiss use up the key. Run
// writes the command with a carriage return so the shell runs it, and insert writes it without
// one. Pass and dismiss_pass_on return false, so the key reaches the pane.
bool App::overlay_key(const KeyPress& key) {
    const assist::Suggestion* shown = ai.overlay.suggestion();
    Pane* pane = focused_pane();
    if (!shown || !pane || shown->pane != pane->id) return false;
    using K = assist::OverlayDecision::Kind;
    const auto decision = ai.overlay.key({key.key, keyboard.modifiers, key.number});
    switch (decision.kind) {
        case K::pass:
        case K::dismiss_pass_on:
            return false;
        case K::keep:
        case K::dismiss:
            return true;
        case K::run:
            pane->write(decision.command + "\r");
            return true;
        case K::insert:
            pane->write(decision.command);
            return true;
    }
    return false;
}

// Typing hides the pane's suggestion. Without integration, a carriage return tells the text check
// that a command was entered.
void App::typed_into(PaneId pane, std::string_view bytes) {
    if (ai.overlay.suggestion() && ai.overlay.suggestion()->pane == pane) ai.overlay.hide();
    auto it = ai.panes.find(pane);
    if (it == ai.panes.end() || it->second->marks.integrated()) return;
    if (bytes.find('\r') != std::string_view::npos) it->second->text.entered();
}

// Draws only when the active tab's focused pane is the one the suggestion answers. The pane
// rectangle is rebuilt with the frame's tab bar height, search bar height and padding so that it
// lines up; with two tabs and 16-pixel cells the area starts 20 pixels down before padding.
void App::compose_overlay(const GlyphAtlas& atlas, float surface_w, float surface_h,
                          std::vector<Vertex>& out) const {
    const assist::Suggestion* shown = ai.overlay.suggestion();
    if (!shown || tab_bar.active >= tab_bar.tabs.size()) return;
    const Tab& tab = tab_bar.tabs[tab_bar.active];
    // Only over the pane whose failure it answers.
    if (tab.focused != shown->pane) return;
    const float ch = atlas.cell_height;

    // The focused pane's rectangle in the same layout the frame was drawn with.
    const float tab_h = tab_bar.tabs.size() >= 2 ? ch + 4.0f : 0.0f;
    const float search_h = search ? ch + 4.0f : 0.0f;
    const Rect area = inset(Rect{0.0f, tab_h, surface_w, surface_h - tab_h - search_h}, padding());
    const auto rects = tab.layout(area.x, area.y, area.width, area.height);
    const PaneRect* rect = nullptr;
    for (const PaneRect& r : rects) {
        if (r.id == tab.focused) rect = &r;
    }
    if (!rect) return;

    // As wide as the window, not the pane.
    const std::uint32_t columns = cells_fitting(atlas, surface_w, surface_h).first;
    // Each character becomes a cell with its row's colour on the overlay background. Vertices
    // start at the pane's left edge and at the top that overlay_top picks.
    const auto rows = ai.overlay.rows(columns);
    std::vector<std::vector<RenderCell>> grid(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        grid[i].reserve(rows[i].text.size());
        for (char32_t c : rows[i].text)
            grid[i].push_back({c, rows[i].fg, assist::kOverlayBg});
    }
    const float top = assist::overlay_top(rect->y, rect->height, rows.size(), ch);
    build_vertices(atlas, grid, out, rect->x, top);
}

}  // namespace kelvra
