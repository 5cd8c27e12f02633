// Failure check, answer intake and the suggestion overlay.
#include "app/assist/assist.hpp"

#include "app/config/logging.hpp"
#include "app/mux/pane.hpp"
#include "app/mux/tab.hpp"
#include "app/ui/app.hpp"
#include "renderer/vertex.hpp"

namespace kelvra {

void App::run_failure_check(Clock::time_point now) {
    Pane* pane = focused_pane();
    if (!assist::failure_check_due(now - ai.last_request, ai.suggestion.has_value(),
                                   ai.client.has_value(), pane ? &pane->recent_output : nullptr)) {
        return;
    }
    // Without a pattern the text is kept: it grows until a later check finds something.
    auto failure = assist::find_failure(pane->recent_output);
    if (!failure) return;
    logger("kelvra::ai").debug("analysis request for command \"{}\"", failure->command);
    ai.client->analyze(failure->command, failure->error_line, assist::kExitCode);
    ai.last_request = now;
    pane->recent_output.clear();
}

void App::take_ai_message() {
    if (!ai.client) return;
    auto msg = ai.client->try_recv();
    if (!msg) return;
    logger("kelvra::ai")
        .debug("engine answer: {}", msg->kind == AiMessage::Kind::Suggested
                                        ? msg->suggestion.title
                                        : std::string("no suggestion"));
    if (msg->kind == AiMessage::Kind::Suggested) ai.suggestion = std::move(msg->suggestion);
}

void App::expire_suggestion(Clock::time_point now) {
    if (ai.suggestion && assist::suggestion_expired(*ai.suggestion, now)) ai.suggestion.reset();
}

bool App::overlay_key(const KeyPress& key) {
    if (!ai.suggestion) return false;
    using K = assist::KeyDecision::Kind;
    auto decision = assist::overlay_key_decision(key.key, ai.suggestion->actions.size());
    switch (decision.kind) {
        case K::Ignore:
            return false;
        case K::Keep:
            return true;
        case K::Dismiss:
            ai.suggestion.reset();
            return true;
        case K::DismissPassOn:
            ai.suggestion.reset();
            return false;
        case K::RunAction: {
            std::string bytes = ai.suggestion->actions[decision.action].command + "\r";
            ai.suggestion.reset();
            if (Pane* pane = focused_pane()) pane->write(bytes);
            return true;
        }
    }
    return false;
}

void App::compose_overlay(const GlyphAtlas& atlas, float surface_w, float surface_h,
                          std::vector<Vertex>& out) const {
    if (!ai.suggestion || tab_bar.active >= tab_bar.tabs.size()) return;
    const Tab& tab = tab_bar.tabs[tab_bar.active];
    const float ch = atlas.cell_height;

    // The focused pane's rectangle in the same layout the frame was drawn with.
    const float tab_h = tab_bar.tabs.size() >= 2 ? ch + 4.0f : 0.0f;
    const float search_h = search ? ch + 4.0f : 0.0f;
    const auto rects = tab.root.layout(0.0f, tab_h, surface_w, surface_h - tab_h - search_h);
    const PaneRect* rect = nullptr;
    for (const PaneRect& r : rects) {
        if (r.id == tab.focused) rect = &r;
    }
    if (!rect) return;

    // As wide as the window, not the pane.
    const std::uint32_t columns = cells_fitting(atlas, surface_w, surface_h).first;
    const auto rows = assist::overlay_rows(*ai.suggestion, columns);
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
