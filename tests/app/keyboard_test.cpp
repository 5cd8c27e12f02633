/*
 * Checks how key presses become the bytes a program receives, and how presses find their bindings
 * and run app shortcuts. The pure encoding cases go through bytes_for, which feeds
 * input::encode_key. The binding cases compare default_key_bindings and parsed settings through
 * binding_for. The fixture cases drive a headless App through on_modifiers and on_key, then
 * inspect its tabs, panes, zoom, scrollback, search and selection. Shortcut presses hold Command
 * (the super modifier) and release every modifier afterwards, so a later bare on_key call is an
 * unmodified press.
 */
#include <gtest/gtest.h>

#include "app/ui/keyboard.hpp"
#include "app_fixture.hpp"

namespace kelvra {
namespace {

using namespace kelvra::testing;

// Only alt_sends_escape is set on the modes, so every other mode keeps its default; the press and
// modifiers are first turned into a key event by key_event_for, then encoded.
std::string bytes_for(const KeyPress& key, Modifiers m = {}, bool alt_sends_escape = true) {
    input::KeyModes modes;
    modes.alt_sends_escape = alt_sends_escape;
    return input::encode_key(key_event_for(key, m), modes);
}

TEST(KeyBytes, NamedKeysAsXtermSendsThem) {
    const std::pair<NamedKey, const char*> cases[] = {
        {NamedKey::Enter, "\r"},
        {NamedKey::Tab, "\t"},
        {NamedKey::Space, " "},
        {NamedKey::ArrowUp, "\x1b[A"},
        {NamedKey::ArrowDown, "\x1b[B"},
        {NamedKey::ArrowRight, "\x1b[C"},
        {NamedKey::ArrowLeft, "\x1b[D"},
        {NamedKey::Home, "\x1b[H"},
        {NamedKey::End, "\x1b[F"},
        {NamedKey::PageUp, "\x1b[5~"},
        {NamedKey::PageDown, "\x1b[6~"},
        {NamedKey::Insert, "\x1b[2~"},
        {NamedKey::Delete, "\x1b[3~"},
        {NamedKey::Backspace, "\x7f"},
        {NamedKey::Escape, "\x1b"},
        {NamedKey::F1, "\x1bOP"},
        {NamedKey::F5, "\x1b[15~"},
        {NamedKey::F12, "\x1b[24~"},
        {NamedKey::Shift, ""},
        {NamedKey::Control, ""},
        {NamedKey::Alt, ""},
        {NamedKey::Super, ""},
        {NamedKey::CapsLock, ""},
        {NamedKey::Other, ""},
    };
    // Each named key is encoded twice, once with no text and once with the text "zz", and both
    // must give the same bytes.
    for (auto [key, bytes] : cases) {
        // The enum value as an int names the failing case in the failure output.
        SCOPED_TRACE(static_cast<int>(key));
        // The text of the press never changes a named key's bytes.
        EXPECT_EQ(bytes_for(KeyPress{LogicalKey::make_named(key), std::nullopt, false}), bytes);
        EXPECT_EQ(bytes_for(KeyPress{LogicalKey::make_named(key), std::string("zz"), false}),
                  bytes);
    }
    // Modifiers are part of the sequence.
    EXPECT_EQ(bytes_for(named(NamedKey::ArrowRight), Modifiers{false, true, false, false}),
              "\x1b[1;5C");
    // Modifiers are listed as shift, control, alt, super. Ctrl+Right above carries the xterm
    // modifier parameter 5 (1 plus 4 for Control); Shift+Tab is the back-tab sequence CSI Z rather
    // than a parameterised Tab.
    EXPECT_EQ(bytes_for(named(NamedKey::Tab), Modifiers{true, false, false, false}), "\x1b[Z");
    // Shift adds 1 to the base parameter 1, giving 2, appended after F10's code 21.
    EXPECT_EQ(bytes_for(named(NamedKey::F10), Modifiers{true, false, false, false}), "\x1b[21;2~");
}

// The second argument of char_key is the text the layout produced. That text, not the logical
// character, is what is sent, so a press with no text or empty text sends nothing.
TEST(KeyBytes, CharacterAndOtherKeys) {
    struct Case {
        KeyPress key;
        Modifiers mods;
        std::string bytes;
    };
    const Modifiers none;
    const Modifiers ctrl{false, true, false, false};
    const Modifiers alt{false, false, true, false};
    const Modifiers super_key{false, false, false, true};
    // The NUL case builds its expected value with std::string(1, '\0') because a C string literal
    // would end before the zero byte.
    const Case cases[] = {
        {char_key("a"), none, "a"},
        {char_key("A"), Modifiers{true, false, false, false}, "A"},
        {char_key("c", "\x03"), ctrl, "\x03"},  // Control+c
        {char_key("2", std::string(1, '\0')), ctrl, std::string(1, '\0')},
        {char_key("b"), alt,
         "\x1b"
         "b"},                            // Alt as ESC prefix
        {char_key("b"), super_key, "b"},  // Super is no modifier for programs
        {char_key("\xc3\xa9"), none, "\xc3\xa9"},
        {KeyPress{LogicalKey::make_char("x"), std::nullopt, false}, none, ""},
        {KeyPress{LogicalKey::make_char("x"), "", false}, none, ""},
        {KeyPress{LogicalKey{}, "q", false}, none, ""},  // unidentified or dead key
    };
    // Streaming the expected bytes only adds them to the message of a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(bytes_for(c.key, c.mods), c.bytes) << c.bytes;
    // With Alt not an escape the layout's character is typed as it is.
    EXPECT_EQ(bytes_for(char_key("b"), alt, false), "b");
}

// press holds Command, plus Shift when asked, for one key and then clears every modifier. tab()
// indexes the active tab directly, so it assumes active is within tabs.
class Keys : public ::testing::Test {
  protected:
    void SetUp() override { app = headless_app(); }
    void press(const std::string& ch, bool shift = false) {
        app->on_modifiers(Modifiers{shift, false, false, true});
        app->on_key(char_key(ch), Clock::now());
        app->on_modifiers(Modifiers{});
    }
    Tab& tab() { return app->tab_bar.tabs[app->tab_bar.active]; }
    std::unique_ptr<App> app;
};

// Each case reads as start size, key, Shift, expected size. The cases show steps of 2, an upper
// clamp at 60 (59 grows only to 60), a lower clamp at 10 (11 shrinks only to 10), and "0"
// returning to the configured 14 from above or below.
TEST_F(Keys, ZoomArithmetic) {
    struct Case {
        float from;
        const char* key;
        bool shift;
        float to;
    };
    const Case cases[] = {
        {14, "=", false, 16}, {14, "+", true, 16},  {59, "+", true, 60},
        {60, "=", false, 60}, {11, "-", false, 10}, {10, "-", false, 10},
        {13, "-", true, 11},  {30, "0", false, 14}, {10, "0", true, 14},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.from << " " << c.key);
        app->view.font_size = c.from;
        press(c.key, c.shift);
        EXPECT_EQ(app->view.font_size, c.to);
    }
    // Three Command+= presses from 14 give 14 + 3 * 2 = 20.
    app->view.font_size = 14;
    for (int i = 0; i < 3; ++i)
        press("=");
    EXPECT_EQ(app->view.font_size, 20);
    // Without Command the key is typed, not a zoom.
    app->on_key(char_key("="), Clock::now());
    EXPECT_EQ(app->view.font_size, 20);

    // The reset target comes from the configuration the app started with: with 18 configured,
    // Command+0 lands on 18 and the configuration itself is not changed.
    Config big = test_config();
    big.font.size = 18;
    auto app18 = headless_app(big);
    EXPECT_EQ(app18->view.font_size, 18);
    app18->on_modifiers(Modifiers{false, false, false, true});
    app18->on_key(char_key("0"), Clock::now());
    EXPECT_EQ(app18->view.font_size, 18);  // the configured size
    EXPECT_EQ(app18->config.font.size, 18);
}

TEST_F(Keys, SplitDirectionsGiveFocusToTheNewPane) {
    struct Case {
        const char* key;
        bool shift;
        SplitDirection dir;
        std::size_t cols, rows;  // of both panes after the layout
    };
    // In the default 80 x 24 grid, a side-by-side split leaves both panes 39 columns wide, and a
    // stacked split leaves both 11 rows tall.
    const Case cases[] = {
        {"d", false, SplitDirection::SideBySide, 39, 24},
        {"d", true, SplitDirection::Stacked, 80, 11},
        {"D", true, SplitDirection::Stacked, 80, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.key << c.shift);
        // A fresh app per case keeps each split starting from a single pane.
        app = headless_app();
        const PaneId old = tab().focused;
        press(c.key, c.shift);
        const auto* split = tab().root.as_split();
        ASSERT_TRUE(split);
        EXPECT_EQ(split->direction, c.dir);
        const auto ids = tab().root.pane_ids();
        ASSERT_EQ(ids.size(), 2u);
        // The original pane stays first in pane_ids order, while the new pane gets a larger id and
        // takes the focus.
        EXPECT_EQ(ids[0], old);
        EXPECT_EQ(tab().focused, ids[1]);
        EXPECT_GT(ids[1], old);
        for (PaneId id : ids) {
            EXPECT_EQ(tab().root.find_pane(id)->terminal.cols(), c.cols);
            EXPECT_EQ(tab().root.find_pane(id)->terminal.rows(), c.rows);
        }
    }
    // "D" without Shift is no shortcut.
    app = headless_app();
    press("D");
    EXPECT_EQ(tab().root.pane_count(), 1u);
    // Without a renderer or metrics a split does nothing, and the key is still consumed.
    app = headless_app();
    // Dropping the headless metrics leaves the split without cell sizes to lay out with.
    app->view.headless_metrics.reset();
    press("d");
    EXPECT_EQ(tab().root.pane_count(), 1u);
}

TEST_F(Keys, CloseOrderPaneThenTabThenProgram) {
    // One new tab plus two splits leave the active second tab with three panes.
    press("t");
    ASSERT_EQ(app->tab_bar.tabs.size(), 2u);
    press("d");
    press("d");
    ASSERT_EQ(tab().root.pane_count(), 3u);
    const auto ids = tab().root.pane_ids();
    tab().focused = ids[1];
    // Before this press, ids[1] is focused.
    press("w");  // the middle pane goes; the one after it takes the focus
    EXPECT_EQ(tab().root.pane_ids(), (std::vector<PaneId>{ids[0], ids[2]}));
    EXPECT_EQ(tab().focused, ids[2]);
    press("w");
    // Once ids[2] is closed, focus falls back to the remaining pane ids[0].
    EXPECT_EQ(tab().focused, ids[0]);
    press("w");  // last pane of the second tab: the tab goes
    EXPECT_EQ(app->tab_bar.tabs.size(), 1u);
    EXPECT_EQ(app->tab_bar.active, 0u);
    EXPECT_FALSE(app->exit_requested);
    // Closing the last pane of the last tab asks the program to exit and keeps that tab in place.
    press("w");
    EXPECT_TRUE(app->exit_requested);
    EXPECT_EQ(app->tab_bar.tabs.size(), 1u);
}

TEST_F(Keys, TabsFocusSearchShortcuts) {
    press("t");
    EXPECT_EQ(app->tab_bar.tabs.size(), 2u);
    EXPECT_EQ(app->tab_bar.active, 1u);
    // The new tab's pane starts at the size it has under the tab bar that now shows.
    EXPECT_EQ(tab().root.find_pane(tab().focused)->terminal.cols(), 80u);
    EXPECT_EQ(tab().root.find_pane(tab().focused)->terminal.rows(), 22u);
    // Command+1 selects tab index 0; digits map to tabs counting from one.
    press("1");
    EXPECT_EQ(app->tab_bar.active, 0u);
    press("3");  // beyond the last tab: nothing
    EXPECT_EQ(app->tab_bar.active, 0u);
    press("2");
    EXPECT_EQ(app->tab_bar.active, 1u);

    press("d");
    press("d");
    const auto ids = tab().root.pane_ids();
    // Each split focuses the newest pane, so after two splits the focus is on the third.
    EXPECT_EQ(tab().focused, ids[2]);
    // "]" from the last pane wraps to the first, and "[" from the first wraps back to the last.
    press("]");
    EXPECT_EQ(tab().focused, ids[0]);
    press("[");
    EXPECT_EQ(tab().focused, ids[2]);

    press("f");
    ASSERT_TRUE(app->search);
    app->search->query = "kept";
    // A second Command+f leaves search open with its query kept.
    press("f");
    EXPECT_EQ(app->search->query, "kept");
    // While search is open, plain keys go to search mode, not to the shell's selection reset.
    app->selection = Selection{};
    app->on_key(char_key("x"), Clock::now());
    EXPECT_TRUE(app->selection);
}

TEST_F(Keys, ShiftPageUpScrollsHalfAScreen) {
    Terminal& t = app->focused_pane()->terminal;
    // The cursor is moved to the bottom row and then given 40 newlines, which pushes 40 lines into
    // the scrollback.
    t.feed("\x1b[24;1H" + std::string(40, '\n'));
    ASSERT_EQ(t.rows(), 24u);
    struct Step {
        NamedKey key;
        bool shift;
        std::size_t offset;
    };
    // Shift+PageUp moves the view 12 rows (half of 24) each press and stops at the 40 lines of
    // scrollback. Without Shift the page keys leave the view alone. Shift+PageDown moves back by
    // 12 (40, 28, 16, 4) and stops at 0.
    const Step steps[] = {
        {NamedKey::PageUp, true, 12},    {NamedKey::PageUp, true, 24},
        {NamedKey::PageUp, true, 36},    {NamedKey::PageUp, true, 40},
        {NamedKey::PageUp, false, 40},   {NamedKey::PageDown, true, 28},
        {NamedKey::PageDown, false, 28}, {NamedKey::PageDown, true, 16},
        {NamedKey::PageDown, true, 4},   {NamedKey::PageDown, true, 0},
        {NamedKey::PageDown, true, 0},
    };
    for (const auto& s : steps) {
        app->on_modifiers(Modifiers{s.shift, false, false, false});
        app->on_key(named(s.key), Clock::now());
        EXPECT_EQ(t.view_offset(), s.offset);
    }
    // Three rows scroll one line; search mode does not stop the keys.
    resize_terminal(t, t.cols(), 3);
    app->search = SearchState{};
    app->on_modifiers(Modifiers{true, false, false, false});
    app->on_key(named(NamedKey::PageUp), Clock::now());
    EXPECT_EQ(t.view_offset(), 1u);
}

// Only the Other key's selection clearing and the typed text are checked here.
TEST_F(Keys, ShellKeysClearSelectionAndReachTheShell) {
    app->selection = Selection{{1, 1}, {4, 1}};
    app->on_key(named(NamedKey::Other), Clock::now());  // no bytes, still clears the selection
    EXPECT_FALSE(app->selection);

    // type sends each character as an unmodified press with the character as its text.
    auto type = [&](const std::string& s) {
        for (char c : s)
            app->on_key(char_key(std::string(1, c)), Clock::now());
    };
    type("echo ");
    // Command with a key that is no shortcut types its text.
    app->on_modifiers(Modifiers{false, false, false, true});
    type("x");
    app->on_modifiers(Modifiers{});
    type("k3y-$((6*7))");
    app->on_key(named(NamedKey::Enter), Clock::now());
    const Pane* pane = app->focused_pane();
    // The screen shows the echoed line "xk3y-42" only if the shell ran the command, since the
    // typed command still shows "$((6*7))". That proves the Command+x press reached the shell as
    // "x" between the other keys.
    EXPECT_TRUE(poll_until(*app, [&] {
        return screen_text(pane->terminal).find("xk3y-42") != std::string::npos;
    })) << screen_text(pane->terminal);
}

TEST(KeyBindings, PressesFindTheirBinding) {
    const Modifiers none, shift{true, false, false, false}, super_key{false, false, false, true},
        shift_super{true, false, false, true}, ctrl_super{false, true, false, true};
    struct Case {
        KeyPress key;
        Modifiers mods;
        const char* action;  // nullptr: unbound
    };
    // Each case reads as press, modifiers and expected action. A capital D with Command but no
    // Shift stands for Caps Lock and stays unbound, while "+" with Shift still finds font_bigger.
    const Case defaults[] = {
        {char_key("d"), super_key, "split_right"},
        {char_key("D"), shift_super, "split_down"},
        {char_key("d"), shift_super, "split_down"},
        {char_key("D"), super_key, nullptr},  // Caps Lock, no Shift
        {char_key("="), super_key, "font_bigger"},
        {char_key("+"), shift_super, "font_bigger"},  // Shift picked the symbol
        {char_key("-"), shift_super, "font_smaller"},
        {char_key("G"), shift_super, "search_previous"},
        {char_key("g"), super_key, "search_next"},
        {char_key("9"), super_key, "tab_9"},
        {char_key("x"), super_key, nullptr},
        {char_key("d"), ctrl_super, nullptr},
        {char_key("d"), none, nullptr},
        {named(NamedKey::PageUp), shift, "scroll_page_up"},
        {named(NamedKey::PageDown), shift, "scroll_page_down"},
        {named(NamedKey::PageUp), none, nullptr},
        {named(NamedKey::Other), shift, nullptr},
#ifndef __APPLE__
        {char_key("C"), Modifiers{true, true, false, false}, "copy"},
        {char_key("V"), Modifiers{true, true, false, false}, "paste"},
        {char_key("c"), Modifiers{false, true, false, false}, nullptr},  // plain ^C
#endif
    };
    const std::vector<KeyBinding> bindings = default_key_bindings();
    for (const auto& c : defaults) {
        // The trace names the character and the shift, control and super flags of each case.
        SCOPED_TRACE(c.key.key.character + " " + std::to_string(c.mods.shift) +
                     std::to_string(c.mods.control) + std::to_string(c.mods.super_key));
        const KeyBinding* b = binding_for(bindings, c.key, c.mods);
        if (!c.action) {
            // The streamed action is only evaluated when the expectation fails, that is when b is
            // not null.
            EXPECT_EQ(b, nullptr) << b->action;
        } else {
            ASSERT_NE(b, nullptr);
            EXPECT_EQ(b->action, c.action);
        }
    }
    // The settings' own: a capital in the file, a named key without modifiers, text.
    const ConfigRead r = parse_config_text(
        "[[keys]]\nkey = \"T\"\nmods = \"super\"\naction = \"none\"\n"
        "[[keys]]\nkey = \"F5\"\naction = \"new_tab\"\n"
        "[[keys]]\nkey = \"k\"\nmods = \"ctrl|shift\"\ntext = \"clear\\n\"\n",
        "keys.toml");
    // The error text is only read when parsing failed, that is when r.error is set.
    ASSERT_FALSE(r.error) << r.error->text();
    // The binding written with key "T" matches a lowercase "t" press with Command, and the "k"
    // binding with ctrl|shift matches a capital K press with Shift and Control.
    const KeyBinding* t = binding_for(r.config.keys, char_key("t"), super_key);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->action, "none");
    const KeyBinding* f5 = binding_for(r.config.keys, named(NamedKey::F5), none);
    ASSERT_NE(f5, nullptr);
    EXPECT_EQ(f5->action, "new_tab");
    const KeyBinding* k =
        binding_for(r.config.keys, char_key("K"), Modifiers{true, true, false, false});
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->text, "clear\n");
}

// Bindings from the settings replace the fixed shortcuts: an unbound key reaches the shell,
// text goes to the shell, a named key runs an action.
TEST_F(Keys, SettingsBindingsReplaceTheShortcuts) {
    Config config = test_config();
    const ConfigRead r = parse_config_text(
        "[[keys]]\nkey = \"t\"\nmods = \"super\"\naction = \"none\"\n"
        "[[keys]]\nkey = \"F5\"\naction = \"new_tab\"\n"
        "[[keys]]\nkey = \"e\"\nmods = \"super\"\ntext = \"rue; echo bound-$((6*7))\\r\"\n",
        "keys.toml");
    ASSERT_FALSE(r.error) << r.error->text();
    // Only the parsed bindings are taken from the file, while the rest of the test configuration
    // stays.
    config.keys = r.config.keys;
    app = headless_app(config);
    // The text binding for Command+e ends in \r, so together with this "t" it runs "true; echo
    // bound-42" in the shell.
    press("t");  // unbound: typed, so that the text below completes "true"
    EXPECT_EQ(app->tab_bar.tabs.size(), 1u);
    press("e");
    const Pane* pane = app->focused_pane();
    EXPECT_TRUE(poll_until(*app, [&] {
        return screen_text(pane->terminal).find("bound-42") != std::string::npos;
    })) << screen_text(pane->terminal);
    // F5 needs no modifiers here, so no on_modifiers call comes before it.
    app->on_key(named(NamedKey::F5), Clock::now());
    EXPECT_EQ(app->tab_bar.tabs.size(), 2u);
    press("d");  // untouched defaults stay
    EXPECT_EQ(tab().root.pane_count(), 2u);
}

TEST_F(Keys, ModifierKeysAloneAreNoKeyPresses) {
    // Presses of modifier keys alone, even five seconds later, must neither move last_key_time nor
    // clear the selection.
    const auto before = app->keyboard.last_key_time;
    app->selection = Selection{{1, 1}, {4, 1}};
    for (NamedKey k :
         {NamedKey::Shift, NamedKey::Control, NamedKey::Alt, NamedKey::Super, NamedKey::CapsLock}) {
        app->on_key(named(k), before + std::chrono::seconds(5));
    }
    EXPECT_EQ(app->keyboard.last_key_time, before);
    EXPECT_TRUE(app->selection);
    const auto later = before + std::chrono::seconds(7);
    // A real key does both: it records its own time and drops the selection.
    app->on_key(named(NamedKey::F3), later);
    EXPECT_EQ(app->keyboard.last_key_time, later);
    EXPECT_FALSE(app->selection);
}

}  // namespace
}  // namespace kelvra
