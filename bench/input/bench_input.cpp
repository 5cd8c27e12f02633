// Cost of the input encoders per event: a key press, a mouse motion report, a large paste.
#include <benchmark/benchmark.h>

#include <string>

#include "app/input/keys.hpp"
#include "app/input/mouse.hpp"
#include "app/input/paste.hpp"

namespace {

using namespace kelvra::input;

void BM_TypeCharacter(benchmark::State& state) {
    KeyEvent e;
    e.key = Key::Character;
    e.base = 'a';
    e.text = "a";
    const KeyModes modes;
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_key(e, modes));
}
BENCHMARK(BM_TypeCharacter);

void BM_ModifiedCursorKey(benchmark::State& state) {
    KeyEvent e;
    e.key = Key::Right;
    e.mods.control = true;
    KeyModes modes;
    modes.keyboard_flags = static_cast<unsigned>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_key(e, modes));
}
BENCHMARK(BM_ModifiedCursorKey)->Arg(0)->Arg(kbd::kDisambiguate | kbd::kAllKeysAsEscapes);

void BM_MouseMotionSgr(benchmark::State& state) {
    MouseEvent e;
    e.action = MouseAction::Motion;
    e.button = MouseButton::None;
    e.col = 120;
    e.row = 40;
    const MouseModes modes{MouseTracking::AnyEvent, MouseEncoding::Sgr};
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_mouse(e, modes));
}
BENCHMARK(BM_MouseMotionSgr);

// A 1 MiB paste of 80-column lines, with and without bracketed paste.
void BM_Paste(benchmark::State& state) {
    std::string text;
    while (text.size() < (1u << 20))
        text += std::string(79, 'x') + "\n";
    const bool bracketed = state.range(0) != 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_paste(text, bracketed));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Paste)->Arg(0)->Arg(1);

// The worst case for end-marker removal: a paste made of nothing but end markers.
void BM_PasteOfEndMarkers(benchmark::State& state) {
    std::string text;
    while (text.size() < (1u << 20))
        text += kPasteEnd;
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_paste(text, true));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PasteOfEndMarkers);

}  // namespace

BENCHMARK_MAIN();
