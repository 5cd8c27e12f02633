/*
 * Keeps a pane's latest output as raw bytes in a fixed ring and decodes them only when text() is
 * read. append fills the ring and notes when older bytes were lost, linear unrolls it oldest
 * first, and text trims partial characters at both ends before decoding.
 */
#include "app/mux/recent_output.hpp"

#include <algorithm>
#include <memory>

#include "base/utf8.hpp"

namespace kelvra {

namespace {

using utf8::incomplete_tail;
using utf8::is_continuation;

void keep_last(std::string& s, std::size_t max) {
    if (s.size() <= max) return;
    std::size_t cut = s.size() - max;
    // Skips continuation bytes so the kept text starts on a character's first byte, which can
    // leave it a few bytes under max.
    while (cut < s.size() && is_continuation(static_cast<unsigned char>(s[cut])))
        ++cut;
    s.erase(0, cut);
}

}  // namespace

void RecentOutput::append(std::string_view bytes) {
    if (bytes.empty()) return;
    if (ring_.empty()) ring_.assign(kCapacity, '\0');
    // Checked before the input is trimmed, so bytes dropped from `bytes` itself also count as cut.
    if (size_ + bytes.size() > kCapacity) cut_ = true;
    if (bytes.size() > kCapacity) bytes.remove_prefix(bytes.size() - kCapacity);
    const std::size_t first = std::min(bytes.size(), kCapacity - head_);
    std::copy_n(bytes.data(), first, ring_.data() + head_);
    std::copy_n(bytes.data() + first, bytes.size() - first, ring_.data());
    // Example: with head_ at kCapacity - 2 and 5 bytes, two go at the end, three at the start, and
    // head_ becomes 3.
    head_ = (head_ + bytes.size()) % kCapacity;
    size_ = std::min(size_ + bytes.size(), kCapacity);
}

std::string RecentOutput::linear() const {
    std::string out;
    out.reserve(size_);
    // The oldest byte lies size_ behind head_; adding kCapacity first keeps the unsigned
    // subtraction from wrapping.
    const std::size_t start = (head_ + kCapacity - size_) % kCapacity;
    const std::size_t first = std::min(size_, kCapacity - start);
    out.append(ring_, start, first);
    out.append(ring_, 0, size_ - first);
    return out;
}

std::string RecentOutput::text() const {
    const std::string raw = linear();
    std::string_view view = raw;
    // Bytes that ended a character whose start was dropped: a character has at most three
    // behind its first byte, so past them decoding starts where it did for the whole output.
    if (cut_) {
        for (int k = 0; k < 3 && !view.empty() && is_continuation(view.front()); ++k)
            view.remove_prefix(1);
    }
    view.remove_suffix(incomplete_tail(view));
    std::string out;
    out.reserve(view.size() + 16);
    utf8::append_lossy(out, view);
    keep_last(out, kRecentOutputMax);
    return out;
}

void RecentOutput::clear() {
    const std::string raw = linear();
    const std::size_t tail = incomplete_tail(raw);
    head_ = size_ = 0;
    cut_ = false;
    // Feeding the held tail back through append lets it join the bytes that finish it.
    append(std::string_view(raw).substr(raw.size() - tail));
}

RecentOutput& keep_recent_output(Pane& pane) {
    // A keeper already installed is reused, so repeated calls share one buffer.
    if (auto* k = pane.output_observer.target<RecentOutputKeeper>()) return *k->out;
    auto out = std::make_shared<RecentOutput>();
    pane.output_observer = RecentOutputKeeper{out};
    return *out;
}

}  // namespace kelvra
