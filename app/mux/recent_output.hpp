// The last bytes of a pane's output, kept raw and decoded only when someone reads them. Panes
// keep none themselves (a flood would copy every byte); tests and tools that wait for text
// attach one as the pane's observer.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "app/mux/pane.hpp"

namespace kelvra {

// text() keeps at most this many bytes, cut only at character boundaries.
inline constexpr std::size_t kRecentOutputMax = 4096;

class RecentOutput {
  public:
    // Enough raw bytes for kRecentOutputMax of text: decoding never shortens a byte run, and
    // at most three bytes go at each end (a character cut at the start, an unfinished one at
    // the end).
    static constexpr std::size_t kCapacity = kRecentOutputMax + 8;

    // Copies only what can still be read: the last kCapacity bytes of `bytes`.
    void append(std::string_view bytes);
    // The output as UTF-8 (each maximal invalid part one U+FFFD, escape sequences kept),
    // without a character still waiting for its last bytes; the last at most kRecentOutputMax
    // bytes of what decoding everything since the start (or clear) gives.
    std::string text() const;
    // Forgets the text; a character still unfinished is kept so that it decodes whole.
    void clear();

  private:
    std::string linear() const;

    std::string ring_;      // kCapacity bytes once anything was kept
    std::size_t head_ = 0;  // where the next byte goes
    std::size_t size_ = 0;
    bool cut_ = false;  // older bytes were dropped: the first ones may end a character
};

// The observer that keeps a pane's recent output.
struct RecentOutputKeeper {
    std::shared_ptr<RecentOutput> out;
    void operator()(std::string_view bytes) const { out->append(bytes); }
};

// The pane's recent output; the first call makes it the pane's observer (in place of any
// other), so call it before the pane is first polled.
RecentOutput& keep_recent_output(Pane& pane);

}  // namespace kelvra
