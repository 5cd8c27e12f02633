#include "app/mux/recent_output.hpp"

#include <algorithm>
#include <memory>

namespace kelvra {

namespace {

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Length and allowed range of the second byte of a sequence starting with `lead`; 0 when the
// byte cannot start a sequence.
std::size_t sequence_length(unsigned char lead, unsigned char& lo, unsigned char& hi) {
    lo = 0x80;
    hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) {
        if (lead == 0xE0) lo = 0xA0;
        if (lead == 0xED) hi = 0x9F;
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        if (lead == 0xF0) lo = 0x90;
        if (lead == 0xF4) hi = 0x8F;
        return 4;
    }
    return 0;
}

// Bytes at the end of `s` that begin a valid character but stop before its end.
std::size_t incomplete_tail(std::string_view s) {
    for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        auto lead = static_cast<unsigned char>(s[s.size() - back]);
        if (is_continuation(lead)) continue;
        unsigned char lo, hi;
        std::size_t len = sequence_length(lead, lo, hi);
        if (len <= back) return 0;
        for (std::size_t k = 1; k < back; ++k) {
            auto c = static_cast<unsigned char>(s[s.size() - back + k]);
            if (k == 1 ? (c < lo || c > hi) : !is_continuation(c)) return 0;
        }
        return back;
    }
    return 0;
}

// Appends `in` decoded as UTF-8; each maximal invalid part becomes one U+FFFD.
void append_utf8_lossy(std::string& out, std::string_view in) {
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::size_t i = 0;
    const std::size_t n = in.size();
    while (i < n) {
        std::size_t start = i;
        while (i < n && static_cast<unsigned char>(in[i]) < 0x80)
            ++i;
        out.append(in.data() + start, i - start);
        if (i == n) break;
        unsigned char lo, hi;
        std::size_t len = sequence_length(static_cast<unsigned char>(in[i]), lo, hi);
        std::size_t good = 0;  // bytes of the sequence that are valid so far
        if (len != 0) {
            good = 1;
            while (good < len && i + good < n) {
                auto c = static_cast<unsigned char>(in[i + good]);
                bool ok = good == 1 ? (c >= lo && c <= hi) : is_continuation(c);
                if (!ok) break;
                ++good;
            }
        }
        if (len != 0 && good == len) {
            out.append(in.data() + i, len);
            i += len;
        } else {
            out.append(kReplacement);
            i += std::max<std::size_t>(good, 1);
        }
    }
}

void keep_last(std::string& s, std::size_t max) {
    if (s.size() <= max) return;
    std::size_t cut = s.size() - max;
    while (cut < s.size() && is_continuation(static_cast<unsigned char>(s[cut])))
        ++cut;
    s.erase(0, cut);
}

}  // namespace

void RecentOutput::append(std::string_view bytes) {
    if (bytes.empty()) return;
    if (ring_.empty()) ring_.assign(kCapacity, '\0');
    if (size_ + bytes.size() > kCapacity) cut_ = true;
    if (bytes.size() > kCapacity) bytes.remove_prefix(bytes.size() - kCapacity);
    const std::size_t first = std::min(bytes.size(), kCapacity - head_);
    std::copy_n(bytes.data(), first, ring_.data() + head_);
    std::copy_n(bytes.data() + first, bytes.size() - first, ring_.data());
    head_ = (head_ + bytes.size()) % kCapacity;
    size_ = std::min(size_ + bytes.size(), kCapacity);
}

std::string RecentOutput::linear() const {
    std::string out;
    out.reserve(size_);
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
    append_utf8_lossy(out, view);
    keep_last(out, kRecentOutputMax);
    return out;
}

void RecentOutput::clear() {
    const std::string raw = linear();
    const std::size_t tail = incomplete_tail(raw);
    head_ = size_ = 0;
    cut_ = false;
    append(std::string_view(raw).substr(raw.size() - tail));
}

RecentOutput& keep_recent_output(Pane& pane) {
    if (auto* k = pane.output_observer.target<RecentOutputKeeper>()) return *k->out;
    auto out = std::make_shared<RecentOutput>();
    pane.output_observer = RecentOutputKeeper{out};
    return *out;
}

}  // namespace kelvra
